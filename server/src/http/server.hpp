#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "http/client_address.hpp"
#include "http/router.hpp"

namespace qx::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  std::size_t body_limit = 1024 * 1024;  // bytes; larger bodies answer 413
  std::set<std::string> cors_origins;    // exact origins allowed to call the API from a browser
  std::string web_root;                  // empty: no static pages
  ClientAddressPolicy client_address;    // who a request is from (trusted proxies)
  unsigned threads = 0;                  // 0: sized to the machine
};

// The HTTP/1.1 front: keep-alive connections, body size limit, CORS, JSON errors, the /v1 API
// through the router and, with a web root, the built pages.
class Server {
 public:
  Server(ServerOptions opts, const Router& router);
  ~Server();
  // Binds and returns the actual port (useful with port 0).
  std::uint16_t bind();
  // Serves until SIGINT/SIGTERM (or stop()), then lets requests in flight finish.
  void run();
  void stop();

  struct Impl;  // public so the connection code in server.cpp can reach it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::http
