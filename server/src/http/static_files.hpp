#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace qx::http {

// The built web UI: "/" → index.html, "/join", "/reset", "/send" → their pages, "/s/{id}" →
// s.html, anything else a file under the root (never outside it). HTML pages carry the content
// security policy. nullopt when nothing matches.
std::optional<Response> serve_static(const std::string& root, const std::string& path);

// The policy sent with every page: scripts only from this origin (WebAssembly allowed for the
// crypto library), no plugins, no framing, API calls only to this origin.
extern const char* const kContentSecurityPolicy;

// 'sha256-…' sources for each inline <script> of a page, in document order.
std::vector<std::string> inline_script_hashes(std::string_view html);
// kContentSecurityPolicy with script-src extended by the page's inline-script hashes.
std::string policy_for_page(std::string_view html);

}  // namespace qx::http
