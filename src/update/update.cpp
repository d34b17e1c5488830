/*
 * Builds the update-check address from a template and the running platform, reads a JSON update
 * manifest, compares version strings, and checks a downloaded file's minisign-format signature
 * against the configured public key with libsodium. current_target supplies the os, arch and
 * version that endpoint() encodes into the placeholders of config()'s template. read_manifest
 * takes version, notes and date from the top level, and signature and url either from there or
 * from the "platforms" entry named "os-arch". verify checks the file's signature first and then
 * the trusted comment bound to it. The registered facility only builds the configuration when
 * claimed.
 */
#include "update/update.h"

#include <sodium.h>
#include <sys/utsname.h>

#include <boost/json.hpp>
#include <cctype>
#include <charconv>

#include "lib/config.h"
#include "lib/facilities.h"

#ifndef QUILLOX_UPDATE_URL
#define QUILLOX_UPDATE_URL "http://127.0.0.1:8787"
#endif
#ifndef QUILLOX_UPDATE_PUBKEY
#define QUILLOX_UPDATE_PUBKEY "REPLACE-WITH-THE-RELEASE-MINISIGN-PUBLIC-KEY"
#endif

namespace quillox::update {

namespace json = boost::json;

namespace {

// ASCII case-insensitive equality, used so a percent-encoded placeholder matches whether its hex
// digits are upper or lower case ("%7b" as well as "%7B").
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Keeps letters, digits and "-_.~" as they are and writes every other byte as "%" plus two
// uppercase hex digits, so "1.2+b" becomes "1.2%2Bb".
std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Placeholder at `pos` in either spelling: returns its length, 0 when none starts there.
size_t match_placeholder(std::string_view s, size_t pos, std::string_view name) {
    // substr clamps at the end of s, so a template tail shorter than the placeholder simply fails
    // to match.
    std::string plain = "{{" + std::string(name) + "}}";
    if (s.substr(pos, plain.size()) == plain) return plain.size();
    // The spelling a template takes after URL-encoding; its hex case is ignored, and the bounds
    // check keeps the comparison within s.
    std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
    if (pos + encoded.size() <= s.size() && iequals(s.substr(pos, encoded.size()), encoded))
        return encoded.size();
    return 0;
}

// A missing key or a non-string value both give an empty string, which callers treat as "not set".
std::string string_field(const json::object& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_string() ? std::string(it->value().get_string())
                                                    : std::string{};
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Splits on '\n', trims each piece (which also drops a trailing '\r') and leaves out blank lines,
// so "a\r\n\n b" gives {"a", "b"}.
std::vector<std::string> lines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t nl = s.find('\n', start);
        std::string line = trim(s.substr(start, nl == std::string_view::npos ? s.npos : nl - start));
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Standard alphabet with padding and no characters ignored; the output buffer is as long as the
// input, which is always enough room, and any invalid input gives nullopt.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size());
    size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// A text given either as is or as the base64 of itself (how settings and manifests carry
// multi-line files).
std::string unwrap(std::string_view text) {
    std::string t = trim(text);
    // Only a single line without a colon is tried as base64, since raw key and signature files
    // start with an "untrusted comment:" line. The decoding is kept only when it contains that
    // marker; otherwise a bare base64 key line, whose bytes lack the marker, is returned
    // unchanged.
    if (t.find('\n') == std::string::npos && t.find(':') == std::string::npos) {
        if (auto bytes = base64(t)) {
            std::string decoded(bytes->begin(), bytes->end());
            if (decoded.find("untrusted comment:") != std::string::npos) return decoded;
        }
    }
    return t;
}

struct PublicKey {
    std::uint8_t id[8];
    std::uint8_t key[crypto_sign_PUBLICKEYBYTES];
};

std::optional<PublicKey> parse_public_key(std::string_view setting) {
    std::vector<std::string> ls = lines(unwrap(setting));
    std::string line;
    // The last line that is not the untrusted comment is taken as the key.
    for (const auto& l : ls)
        if (!l.starts_with("untrusted comment:")) line = l;
    auto bytes = base64(line);
    // The decoded key must be exactly 42 bytes: the two-byte tag "Ed", an 8-byte key id and a
    // 32-byte public key.
    if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' ||
        (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey k;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, k.id);
    std::copy(bytes->begin() + 10, bytes->end(), k.key);
    return k;
}

}  // namespace

// Falls back to linux/x86_64 when uname fails. Machine names are normalised, e.g. "armv7l" to
// "armv7" and "i386" to "i686"; any other name passes through unchanged.
Target current_target() {
    Target t{"linux", "x86_64", std::string(quillox::config::kVersion)};
    struct utsname u{};
    if (uname(&u) == 0) {
        std::string m = u.machine;
        if (m == "amd64") m = "x86_64";
        if (m == "arm64") m = "aarch64";
        if (m == "i686" || m == "i586" || m == "i386") m = "i686";
        if (m.starts_with("armv7")) m = "armv7";
        t.arch = m;
    }
    return t;
}

// Scans the template left to right and, at each position, tries every placeholder in both
// spellings, so ".../{{target}}/{{arch}}/{{current_version}}" with linux, x86_64 and 1.2.0 becomes
// ".../linux/x86_64/1.2.0". Unknown placeholders are copied as they stand.
std::string endpoint(std::string_view tmpl, const Target& t) {
    const std::pair<std::string_view, std::string> names[] = {
        {"target", percent_encode(t.os)},
        {"arch", percent_encode(t.arch)},
        {"current_version", percent_encode(t.version)}};
    std::string out;
    for (size_t i = 0; i < tmpl.size();) {
        size_t len = 0;
        for (const auto& [name, value] : names) {
            // The assignment keeps the matched length, which decides below how far to advance.
            if ((len = match_placeholder(tmpl, i, name))) {
                out += value;
                break;
            }
        }
        if (len) {
            i += len;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

std::optional<Manifest> read_manifest(std::string_view body, const Target& t,
                                      std::string& error) {
    json::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec || !v.is_object()) {
        error = "the updater response is not a JSON object";
        return std::nullopt;
    }
    const auto& o = v.get_object();
    Manifest m;
    m.version = string_field(o, "version");
    if (m.version.empty()) {
        error = "the `version` field was not set on the updater response";
        return std::nullopt;
    }
    // A leading 'v' is dropped, so "v1.4.0" is stored as "1.4.0".
    if (m.version.starts_with('v')) m.version.erase(0, 1);
    m.notes = string_field(o, "notes");
    m.pub_date = string_field(o, "pub_date");
    // When "platforms" is absent or not an object, signature and url come from the top level. When
    // it is an object, the entry for this platform must exist.
    const json::object* source = &o;
    auto platforms = o.find("platforms");
    if (platforms != o.end() && platforms->value().is_object()) {
        // The key is os and arch joined by a hyphen, e.g. "linux-x86_64".
        std::string key = t.os + "-" + t.arch;
        auto entry = platforms->value().get_object().find(key);
        if (entry == platforms->value().get_object().end() || !entry->value().is_object()) {
            error = "the updater response has no entry for the platform " + key;
            return std::nullopt;
        }
        source = &entry->value().get_object();
    }
    m.signature = string_field(*source, "signature");
    m.url = string_field(*source, "url");
    if (m.signature.empty()) {
        error = "the `signature` field was not set on the updater response";
        return std::nullopt;
    }
    if (m.url.empty()) {
        error = "the `url` field was not set on the updater response";
        return std::nullopt;
    }
    return m;
}

bool verify(const std::vector<std::uint8_t>& data, std::string_view signature,
            std::string_view public_key, std::string& error) {
    if (sodium_init() < 0) {
        error = "the signature library could not start";
        return false;
    }
    auto key = parse_public_key(public_key);
    if (!key) {
        error = "the configured update key is not a minisign public key";
        return false;
    }
    // untrusted comment, signature line, trusted comment, global signature line
    std::vector<std::string> ls = lines(unwrap(signature));
    // Needs at least four non-blank lines, with the untrusted comment first and the trusted
    // comment third.
    if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") ||
        !ls[2].starts_with("trusted comment: ")) {
        error = "the signature is not a minisign signature";
        return false;
    }
    auto sig = base64(ls[1]);
    auto global = base64(ls[3]);
    // The signature line must decode to 74 bytes (a 2-byte tag, an 8-byte key id and a 64-byte
    // signature), and the global signature to 64 bytes.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES) {
        error = "the signature is not a minisign signature";
        return false;
    }
    bool prehashed;
    // "Ed" signs the file bytes directly; "ED" signs their 64-byte BLAKE2b hash, computed below
    // with crypto_generichash.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        prehashed = true;
    } else {
        error = "the signature uses an unknown algorithm";
        return false;
    }
    // The key id is checked before any cryptography, so a file signed by another key gets a
    // distinct error.
    if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->id)) {
        error = "the signature was made with another key";
        return false;
    }
    const std::uint8_t* s = sig->data() + 10;
    int ok;
    if (prehashed) {
        std::uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(s, hash, sizeof hash, key->key);
    } else {
        ok = crypto_sign_verify_detached(s, data.data(), data.size(), key->key);
    }
    if (ok != 0) {
        error = "the signature does not match the file";
        return false;
    }
    // The trusted comment is bound to the signature by the second one.
    std::string comment = ls[2].substr(std::string_view("trusted comment: ").size());
    std::vector<std::uint8_t> signed_comment(s, s + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key->key) != 0) {
        error = "the signature's trusted comment was altered";
        return false;
    }
    return true;
}

