#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace qx::http {

// The built web UI: each page's routes (web/pages/pages.json: "/" → index.html, "/join" →
// join.html, "/s/{id}" → s.html, ...) and otherwise a file under the root (never outside it).
// HTML pages carry the content security policy. nullopt when nothing matches.
std::optional<Response> serve_static(const std::string& root, const std::string& path);

// 'sha256-…' sources for each inline <script> of a page, in document order.
std::vector<std::string> inline_script_hashes(std::string_view html);
// The policy of the page in `file` (relative to the root): the one the pages' description gives
// the service (scripts only from this origin, WebAssembly allowed for the crypto library, no
// plugins, no framing, API calls only to this origin), script-src extended by the page's
// inline-script hashes.
std::string policy_for_page(std::string_view file, std::string_view html);

}  // namespace qx::http
