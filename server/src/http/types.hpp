#pragma once
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/stream.hpp"

namespace qx::http {

namespace json = boost::json;
namespace bhttp = boost::beast::http;
using BeastRequest = bhttp::request<bhttp::string_body>;

// Thrown anywhere below a handler; the server answers {"error": code, "message": message}
// (plus "detail" and any extra members) with `status`.
struct ApiError : std::runtime_error {
  ApiError(int status, std::string code, std::string message)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
  json::object extra;  // merged into the error body (e.g. "detail", "serverItem")
  std::vector<std::pair<std::string, std::string>> headers;
};

// Shorthands for the common failures.
[[noreturn]] void bad_request(const std::string& message);
[[noreturn]] void not_found(const std::string& message = "Not found");
[[noreturn]] void unauthorized(const std::string& message = "Authentication required");
[[noreturn]] void forbidden(const std::string& message = "Not allowed");
[[noreturn]] void conflict(const std::string& code, const std::string& message);

struct Request {
  // Splits the target into path and decoded query; 400 for a malformed query string.
  Request(const BeastRequest& raw, std::string peer_address);

  const BeastRequest& raw;
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query, still percent-encoded
  std::map<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> params; // decoded path parameters ("{id}")
  // The client's address: the connection's, or the one a trusted proxy reports (see
  // client_address.hpp). Every per-address limit counts under it.
  std::string remote_ip;

  // The address at the other end of the TCP connection: the client itself, or a proxy in front.
  const std::string& peer_address() const { return peer_address_; }

  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& body() const { return raw.body(); }
  std::optional<std::string> query_param(const std::string& name) const;
  const std::string& param(const std::string& name) const { return params.at(name); }

  // The body as a JSON object; 400 for a missing, malformed, non-UTF-8 or non-object body.
  json::object json_object() const;
  // As above, but an empty body reads as {} (bodiless POSTs such as logout or restore).
  json::object json_object_or_empty() const;

 private:
  std::string peer_address_;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Set instead of `body` for answers that grow with the data: written out as it is produced.
  StreamProducer stream;

  static Response json(const json::value& v, int status = 200);
  static Response no_content();
};

using Handler = std::function<Response(Request&)>;

// Percent-decodes one path segment or query component; nullopt for malformed escapes.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

}  // namespace qx::http
