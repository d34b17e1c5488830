/*
 * Serves the embedded front end. resolve_asset turns a request path into a table entry through a
 * chain of fallbacks, decompress Brotli-decodes that entry, and content_type_for picks a type by
 * extension or by sniffing the bytes. serve_asset ties these together and adds a content security
 * policy only to HTML answers. Table paths carry a leading "/", which find and page_of strip
 * before comparing. has_bridge reuses the same resolution, so the bridge decision follows the page
 * that is actually served.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <string_view>

#include "web_pages.h"

namespace quillox {

// Linear scan with an exact, case-sensitive match after one leading "/" is dropped from the stored
// path. "app.js" finds "/app.js", but a caller passing "/app.js" finds nothing.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    for (const auto& a : assets_) {
        std::string_view p(a.path);
        if (!p.empty() && p.front() == '/') p.remove_prefix(1);
        if (p == path) return &a;
    }
    return nullptr;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}
}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after '%'. In "a%41", '%' is at 1 and 3 < 4, so it yields
        // 'A'. A trailing "%4" or a "%zz" is copied unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    // Only one trailing slash is dropped, and before decoding. "docs/" tries "docs", then
    // "docs.html", then "docs/index.html". "/" becomes empty and so maps to index.html.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    if (auto* a = table.find(path)) return a;
    if (auto* a = table.find(path + ".html")) return a;
    if (auto* a = table.find(path + "/index.html")) return a;
    // Pages under a route of their own, such as Send links ("/s/<id>#key"), whatever the id.
    if (const auto* page = web_pages::page_for_subpath("/" + path))
        if (auto* a = table.find(page->file)) return a;
    // Every unmatched path gets the application page, so the result is null only when index.html
    // is absent.
    return table.find("index.html");
}

std::string_view content_type_for(std::string_view path, std::string_view content) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
    }};
    // Extensions are tried first. ends_with_ci lowers only the path, so the suffixes in kTypes
    // must stay lower case. "APP.JS.MAP" ends in ".map" and is served as JSON.
    for (const auto& [ext, type] : kTypes)
        if (ends_with_ci(path, ext)) return type;

    // No telling extension: look at the first bytes.
    std::string_view head = content.substr(0, 512);
    // Leading whitespace is skipped only for the textual markers. The binary signatures below are
    // matched against the raw first bytes.
    std::size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    std::string lowered;
    for (char c : head.substr(i, 16)) lowered.push_back(static_cast<char>(std::tolower(c)));
    if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html"))
        return "text/html; charset=utf-8";
    if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (head.starts_with("wOF2")) return "font/woff2";
    if (lowered.starts_with("<svg") || lowered.starts_with("<?xml")) return "image/svg+xml";
    if (head.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (head.starts_with("{") || head.starts_with("[")) return "application/json";
    // Last resort: the content counts as text unless one of the first 512 bytes is a control
    // character outside tab through carriage return. Bytes of 0x80 and above pass, so UTF-8 counts
    // as text.
    bool text = true;
    for (unsigned char c : head)
        if (c < 0x09 || (c > 0x0d && c < 0x20)) text = false;
    return text ? "text/plain; charset=utf-8" : "application/octet-stream";
}

bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

std::string url_origin(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    auto host_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin(url.substr(0, host_end));
    for (std::size_t i = 0; i < scheme_end; ++i)
        origin[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(origin[i])));
    return origin;
}

const web_pages::Page* page_of(const EmbeddedAsset& asset) {
    std::string_view file(asset.path);
    if (file.starts_with('/')) file.remove_prefix(1);
    return web_pages::page_for_file(file);
}

bool has_bridge(const AssetTable& table, std::string_view request_path) {
    const EmbeddedAsset* asset = resolve_asset(table, request_path);
    const web_pages::Page* page = asset ? page_of(*asset) : nullptr;
    return page && page->bridge;
}

std::string content_security_policy(const web_pages::Page& page,
                                    std::span<const char* const> script_hashes,
                                    std::string_view service_origin) {
    std::string hashes;
    for (const char* h : script_hashes) {
        if (!hashes.empty()) hashes += ' ';
        // Each digest is quoted as a CSP source expression, space-separated, e.g. "'sha256-A'
        // 'sha256-B'".
        hashes += std::string("'sha256-") + h + "'";
    }
    return web_pages::content_security_policy(web_pages::Program::host, page, hashes,
                                              service_origin);
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.decoded_size, '\0');
    std::size_t decoded = asset.decoded_size;
    // An empty asset returns at once without calling the decoder.
    if (asset.decoded_size == 0) return std::string();
    auto r = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                     reinterpret_cast<uint8_t*>(out.data()));
    // Output whose length differs from the recorded size also counts as corrupt, so a truncated
    // stream is never served.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.decoded_size) return std::nullopt;
    return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path,
                          std::string_view service_origin) {
    AssetResponse r;
    const EmbeddedAsset* asset = resolve_asset(table, request_path);
    if (!asset) {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "Not Found";
        return r;
    }
    auto body = decompress(*asset);
    if (!body) {
        r.status = 500;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "Corrupt asset";
        return r;
    }
    r.body = std::move(*body);
    // The type comes from the resolved asset's path, not the request path. An unknown route that
    // falls back to index.html is therefore served as HTML.
    r.content_type = std::string(content_type_for(asset->path, r.body));
    if (is_html(r.content_type)) {
        const web_pages::Page* page = page_of(*asset);
        // HTML that is not a listed page gets the policy of kOtherHtml.
        r.csp = content_security_policy(
            page ? *page : web_pages::kOtherHtml,
            std::span<const char* const>(asset->script_hashes, asset->hash_count), service_origin);
    }
    return r;
}

}  // namespace quillox
