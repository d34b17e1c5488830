// The front end's build output, compiled into the executable, and how a request path maps to it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web_pages.h"

namespace quillox {

// One embedded file. `data` holds the Brotli-compressed bytes; for HTML pages `script_hashes`
// lists the base64 SHA-256 of each inline script, computed when the assets were embedded.
struct EmbeddedAsset {
    const char* path;  // with leading "/", e.g. "/index.html"
    const unsigned char* data;
    std::size_t size;
    std::size_t decoded_size;
    const char* const* script_hashes;
    std::size_t hash_count;
};

class AssetTable {
  public:
    explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}
    // Exact lookup by path without the leading "/".
    const EmbeddedAsset* find(std::string_view path) const;
    std::span<const EmbeddedAsset> all() const { return assets_; }

  private:
    std::span<const EmbeddedAsset> assets_;
};

// The table generated from web/out at build time.
const AssetTable& embedded_assets();
// The 32x32 RGBA window icon as PNG bytes.
std::span<const unsigned char> embedded_icon_png();

// Decodes %XX escapes; malformed escapes are kept as they are.
std::string percent_decode(std::string_view s);

// Maps a request path to the asset that answers it: exact name, then name + ".html", then
// name + "/index.html", then the routes of the pages (web/pages/pages.json: "/s/<id>" is the
// Send view), and finally the application page.
// nullptr only when the table has no index.html at all.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path);

// Content type by extension, falling back to a look at the first bytes.
std::string_view content_type_for(std::string_view path, std::string_view content);

bool is_html(std::string_view content_type);

// The page (web/pages/pages.json) an asset is: nullptr for files that are not HTML.
const web_pages::Page* page_of(const EmbeddedAsset& asset);

// Whether the page a request path shows is one the host gives its command bridge to.
bool has_bridge(const AssetTable& table, std::string_view request_path);

// The policy header for an HTML page whose inline scripts have these digests; the page may
// reach `service_origin` (empty: nothing) besides its own origin.
std::string content_security_policy(const web_pages::Page& page,
                                    std::span<const char* const> script_hashes,
                                    std::string_view service_origin);

// The origin (scheme://host[:port]) of a URL, or empty if it has none.
std::string url_origin(std::string_view url);

// What the custom scheme answers for a request path.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::optional<std::string> csp;  // only on HTML pages
    std::string body;
};
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path,
                          std::string_view service_origin);

// Brotli-decodes an embedded asset; nullopt when the stored bytes are corrupt.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace quillox
