#include "store/store.hpp"

namespace qx::store {

std::int64_t Row::i64(std::size_t i) const {
  const auto& v = cols_.at(i);
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto s = std::get_if<std::string>(&v)) return std::stoll(*s);
  return 0;
}

const std::string& Row::text(std::size_t i) const {
  static const std::string empty;
  const auto& v = cols_.at(i);
  if (auto p = std::get_if<std::string>(&v)) return *p;
  return empty;
}

std::optional<std::string> Row::opt_text(std::size_t i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::optional<std::int64_t> Row::opt_i64(std::size_t i) const {
  if (is_null(i)) return std::nullopt;
  return i64(i);
}

}  // namespace qx::store
