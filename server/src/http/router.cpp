/*
 * Matches a request path against the routes in the order they were added. Patterns and paths are
 * split at '/', and path segments are percent-decoded. A route matches when its literals are equal
 * and its parameters are nonempty. The first match with the same method fills req.params; a path
 * that matches only under other methods gives 405.
 */
#include "http/router.hpp"

namespace qx::http {

// The leading slash is dropped, and a trailing slash gives an empty last segment: "/a/b/" gives
// ["a","b",""], and both "/" and "" give [""].
static std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void Router::add(std::string method, std::string pattern, Handler handler, Access access) {
  routes_.push_back({std::move(method), split_path(pattern), std::move(handler), access});
}

const Router::Route& Router::route_for(Request& req) const {
  auto raw_segments = split_path(req.path);
  std::vector<std::string> segments;
  segments.reserve(raw_segments.size());
  for (const auto& s : raw_segments) {
    // Decoding happens after splitting, so an encoded slash stays inside its segment; a segment
    // that fails to decode is a 400.
    auto d = percent_decode(s, false);
    if (!d) bad_request("Malformed path");
    segments.push_back(std::move(*d));
  }
  bool path_matched = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const auto& p = route.segments[i];
      // The size check makes "{}" a literal, not a parameter.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        if (segments[i].empty()) ok = false;
        else params[p.substr(1, p.size() - 2)] = segments[i];
      } else if (p != segments[i]) {
        ok = false;
      }
    }
    if (!ok) continue;
    // Set before the method check, so a path known under another method gives 405 instead of 404.
    path_matched = true;
    if (route.method != req.method) continue;
    req.params = std::move(params);
    return route;
  }
  if (path_matched) throw ApiError(405, "method_not_allowed", "Method not allowed");
  not_found("No such endpoint");
}

}  // namespace qx::http
