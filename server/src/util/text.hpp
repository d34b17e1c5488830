#pragma once
// Characters that change how text around them is laid out rather than being part of it.
#include <string>
#include <string_view>

namespace qx {

// Whether `s` (UTF-8) holds a character that could break a line or reorder what a reader sees:
// C0 and C1 controls (tab and line breaks included), DEL, the Unicode line and paragraph
// separators and the bidirectional marks, embeddings, overrides and isolates. Names that others
// read (in mail, in lists) must not carry them.
bool has_layout_controls(std::string_view s);

// `s` with each such character replaced by U+FFFD, for text stored before it was refused.
std::string without_layout_controls(std::string_view s);

}  // namespace qx
