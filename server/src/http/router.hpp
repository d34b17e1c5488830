#pragma once
#include <string>
#include <vector>

#include "http/types.hpp"

namespace qx::http {

// Routes "METHOD /pattern" to handlers. Patterns are literal segments and "{name}" parameters;
// each parameter matches exactly one percent-decoded segment (so "a%2Fb" stays one id).
// An unknown path answers 404, a known path with another method 405.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  void get(std::string p, Handler h) { add("GET", std::move(p), std::move(h)); }
  void post(std::string p, Handler h) { add("POST", std::move(p), std::move(h)); }
  void put(std::string p, Handler h) { add("PUT", std::move(p), std::move(h)); }
  void patch(std::string p, Handler h) { add("PATCH", std::move(p), std::move(h)); }
  void del(std::string p, Handler h) { add("DELETE", std::move(p), std::move(h)); }

  // Fills req.params and runs the matching handler; throws ApiError for 404/405.
  Response dispatch(Request& req) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{x}" marks a parameter
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace qx::http
