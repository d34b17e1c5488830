#include "util/text.hpp"

namespace qx {

namespace {

// Length in bytes of the layout control that starts at s[i], or 0 when there is none.
std::size_t control_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  std::size_t left = s.size() - i;
  if (b(0) < 0x20 || b(0) == 0x7f) return 1;
  // U+0080..U+009F
  if (left >= 2 && b(0) == 0xc2 && b(1) >= 0x80 && b(1) <= 0x9f) return 2;
  // U+061C arabic letter mark
  if (left >= 2 && b(0) == 0xd8 && b(1) == 0x9c) return 2;
  if (left >= 3 && b(0) == 0xe2 && b(1) == 0x80) {
    unsigned char c = b(2);
    // U+200E/U+200F marks, U+2028/U+2029 separators, U+202A..U+202E embeddings and overrides
    if (c == 0x8e || c == 0x8f || (c >= 0xa8 && c <= 0xae)) return 3;
  }
  // U+2066..U+2069 isolates
  if (left >= 3 && b(0) == 0xe2 && b(1) == 0x81 && b(2) >= 0xa6 && b(2) <= 0xa9) return 3;
  return 0;
}

}  // namespace

bool has_layout_controls(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (control_at(s, i)) return true;
  return false;
}

std::string without_layout_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = control_at(s, i)) {
      out += "\xef\xbf\xbd";
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace qx
