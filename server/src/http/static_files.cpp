/*
 * Serves the built web UI from a root directory and gives each HTML page its content security
 * policy. serve_static maps a request path to a file, first through the fixed page routes and
 * otherwise through a decoded, segment-checked relative path. It then refuses any result that
 * canonicalises outside the root, and sets the content type from the extension. For HTML it
 * attaches a policy from policy_for_page, whose script-src gains a SHA-256 source for every inline
 * script that inline_script_hashes finds, plus framing, referrer and no-cache headers.
 */
#include "http/static_files.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qx::http {

// The base policy; policy_for_page splices hashes in right after 'wasm-unsafe-eval', so that token
// must stay inside script-src.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

namespace {

// Exact, case-sensitive match on the extension including its dot; any extension not listed, or
// none at all, gets application/octet-stream.
std::string content_type_for(const std::string& ext) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  };
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

// Reads the whole file in binary mode; nullopt only when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Byte-wise ASCII lowering keeps the length, so offsets found in the result index the input too.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Yields a CSP hash source: standard padded base64 of the 32-byte digest, 44 characters, quoted as
// 'sha256-…'. The encoded-length macro counts the terminating NUL that sodium_bin2base64 writes.
std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  // The pages' start-up scripts (the theme is applied before the first paint) run under the
  // policy only through their hashes; 'unsafe-inline' would let any injected script run too.
  std::vector<std::string> out;
  // Tags are found case-insensitively in the lowered copy, but the hash is taken from the original
  // bytes at the same offsets, since a browser hashes the script text exactly as written.
  const std::string lc = lower(html);
  size_t pos = 0;
  while ((pos = lc.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lc.find('>', pos);
    // An unterminated tag or a script without a closing tag ends the scan; scripts found so far
    // are still returned.
    if (tag_end == std::string::npos) break;
    std::string_view tag(lc.data() + pos, tag_end - pos);
    size_t close = lc.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    // A script counts as external only when src= follows a space, tab or newline inside the tag;
    // its body, usually empty, is then not hashed.
    bool external = tag.find(" src=") != std::string_view::npos ||
                    tag.find("\tsrc=") != std::string_view::npos ||
                    tag.find("\nsrc=") != std::string_view::npos;
    if (!external) out.push_back(sha256_source(html.substr(tag_end + 1, close - tag_end - 1)));
    // Resumes after the closing tag's start, so the next search cannot match inside this script.
    pos = close + 1;
  }
  return out;
}

std::string policy_for_page(std::string_view html) {
  std::string policy = kContentSecurityPolicy;
  const std::string anchor = "'wasm-unsafe-eval'";
  size_t at = policy.find(anchor);
  std::string extra;
  for (const auto& h : inline_script_hashes(html)) extra += " " + h;
  // With two inline scripts this gives "script-src 'self' 'wasm-unsafe-eval' 'sha256-A'
  // 'sha256-B'; …". If the anchor is absent the policy is returned unchanged, without hashes.
  if (at != std::string::npos) policy.insert(at + anchor.size(), extra);
  return policy;
}

std::optional<Response> serve_static(const std::string& root, const std::string& path) {
  namespace fs = std::filesystem;
  std::string rel;
  // "/signup" is the main page opened on its sign-up flow; the page reads its own path.
  if (path == "/" || path == "/index.html" || path == "/signup" || path == "/signup/")
    rel = "index.html";
  else if (path == "/join" || path == "/join/") rel = "join.html";
  else if (path == "/reset" || path == "/reset/") rel = "reset.html";
  else if (path == "/send" || path == "/send/") rel = "send.html";
  else if (path.rfind("/s/", 0) == 0 && path.size() > 3) rel = "s.html";
  else {
    // Decoding with plus_is_space false keeps "+" literal in paths; a malformed escape or an
    // embedded NUL means no file.
    auto decoded = percent_decode(path, false);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    rel = decoded->substr(1);
    // No dot segments, no hidden files: nothing outside the built UI is reachable.
    std::istringstream segs(rel);
    std::string seg;
    // Each decoded segment is checked, so "%2e%2e" is caught as well as "..". A doubled slash
    // yields an empty segment and is refused.
    while (std::getline(segs, seg, '/'))
      if (seg.empty() || seg[0] == '.') return std::nullopt;
  }
  // weakly_canonical resolves symlinks and dot segments, so the prefix test below also catches a
  // link that points out of the root.
  fs::path base = fs::weakly_canonical(fs::path(root));
  fs::path file = fs::weakly_canonical(base / rel);
  // Component-wise prefix test: every component of the base must begin the file's path, which a
  // plain string prefix would not guarantee.
  auto [mismatch, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (mismatch != base.end()) return std::nullopt;
  std::error_code ec;
  // Directories and special files are refused; an error while checking also counts as no file.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto body = read_file(file);
  if (!body) return std::nullopt;
  Response r;
  r.body = std::move(*body);
  std::string ext = file.extension().string();
  r.content_type = content_type_for(ext);
  // Pages are revalidated on every load; only files under assets/ are marked immutable for a year
  // (31536000 s). Other files get no caching header.
  if (ext == ".html") {
    r.headers.emplace_back("Content-Security-Policy", policy_for_page(r.body));
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Cache-Control", "no-cache");
  } else if (rel.rfind("assets/", 0) == 0) {
    r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  }
  return r;
}

}  // namespace qx::http
