/*
 * Tests the embedded web asset layer: how request paths resolve to stored files, percent decoding,
 * content types by extension or leading bytes, the Content-Security-Policy built for each page,
 * what serve_asset returns, and which pages get the command bridge. Most tests use a Fixture that
 * Brotli-compresses bodies in memory and lays them out as EmbeddedAsset entries with optional
 * per-page script hashes. The last two tests run the embed tool on a temporary directory and check
 * the asset table compiled into the app.
 */
#include "lib/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quillox;

namespace {

// A small asset table built the way the embed step builds it.
class Fixture {
  public:
    // Compresses body at quality 5 into a buffer sized by the encoder's worst-case bound plus 16
    // bytes, then shrinks it to the length the encoder writes back into size.
    void add(std::string path, std::string body, std::vector<const char*> hashes = {}) {
        std::size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 16;
        auto& packed = packed_.emplace_back(size, '\0');
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                              reinterpret_cast<const uint8_t*>(body.data()), &size,
                              reinterpret_cast<uint8_t*>(packed.data()));
        packed.resize(size);
        auto& h = hashes_.emplace_back(std::move(hashes));
        paths_.push_back(std::move(path));
        sizes_.push_back(body.size());
        (void)h;
    }
    // Rebuilds the EmbeddedAsset list from every added file. The entries point into this Fixture's
    // storage, so call it after the last add() and keep the Fixture alive while the table is in
    // use.
    AssetTable table() {
        assets_.clear();
        for (std::size_t i = 0; i < paths_.size(); ++i)
            assets_.push_back({paths_[i].c_str(),
                               reinterpret_cast<const unsigned char*>(packed_[i].data()),
                               packed_[i].size(), sizes_[i], hashes_[i].data(), hashes_[i].size()});
        return AssetTable(assets_);
    }

  private:
    // Appending to a deque leaves existing elements at their addresses, so pointers to earlier
    // strings and hash arrays are not moved by a later add().
    std::deque<std::string> paths_, packed_;
    std::deque<std::vector<const char*>> hashes_;
    std::vector<std::size_t> sizes_;
    std::vector<EmbeddedAsset> assets_;
};

Fixture site() {
    Fixture f;
    f.add("/index.html", "<!doctype html><title>app</title>", {"AAAA", "BBBB"});
    f.add("/join.html", "<!doctype html><title>join</title>", {"CCCC"});
    f.add("/s.html", "<!doctype html><title>send view</title>");
    f.add("/docs/index.html", "<!doctype html><title>docs</title>");
    f.add("/assets/app-1a2b.js", "console.log('app')");
    f.add("/assets/style.css", "body{}");
    f.add("/join.txt", "route data");
    f.add("/a b.txt", "spaced");
    return f;
}

// Splits a policy at each ';' and keeps the first whitespace-separated word of each part, e.g.
// "default-src 'self'; img-src data:" gives default-src and img-src.
std::vector<std::string> directive_names(const std::string& policy) {
    std::vector<std::string> names;
    std::stringstream ss(policy);
    std::string part;
    while (std::getline(ss, part, ';')) {
        std::stringstream ps(part);
        std::string name;
        ps >> name;
        names.push_back(name);
    }
    return names;
}

// Returns the text after "name " up to the next ';' or the end, or empty when the directive is
// absent; e.g. in "a x; b y z" the name b gives "y z".
std::string directive(const std::string& policy, const std::string& name) {
    auto pos = policy.find(name + " ");
    if (pos == std::string::npos) return {};
    auto end = policy.find(';', pos);
    return policy.substr(pos + name.size() + 1,
                         end == std::string::npos ? end : end - pos - name.size() - 1);
}

}  // namespace

// The cases pin these rules: empty and "/" give /index.html, and a name without an extension tries
// .html. One trailing slash is dropped, and a directory gives its index.html. Escapes are decoded
// before lookup, any /s/ path gives /s.html, and anything unmatched falls back to /index.html.
TEST(AssetResolution, PathsMapToTheExpectedPage) {
    Fixture f = site();
    AssetTable t = f.table();
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/join", "/join.html"},
        {"/join/", "/join.html"},
        {"/join.html", "/join.html"},
        {"/join.txt", "/join.txt"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
        {"/%6Aoin", "/join.html"},
        {"/a%20b.txt", "/a b.txt"},
        {"/s/AbC123", "/s.html"},
        {"/s/AbC123/", "/s.html"},
        {"/s", "/s.html"},
        {"/nothing/here", "/index.html"},
        {"/Join", "/index.html"},    // names are case-sensitive
        {"/join//", "/index.html"},  // only one trailing slash is dropped
        {"/assets/missing.js", "/index.html"},
    };
    // Every request resolves to some asset here because unmatched paths fall back to the index
    // page, so a null result stops the test.
    for (const auto& c : cases) {
        const EmbeddedAsset* a = resolve_asset(t, c.request);
        ASSERT_NE(a, nullptr) << c.request;
        EXPECT_STREQ(a->path, c.served) << "request " << c.request;
    }
}

