/*
 * Builds the request and response values that handlers see and the errors they throw. Request
 * splits the target into a still-encoded path and a decoded query map, and reads the body as a
 * bounded-depth JSON object. Response offers JSON and 204 shorthands. The failure helpers all
 * throw ApiError with a fixed status and code, so they never return. percent_decode is shared by
 * the query parser here and by the static file lookup.
 */
#include "http/types.hpp"

namespace qx::http {

void bad_request(const std::string& message) { throw ApiError(400, "invalid_request", message); }
void not_found(const std::string& message) { throw ApiError(404, "not_found", message); }
void unauthorized(const std::string& message) { throw ApiError(401, "unauthorized", message); }
void forbidden(const std::string& message) { throw ApiError(403, "forbidden", message); }
void conflict(const std::string& code, const std::string& message) {
  throw ApiError(409, code, message);
}

namespace {

// "a=1&b=x%20y&flag": each name and value percent-decoded, "+" read as a space; a later
// repeat of a name does not replace the first.
std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    auto eq = part.find('=');
    // A part without "=" is a name with an empty value; "flag" becomes flag="".
    auto k = percent_decode(part.substr(0, eq), true);
    auto v = eq == std::string_view::npos ? std::optional<std::string>("")
                                          : percent_decode(part.substr(eq + 1), true);
    // One bad escape anywhere rejects the whole query with 400 rather than dropping that part.
    if (!k || !v) bad_request("Malformed query string");
    // Parts with an empty name, such as those from "&&" or "=x", are skipped; emplace keeps the
    // first value of a repeated name.
    if (!k->empty()) out.emplace(std::move(*k), std::move(*v));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

// remote_ip starts as the TCP peer and params starts empty; both are filled in later by other
// code.
Request::Request(const BeastRequest& raw, std::string peer_address)
    : raw(raw),
      method(raw.method_string()),
      remote_ip(peer_address),
      peer_address_(std::move(peer_address)) {
  std::string_view target = raw.target();
  auto qpos = target.find('?');
  path = std::string(target.substr(0, qpos));
  if (qpos != std::string_view::npos) query = parse_query(target.substr(qpos + 1));
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  auto it = raw.find(name);
  if (it == raw.end()) return std::nullopt;
  // The view points into the raw request's storage and is valid only while that request lives.
  return std::string_view(it->value().data(), it->value().size());
}

std::optional<std::string> Request::query_param(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

json::object Request::json_object() const {
  if (raw.body().empty()) bad_request("Request body must be a JSON object");
  boost::system::error_code ec;
  json::parse_options opts;
  // A nesting limit of 16 makes deeper bodies fail to parse, which turns into a 400 below.
  opts.max_depth = 16;
  json::value v = json::parse(raw.body(), ec, {}, opts);
  if (ec) bad_request("Request body is not valid JSON");
  if (!v.is_object()) bad_request("Request body must be a JSON object");
  return std::move(v.as_object());
}

json::object Request::json_object_or_empty() const {
  // A body of only spaces, tabs, CR or LF reads as {}; anything else must be a valid object.
  if (raw.body().find_first_not_of(" \t\r\n") == std::string::npos) return {};
  return json_object();
}

Response Response::json(const json::value& v, int status) {
  Response r;
  r.status = status;
  r.body = json::serialize(v);
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  // An empty content_type marks a 204 that carries no body.
  r.content_type.clear();
  return r;
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Needs two characters after "%": "%4" or a trailing "%" is malformed.
      if (i + 2 >= s.size()) return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The byte is added as is, so "%00" yields a NUL and "%2F" a slash; callers that care must
      // check the result. "x%20y" gives "x y".
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qx::http