// Compares dotted numeric parts padded to three, so "1.2" equals "1.2.0". A part that is not a
// number counts as 0, and "+" metadata is ignored. Given equal numbers, a release beats a
// hyphenated pre-release: ("1.2.0", "1.2.0-beta") gives true, and ("1.3.0-rc1", "1.2.9") gives
// true.
bool is_newer(std::string_view candidate, std::string_view current) {
    auto split = [](std::string_view v) {
        if (v.starts_with('v')) v.remove_prefix(1);
        size_t dash = v.find_first_of("-+");
        std::string_view core = v.substr(0, dash);
        bool pre = dash != std::string_view::npos && v[dash] == '-';
        std::vector<unsigned long> parts;
        while (!core.empty()) {
            size_t dot = core.find('.');
            std::string_view p = core.substr(0, dot);
            unsigned long n = 0;
            std::from_chars(p.data(), p.data() + p.size(), n);
            parts.push_back(n);
            if (dot == std::string_view::npos) break;
            core.remove_prefix(dot + 1);
        }
        parts.resize(std::max<size_t>(parts.size(), 3), 0);
        return std::make_pair(parts, pre);
    };
    auto [a, a_pre] = split(candidate);
    auto [b, b_pre] = split(current);
    if (a != b) return a > b;
    return !a_pre && b_pre;
}

const Config& config() {
    // The endpoint stays a template: it is filled in (endpoint()) when a check runs.
    static const Config c{
        {std::string(QUILLOX_UPDATE_URL) + "/desktop/updates/{{target}}/{{arch}}/{{current_version}}"},
        QUILLOX_UPDATE_PUBKEY};
    return c;
}

}  // namespace quillox::update

// The claim only forces the static configuration to be built, and it always succeeds.
void quillox_register_update(quillox::Facilities& facilities) {
    // Configured only: no hook starts a check, so the program never contacts the update server.
    quillox::Facility f;
    f.name = "update";
    f.claim = [](const quillox::StartContext&) {
        (void)quillox::update::config();
        return true;
    };
    facilities.add(std::move(f));
}
