#pragma once
// Request handling apart from transport: a session reads a request off the wire, hands it here
// and writes out what comes back. Nothing in here sees a socket or picks a thread.
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "http/client_address.hpp"
#include "http/router.hpp"
#include "http/types.hpp"

namespace qx::http {

using BeastResponse = bhttp::response<bhttp::string_body>;

struct HandlerOptions {
  std::set<std::string> cors_origins;  // exact origins allowed to call the API from a browser
  std::string web_root;                // empty: no static pages
  ClientAddressPolicy client_address;  // who a request is from (trusted proxies)
};

// One request between reading and answering. Its target is parsed and its route found before
// any handler runs (cheap, no store access), because the route says which workers run it.
// Pinned in memory: the parsed request refers to the raw one.
class Exchange {
 public:
  explicit Exchange(BeastRequest raw) : raw_(std::move(raw)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Access access() const { return access_; }
  // After RequestHandler::respond: the answer's body is still to be produced.
  bool streams() const { return static_cast<bool>(stream_); }

 private:
  friend class RequestHandler;
  BeastRequest raw_;
  std::optional<Request> request_;  // absent when the target did not parse
  const Router::Route* route_ = nullptr;
  std::exception_ptr failure_;      // found while routing (400, 404, 405); answered as thrown
  Access access_ = Access::reads;
  StreamProducer stream_;
};

// CORS (preflights included), the /v1 API through the router, the built pages under a web
// root, and JSON errors for every failure.
class RequestHandler {
 public:
  RequestHandler(HandlerOptions opts, const Router& router);

  // Parses the target and finds the route.
  std::shared_ptr<Exchange> prepare(BeastRequest raw, const std::string& peer_address) const;
  // Runs the route's handler (or serves a page) and builds the answer. Never throws: a failure
  // becomes its error answer, anything unexpected a 500 without details.
  BeastResponse respond(Exchange& ex) const;
  // For an answer that streams: runs its producer, which hands chunks to `sink` once the answer
  // has outgrown one (the first call is the moment to send `res`'s header, now chunked). Returns
  // true when it streamed. Otherwise `res` becomes the whole answer: a small one, one for a client
  // that cannot take chunks, or the error answer of a failure before anything was handed on. A
  // failure after that throws: the connection must end, as a truncated answer must not parse.
  bool produce(Exchange& ex, BeastResponse& res, const StreamOut::Sink& sink) const;

 private:
  Response handle(Exchange& ex) const;
  Response failure_answer(const Exchange& ex, std::exception_ptr failure) const;
  void fill(const BeastRequest& req, Response& r, BeastResponse& res) const;
  void add_cors(const BeastRequest& req, BeastResponse& res) const;

  HandlerOptions opts_;
  const Router& router_;
};

// {"error": code, "message": message, ...extra} with the error's status and headers.
Response error_response(const ApiError& e);
// The same for a failure met before there is a request to route (a malformed or oversized
// message, no room for the connection). The connection closes after it.
BeastResponse transport_error(int status, const std::string& code, const std::string& message);

}  // namespace qx::http
