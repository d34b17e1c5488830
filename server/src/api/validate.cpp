#include "api/validate.hpp"

#include <algorithm>
#include <cctype>

#include "util/crypto.hpp"
#include "util/text.hpp"

namespace qx::api {

using http::bad_request;

const json::value* Fields::find(const char* name) const {
  auto it = o_.find(name);
  if (it == o_.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

bool Fields::has(const char* name) const { return find(name) != nullptr; }

std::string Fields::str(const char* name, std::size_t max_len, std::size_t min_len) const {
  auto v = find(name);
  if (!v) bad_request(std::string("Missing field '") + name + "'");
  if (!v->is_string()) bad_request(std::string("Field '") + name + "' must be a string");
  const auto& s = v->as_string();
  if (s.size() < min_len) bad_request(std::string("Field '") + name + "' must not be empty");
  if (s.size() > max_len) bad_request(std::string("Field '") + name + "' is too long");
  return std::string(s);
}

std::optional<std::string> Fields::opt_str(const char* name, std::size_t max_len) const {
  if (!find(name)) return std::nullopt;
  return str(name, max_len, 0);
}

std::int64_t Fields::integer(const char* name, std::int64_t min, std::int64_t max) const {
  auto v = find(name);
  if (!v) bad_request(std::string("Missing field '") + name + "'");
  std::int64_t n;
  if (v->is_int64()) n = v->as_int64();
  else if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    n = static_cast<std::int64_t>(v->as_uint64());
  else if (v->is_double() && v->as_double() == static_cast<double>(static_cast<std::int64_t>(v->as_double())) &&
           v->as_double() > -9e15 && v->as_double() < 9e15)
    n = static_cast<std::int64_t>(v->as_double());
  else
    bad_request(std::string("Field '") + name + "' must be an integer");
  if (n < min || n > max) bad_request(std::string("Field '") + name + "' is out of range");
  return n;
}

std::optional<std::int64_t> Fields::opt_integer(const char* name, std::int64_t min,
                                                std::int64_t max) const {
  if (!find(name)) return std::nullopt;
  return integer(name, min, max);
}

bool Fields::boolean(const char* name) const {
  auto v = find(name);
  if (!v) bad_request(std::string("Missing field '") + name + "'");
  if (!v->is_bool()) bad_request(std::string("Field '") + name + "' must be a boolean");
  return v->as_bool();
}

std::optional<bool> Fields::opt_boolean(const char* name) const {
  if (!find(name)) return std::nullopt;
  return boolean(name);
}

const json::object& Fields::object(const char* name) const {
  auto v = find(name);
  if (!v) bad_request(std::string("Missing field '") + name + "'");
  if (!v->is_object()) bad_request(std::string("Field '") + name + "' must be an object");
  return v->as_object();
}

const json::object* Fields::opt_object(const char* name) const {
  if (!find(name)) return nullptr;
  return &object(name);
}

std::optional<std::string> try_normalize_email(const std::string& raw) {
  auto b = raw.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  auto e = raw.find_last_not_of(" \t\r\n");
  std::string s = raw.substr(b, e - b + 1);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() > 254) return std::nullopt;
  auto at = s.find('@');
  if (at == 0 || at == std::string::npos || at != s.rfind('@') || at + 1 >= s.size())
    return std::nullopt;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';') return std::nullopt;
  // Addresses go into mail headers and bodies: no invisible reordering or line breaking there.
  if (has_layout_controls(s)) return std::nullopt;
  return s;
}

std::string normalize_email(const std::string& raw) {
  auto e = try_normalize_email(raw);
  if (!e) bad_request("Field 'email' must be an email address");
  return *e;
}

void require_b64url(const std::string& value, const char* name, std::size_t min_bytes,
                    std::size_t max_bytes) {
  auto d = b64url_decode(value);
  if (!d || d->size() < min_bytes || d->size() > max_bytes)
    bad_request(std::string("Field '") + name + "' must be base64url");
}

}  // namespace qx::api
