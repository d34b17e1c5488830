#pragma once
#include <optional>
#include <string>

#include "http/types.hpp"

namespace qx::http {

// The built web UI: "/" → index.html, "/join", "/reset", "/send" → their pages, "/s/{id}" →
// s.html, anything else a file under the root (never outside it). HTML pages carry the content
// security policy. nullopt when nothing matches.
std::optional<Response> serve_static(const std::string& root, const std::string& path);

// The policy sent with every page: scripts only from this origin (WebAssembly allowed for the
// crypto library), no plugins, no framing, API calls only to this origin.
extern const char* const kContentSecurityPolicy;

}  // namespace qx::http
