#pragma once
#include <string>
#include <vector>

#include "http/types.hpp"

namespace qx::http {

// What a route's handler does to the store, which decides the workers that run it: writes wait
// for the store-wide write lock and a disk flush, so they get workers of their own and a queue
// of them never holds up reads.
enum class Access { reads, writes };

// Routes "METHOD /pattern" to handlers. Patterns are literal segments and "{name}" parameters;
// each parameter matches exactly one percent-decoded segment (so "a%2Fb" stays one id).
// An unknown path answers 404, a known path with another method 405.
class Router {
 public:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{x}" marks a parameter
    Handler handler;
    Access access;
  };

  // GET only reads; other methods write unless the route says otherwise (a POST whose body
  // carries a question, such as a sync cursor, is a read).
  void add(std::string method, std::string pattern, Handler handler, Access access);
  void get(std::string p, Handler h) { add("GET", std::move(p), std::move(h), Access::reads); }
  void post(std::string p, Handler h, Access a = Access::writes) {
    add("POST", std::move(p), std::move(h), a);
  }
  void put(std::string p, Handler h) { add("PUT", std::move(p), std::move(h), Access::writes); }
  void patch(std::string p, Handler h) {
    add("PATCH", std::move(p), std::move(h), Access::writes);
  }
  void del(std::string p, Handler h) { add("DELETE", std::move(p), std::move(h), Access::writes); }

  // The route serving req (req.params filled in); throws ApiError for 400 (a malformed path
  // segment), 404 and 405.
  const Route& route_for(Request& req) const;
  // route_for, then its handler.
  Response dispatch(Request& req) const { return route_for(req).handler(req); }

 private:
  std::vector<Route> routes_;
};

}  // namespace qx::http