// With no /index.html to fall back to, resolution yields null and serving answers 404.
TEST(AssetResolution, EmptyTableResolvesToNothing) {
    AssetTable empty(std::span<const EmbeddedAsset>{});
    EXPECT_EQ(resolve_asset(empty, "/"), nullptr);
    EXPECT_EQ(serve_asset(empty, "/", "").status, 404);
}

// A '%' not followed by two hex digits is kept as it is; hex digits match in either case, and %2F
// decodes to a real slash.
TEST(AssetResolution, PercentDecoding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%41%62", "Ab"},
        {"a%2Fb", "a/b"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%", "%"},
        {"100%", "100%"},
        {"%e2%82%ac", "\xe2\x82\xac"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// The extension is matched case-insensitively. Only when the extension tells nothing do the first
// bytes decide, and a doctype after leading spaces still counts as HTML. Unrecognized binary gets
// application/octet-stream.
TEST(AssetResolution, ContentTypes) {
    struct Case {
        const char* path;
        const char* content;
        const char* type;
    } cases[] = {
        {"/index.html", "", "text/html; charset=utf-8"},
        {"/assets/a.js", "", "text/javascript; charset=utf-8"},
        {"/assets/a.css", "", "text/css; charset=utf-8"},
        {"/fonts/inter.woff2", "", "font/woff2"},
        {"/favicon-32.png", "", "image/png"},
        {"/favicon.svg", "", "image/svg+xml"},
        {"/favicon.ico", "", "image/x-icon"},
        {"/join.txt", "", "text/plain; charset=utf-8"},
        {"/assets/sodium.wasm", "", "application/wasm"},
        {"/UPPER.HTML", "", "text/html; charset=utf-8"},
        // No telling extension: the first bytes decide.
        {"/page", "  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
        {"/image", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/drawing", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"/data", "{\"a\":1}", "application/json"},
        {"/notes", "plain words\n", "text/plain; charset=utf-8"},
        {"/blob", std::string("\x01\x02\x03", 3).c_str(), "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.content), c.type) << c.path;
}

// Dereferences the lookup, so the page list must include index.html.
const web_pages::Page& app_page() { return *web_pages::page_for_file("index.html"); }

// Each hash is emitted as a 'sha256-…' source after script-src's two fixed sources, and the
// directive order is compared as a whole list.
TEST(ContentSecurityPolicy, DirectivesInOrderWithPageHashes) {
    const char* hashes[] = {"abc+/=", "def="};
    std::string p = content_security_policy(app_page(), hashes, "https://vault.example.com");
    EXPECT_EQ(directive_names(p),
              (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                        "font-src", "connect-src", "frame-src", "object-src"}));
    EXPECT_EQ(directive(p, "default-src"), "'self'");
    EXPECT_EQ(directive(p, "script-src"),
              "'self' 'wasm-unsafe-eval' 'sha256-abc+/=' 'sha256-def='");
    EXPECT_EQ(directive(p, "style-src"), "'self' 'unsafe-inline'");
    EXPECT_EQ(directive(p, "img-src"), "'self' data: blob:");
    EXPECT_EQ(directive(p, "font-src"), "'self' data:");
    EXPECT_EQ(directive(p, "connect-src"), "'self' https://vault.example.com");
    EXPECT_EQ(directive(p, "frame-src"), "'none'");
    EXPECT_EQ(directive(p, "object-src"), "'none'");
    // The first "unsafe-eval'" must start 5 characters, the length of "wasm-", into
    // "wasm-unsafe-eval'", so no standalone 'unsafe-eval' appears before the wasm form.
    EXPECT_EQ(p.find("unsafe-eval'"), p.find("wasm-unsafe-eval'") + 5);  // only the wasm form
}

// The pages reach the configured service and nothing else: no development service rides along
// in a build made for another one.
TEST(ContentSecurityPolicy, ConnectsOnlyToTheServiceOrigin) {
    struct Case {
        const char* origin;
        const char* connect_src;
    } cases[] = {
        {"http://127.0.0.1:8787", "'self' http://127.0.0.1:8787"},
        {"https://vault.example.com", "'self' https://vault.example.com"},
        {"", "'self'"},
    };
    // An empty origin adds nothing after 'self', and with no hashes script-src keeps only its two
    // fixed sources.
    for (const auto& c : cases) {
        std::string p = content_security_policy(app_page(), {}, c.origin);
        EXPECT_EQ(directive(p, "connect-src"), c.connect_src) << c.origin;
        EXPECT_EQ(p.find("localhost"), std::string::npos) << p;
        EXPECT_EQ(directive(p, "script-src"), "'self' 'wasm-unsafe-eval'");
    }
}

// The scheme is lowercased, host letters and port are kept, and path, query and fragment are
// dropped; text that does not parse gives an empty origin.
TEST(ContentSecurityPolicy, UrlOrigin) {
    EXPECT_EQ(url_origin("https://Vault.example.com:8443/v1?x#y"),
              "https://Vault.example.com:8443");
    EXPECT_EQ(url_origin("HTTP://127.0.0.1:8787"), "http://127.0.0.1:8787");
    EXPECT_EQ(url_origin("not a url"), "");
}

// serve_asset decompresses the resolved body and attaches a policy only to HTML, built from that
// page's own hash list: /index.html carries AAAA and BBBB, and /join.html carries only CCCC.
TEST(ServeAsset, PolicyOnlyOnHtmlWithThatPagesHashes) {
    Fixture f = site();
    AssetTable t = f.table();
    auto index = serve_asset(t, "/", "http://127.0.0.1:8787");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<!doctype html><title>app</title>");
    ASSERT_TRUE(index.csp);
    EXPECT_NE(index.csp->find("'sha256-AAAA' 'sha256-BBBB'"), std::string::npos);
    EXPECT_EQ(index.csp->find("CCCC"), std::string::npos);

    auto join = serve_asset(t, "/join/", "http://127.0.0.1:8787");
    ASSERT_TRUE(join.csp);
    EXPECT_NE(join.csp->find("'sha256-CCCC'"), std::string::npos);
    EXPECT_EQ(join.csp->find("AAAA"), std::string::npos);

    for (const char* path : {"/assets/app-1a2b.js", "/assets/style.css", "/join.txt"}) {
        auto r = serve_asset(t, path, "http://127.0.0.1:8787");
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_FALSE(r.csp) << path;
    }
    // An empty origin has no effect on non-HTML bodies.
    EXPECT_EQ(serve_asset(t, "/assets/app-1a2b.js", "").body, "console.log('app')");
}

// Which served page gets the command bridge follows the page the path resolves to, however the
// path is spelled.
TEST(ServeAsset, BridgeOnlyForPagesThatCallTheHost) {
    // The extra pages make /reset, /send and /404 resolve to their own files instead of the index
    // fallback; the table is built after these adds.
    Fixture f = site();
    f.add("/reset.html", "<!doctype html><title>reset</title>");
    f.add("/send.html", "<!doctype html><title>send</title>");
    f.add("/404.html", "<!doctype html><title>404</title>");
    AssetTable t = f.table();
    struct Case {
        const char* request;
        bool bridge;
    } cases[] = {
        {"/", true},
        {"/index.html", true},
        {"/signup", true},  // anything else is the application page
        {"/join", true},
        {"/join/", true},
        {"/reset", true},
        {"/send", true},
        {"/s/AbC123", false},
        {"/s/AbC123/", false},
        {"/s", false},
        {"/s.html", false},
        {"/%73/AbC123", false},
        {"/404", false},
        {"/docs", false},  // an HTML file that is none of the pages
        {"/assets/app-1a2b.js", false},
    };
    // Escapes are decoded first, so /%73/AbC123 is treated as /s/AbC123.
    for (const auto& c : cases) EXPECT_EQ(has_bridge(t, c.request), c.bridge) << c.request;
}

// The entry claims 100 decoded bytes, but the bytes are not a valid Brotli stream, so decoding
// fails and the answer is 500.
TEST(ServeAsset, CorruptBytesAnswer500) {
    static const unsigned char junk[] = {0xff, 0xfe, 0x01, 0x02};
    EmbeddedAsset a{"/index.html", junk, sizeof junk, 100, nullptr, 0};
    AssetTable t(std::span<const EmbeddedAsset>(&a, 1));
    EXPECT_EQ(serve_asset(t, "/", "").status, 500);
}

// The embed step, run on a fixture build output.
TEST(EmbedStep, HashesEveryInlineScriptOfEachPage) {
    // A per-process directory name keeps parallel runs apart.
    fs::path dir = fs::temp_directory_path() / ("quillox-embed-" + std::to_string(::getpid()));
    fs::create_directories(dir / "assets");
    // Three of these tags count as inline: the plain script, the uppercase module script, and the
    // one whose only attribute is data-src. The module with src= is external, and <scripting> is
    // not a script tag, which gives the three hashes checked below.
    std::ofstream(dir / "page.html")
        << "<!doctype html><head><script>console.log(1)</script>"
           "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>"
           "<SCRIPT type=\"module\">import(\"/a.js\")</SCRIPT>"
           "<script data-src=\"x\">\n      window.inlineRan = true;\n    </script>"
           "<scripting>not a script</scripting></head>";
    // Script-like text inside a .js file must not be hashed, because only HTML pages are scanned.
    std::ofstream(dir / "assets" / "a.js") << "<script>not html, not hashed</script>";
    fs::path out = dir / "out.cpp";
    std::string cmd = std::string(QUILLOX_EMBED_TOOL) + " " + dir.string() + " " +
                      QUILLOX_ICON_PNG + " " + out.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::string src((std::istreambuf_iterator<char>(in)), {});
    // The directory is removed before any assertion on the output, so a failing match below leaves
    // no files behind.
    fs::remove_all(dir);

    std::smatch m;
    // Captures the body of the first generated hash array, whose entries are quoted strings each
    // followed by ", ".
    ASSERT_TRUE(
        std::regex_search(src, m, std::regex(R"(const char\* const h(\d+)\[\] = \{([^}]*)\})")));
    EXPECT_EQ(m[2].str(),
              "\"CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M=\", "
              "\"7GZ08k9eDWlnONnBGSuk0j5sF0CWVCliNaWT5Dy14Ag=\", "
              "\"zmTwG1otGEtubHBlDhSVV8YEajoNpGBBqsNs9/b24RU=\", ");
    // Only the page has hashes; the script file is stored without any.
    EXPECT_NE(src.find("{\"/assets/a.js\", d0, "), std::string::npos);
    // "nullptr, 0" is the hash pointer and count of an entry without hashes; "h1, 3" is the page's
    // array of three.
    EXPECT_NE(src.find(", nullptr, 0},"), std::string::npos);
    EXPECT_NE(src.find("{\"/page.html\", d1, "), std::string::npos);
    EXPECT_NE(src.find(", h1, 3},"), std::string::npos);
}

// What the app really embeds: every page decodes and carries one digest per inline script.
TEST(EmbeddedAssets, PagesDecodeAndCarryTheirHashes) {
    // Checks the table compiled into this binary, so the web output must be built before the host.
    const AssetTable& t = embedded_assets();
    ASSERT_NE(t.find("index.html"), nullptr) << "web/out was not built before the host";
    // Matches "<script" followed by whitespace or '>', so <scripting> is skipped. Group 1 holds
    // the attributes with their leading space, which is why " src=" marks an external script.
    std::regex inline_script(R"(<script(\s[^>]*)?>)", std::regex::icase);
    for (const auto& a : t.all()) {
        auto body = decompress(a);
        ASSERT_TRUE(body) << a.path;
        EXPECT_EQ(body->size(), a.decoded_size);
        if (!std::string_view(a.path).ends_with(".html")) {
            EXPECT_EQ(a.hash_count, 0u) << a.path;
            continue;
        }
        std::size_t inline_count = 0;
        for (auto it = std::sregex_iterator(body->begin(), body->end(), inline_script);
             it != std::sregex_iterator(); ++it)
            if ((*it)[1].str().find(" src=") == std::string::npos) ++inline_count;
        EXPECT_EQ(a.hash_count, inline_count) << a.path;
        EXPECT_GE(a.hash_count, 1u) << a.path << " lost its theme start-up script";
    }
    EXPECT_FALSE(embedded_icon_png().empty());
}
