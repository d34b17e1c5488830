#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "http/connections.hpp"
#include "http/client_address.hpp"
#include "http/router.hpp"

namespace qx::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  std::size_t body_limit = 1024 * 1024;  // bytes; larger bodies answer 413
  std::set<std::string> cors_origins;    // exact origins allowed to call the API from a browser
  std::string web_root;                  // empty: no static pages
  unsigned threads = 0;                  // handler threads; 0: sized to the machine
  // Zero members are derived from the open-file limit (default_connection_limits).
  ConnectionLimits connections;
  ClientAddressPolicy client_address;    // who a request is from (trusted proxies)
};

// The HTTP/1.1 front: a listener that admits connections within their limits, and sessions
// that read requests and write answers; what the answers are is RequestHandler's business.
class Server {
 public:
  Server(ServerOptions opts, const Router& router);
  ~Server();
  // Binds and returns the actual port (useful with port 0).
  std::uint16_t bind();
  // Serves until SIGINT/SIGTERM (or stop()), then lets requests in flight finish.
  void run();
  // May be called from any thread.
  void stop();
  // The limits in force, defaults filled in.
  const ConnectionLimits& connection_limits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::http
