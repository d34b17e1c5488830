#pragma once
// Request body checks. Every failure is a 400 {"error":"invalid_request"} naming the field, so
// wrong types, missing members and oversized values never reach the store.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "http/types.hpp"

namespace qx::api {

namespace json = boost::json;

class Fields {
 public:
  explicit Fields(const json::object& o) : o_(o) {}

  std::string str(const char* name, std::size_t max_len, std::size_t min_len = 1) const;
  std::optional<std::string> opt_str(const char* name, std::size_t max_len) const;
  std::int64_t integer(const char* name, std::int64_t min, std::int64_t max) const;
  std::optional<std::int64_t> opt_integer(const char* name, std::int64_t min, std::int64_t max) const;
  bool boolean(const char* name) const;
  std::optional<bool> opt_boolean(const char* name) const;
  const json::object& object(const char* name) const;
  const json::object* opt_object(const char* name) const;
  bool has(const char* name) const;

 private:
  const json::value* find(const char* name) const;
  const json::object& o_;
};

// Trimmed, lower-cased and checked for a plausible shape (local@domain, no spaces, controls or
// bidirectional marks).
std::string normalize_email(const std::string& raw);
std::optional<std::string> try_normalize_email(const std::string& raw);

// A string of unpadded base64url (public keys, auth keys).
void require_b64url(const std::string& value, const char* name, std::size_t min_bytes,
                    std::size_t max_bytes);

}  // namespace qx::api
