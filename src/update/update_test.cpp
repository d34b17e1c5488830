// The update facility with keys and signatures made by the minisign tool itself.
#include "update/update.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace quillox::update;

namespace {

// Reads the whole file in binary mode, so signature and key text keep their exact bytes and line
// endings.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Copies the bytes into the vector that verify takes; the package's trailing NUL survives because
// the string_view carries its own length.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Standard base64 with padding, through libsodium. ENCODED_LEN also counts the terminating NUL
// that bin2base64 writes. For example, 3 input bytes give a 5-byte buffer: 4 characters and the
// NUL.
std::string b64(std::string_view s) {
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                      s.size(), sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL so the result compares and concatenates as plain text.
    out.resize(out.size() - 1);
    return out;
}

// Two key pairs and a package signed with the first, in both signature algorithms.
class Minisign : public ::testing::Test {
protected:
    // Runs once for every test of the fixture. The package mixes text, 3000 bytes of 0x7f and a
    // final zero byte, so the signed data is not plain text. Both key pairs are made without a
    // password (-W). Key a signs twice, by default (pre-hashed) and with -l (legacy), both times
    // with the same trusted comment that the forged-comment case edits. An ASSERT here only
    // returns from this function.
    static void SetUpTestSuite() {
        ASSERT_EQ(sodium_init() < 0, false);
        // g_mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/quillox-update-XXXXXX";
        dir_ = g_mkdtemp(tmpl);
        package_ = "Quillox 0.2.0 package\n" + std::string(3000, '\x7f') + std::string(1, '\0');
        std::ofstream(dir_ + "/pkg", std::ios::binary) << package_;
        // Pair b exists only to be the wrong key in the refusal and manifest tests.
        for (const char* k : {"a", "b"})
            sh("minisign -G -W -p " + dir_ + "/" + k + ".pub -s " + dir_ + "/" + k + ".key");
        sh("minisign -S -s " + dir_ + "/a.key -m " + dir_ + "/pkg -x " + dir_ +
           "/pkg.sig -t 'quillox 0.2.0'");
        sh("minisign -S -l -s " + dir_ + "/a.key -m " + dir_ + "/pkg -x " + dir_ +
           "/pkg.legacy.sig -t 'quillox 0.2.0'");
    }
    // The quotes keep the directory path one shell word.
    static void TearDownTestSuite() { sh("rm -rf '" + dir_ + "'"); }

    // Output goes to /dev/null. A non-zero exit status fails the running test and shows the
    // command; because ASSERT is inside a helper, it only returns from the helper.
    static void sh(const std::string& cmd) {
        ASSERT_EQ(std::system((cmd + " >/dev/null").c_str()), 0) << cmd;
    }
    static std::string file(const std::string& name) { return read_text(dir_ + "/" + name); }
    // The public key's base64 line alone.
    static std::string key_line(const char* k) {
        // A minisign public key file is a comment line followed by the base64 line; this takes the
        // second line without its newline.
        std::string text = file(std::string(k) + ".pub");
        std::string line = text.substr(text.find('\n') + 1);
        return line.substr(0, line.find('\n'));
    }

    // Static because SetUpTestSuite is static and every test of the fixture shares one set of
    // files.
    static std::string dir_;
    static std::string package_;
};
std::string Minisign::dir_;
std::string Minisign::package_;

}  // namespace

// The same package is checked in four spellings that update.h accepts, covering both algorithms.
// SCOPED_TRACE names a failing case, and verify's reason is printed only when it refuses.
TEST_F(Minisign, AcceptsTheToolsSignaturesInEverySpelling) {
    struct Case {
        const char* what;
        std::string signature, key;
    } cases[] = {
        {"pre-hashed, files as written", file("pkg.sig"), file("a.pub")},
        {"legacy, files as written", file("pkg.legacy.sig"), file("a.pub")},
        {"base64 of the signature file, key line", b64(file("pkg.sig")), key_line("a")},
        {"base64 of both files", b64(file("pkg.legacy.sig")), b64(file("a.pub"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_TRUE(verify(bytes(package_), c.signature, c.key, error)) << error;
    }
}

TEST_F(Minisign, RefusesWhatDoesNotVerify) {
    std::string altered = package_;
    // Byte 10 of the package is the '2' in "0.2.0"; flipping its low bit makes it '3', so the
    // content changes but the length does not.
    altered[10] ^= 1;
    std::string sig = file("pkg.sig");
    std::string forged_comment = sig;
    // Both comment texts are 13 characters long, so only the trusted comment's content differs.
    // The signature line is untouched, so the refusal has to come from the check on the trusted
    // comment.
    forged_comment.replace(forged_comment.find("quillox 0.2.0"), 13, "quillox 9.9.9");
    std::string other_algorithm = sig;
    {
        // Same key id and signature, algorithm bytes changed to something unknown.
        size_t start = sig.find('\n') + 1;
        // The buffer is as long as the base64 text, which is more than the decoded size. len
        // receives the decoded byte count, and only that many bytes are re-encoded below.
        std::string line = sig.substr(start, sig.find('\n', start) - start);
        std::vector<unsigned char> raw(line.size());
        size_t len = 0;
        sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        raw[1] = 'X';
        other_algorithm.replace(start, line.size(),
                                b64(std::string(raw.begin(), raw.begin() + len)));
    }
    // Each refusal is matched against its exact reason text, so rewording a message in verify
    // means changing it here as well. The last case passes the build's configured key, which this
    // test expects not to parse as a minisign public key.
    struct Case {
        const char* what;
        std::string data, signature, key, reason;
    } cases[] = {
        {"another key", package_, sig, file("b.pub"), "the signature was made with another key"},
        {"altered package", altered, sig, file("a.pub"), "the signature does not match the file"},
        {"altered package, legacy", altered, file("pkg.legacy.sig"), file("a.pub"),
         "the signature does not match the file"},
        {"altered trusted comment", package_, forged_comment, file("a.pub"),
         "the signature's trusted comment was altered"},
        {"unknown algorithm", package_, other_algorithm, file("a.pub"),
         "the signature uses an unknown algorithm"},
        {"not a signature", package_, "hello", file("a.pub"),
         "the signature is not a minisign signature"},
        {"empty signature", package_, "", file("a.pub"), "the signature is not a minisign signature"},
        {"the build's placeholder key", package_, sig, config().public_key,
         "the configured update key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh error string for each case, so a reason left by an earlier case cannot satisfy
        // the check.
        std::string error;
        EXPECT_FALSE(verify(bytes(c.data), c.signature, c.key, error));
        EXPECT_EQ(error, c.reason);
    }
}

// Follows the whole path. The linux-x86_64 entry carries the base64 of the signature file and the
// darwin entry's "x" must be ignored. The leading "v" of "v0.2.0" is dropped from the stored
// version, which then compares newer than 0.1.0. The signature taken from the manifest verifies
// with key a and not with key b.
TEST_F(Minisign, ManifestToVerifiedPackage) {
    const Target linux_x64{"linux", "x86_64", "0.1.0"};
    std::string sig = b64(file("pkg.sig"));
    std::string manifest = R"({"version":"v0.2.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",)"
                           R"("platforms":{"darwin-aarch64":{"url":"https://u/mac","signature":"x"},)"
                           R"("linux-x86_64":{"url":"https://u/linux.tar.gz","signature":")" +
                           sig + R"("}}})";
    std::string error;
    auto m = read_manifest(manifest, linux_x64, error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->version, "0.2.0");
    EXPECT_EQ(m->notes, "Fixes");
    EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(m->url, "https://u/linux.tar.gz");
    EXPECT_TRUE(is_newer(m->version, linux_x64.version));
    EXPECT_TRUE(verify(bytes(package_), m->signature, file("a.pub"), error)) << error;
    EXPECT_FALSE(verify(bytes(package_), m->signature, file("b.pub"), error));
}

// An empty expected error marks a case that must succeed. A platforms entry wins over top-level
// url and signature, an empty signature counts as not set, and every body that is not a JSON
// object, the empty one included, gets the same reason.
TEST(Manifest, ReadsBothFormsAndRefusesIncompleteOnes) {
    const Target t{"linux", "x86_64", "0.1.0"};
    struct Case {
        const char* what;
        std::string body;
        std::string url, error;
    } cases[] = {
        {"direct", R"({"version":"0.2.0","url":"https://u/p","signature":"s"})", "https://u/p", ""},
        {"platforms", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u/l","signature":"s"}}})",
         "https://u/l", ""},
        {"platforms win over direct fields",
         R"({"version":"0.2.0","url":"https://u/top","signature":"s","platforms":{"linux-x86_64":{"url":"https://u/l","signature":"s"}}})",
         "https://u/l", ""},
        {"no signature", R"({"version":"0.2.0","url":"https://u/p"})", "",
         "the `signature` field was not set on the updater response"},
        {"empty signature", R"({"version":"0.2.0","url":"https://u/p","signature":""})", "",
         "the `signature` field was not set on the updater response"},
        {"no url", R"({"version":"0.2.0","signature":"s"})", "",
         "the `url` field was not set on the updater response"},
        {"no url under platforms", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "", "the `url` field was not set on the updater response"},
        {"no signature under platforms", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u/l"}}})",
         "", "the `signature` field was not set on the updater response"},
        {"no entry for this platform", R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "", "the updater response has no entry for the platform linux-x86_64"},
        {"no version", R"({"url":"https://u/p","signature":"s"})", "",
         "the `version` field was not set on the updater response"},
        {"not JSON", "<html>502 Bad Gateway</html>", "", "the updater response is not a JSON object"},
        {"JSON but not an object", R"(["0.2.0"])", "", "the updater response is not a JSON object"},
        {"empty body", "", "", "the updater response is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto m = read_manifest(c.body, t, error);
        if (c.error.empty()) {
            ASSERT_TRUE(m) << error;
            EXPECT_EQ(m->url, c.url);
            EXPECT_EQ(m->version, "0.2.0");
        } else {
            EXPECT_FALSE(m);
            EXPECT_EQ(error, c.error);
        }
    }
}

// Placeholders match only exactly, in plain spelling or %7B/%7b spelling. Unknown names, single
// braces and inner spaces stay as written, and a repeated placeholder is replaced each time it
// appears.
TEST(Endpoint, SubstitutesPlainAndPercentEncodedPlaceholders) {
    const Target t{"linux", "x86_64", "0.1.0"};
    struct Case {
        const char* tmpl;
        const char* want;
    } cases[] = {
        {"https://up.example/desktop/updates/{{target}}/{{arch}}/{{current_version}}",
         "https://up.example/desktop/updates/linux/x86_64/0.1.0"},
        {"https://up.example/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v=%7B%7Bcurrent_version%7D%7D",
         "https://up.example/u/linux/x86_64?v=0.1.0"},
        {"{{target}}-{{target}}", "linux-linux"},
        {"{{unknown}}/{target}/{{ arch }}", "{{unknown}}/{target}/{{ arch }}"},
        {"no placeholders", "no placeholders"},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint(c.tmpl, t), c.want) << c.tmpl;
    // Values are put in URL-safe.
    EXPECT_EQ(endpoint("/{{current_version}}", {"linux", "x86_64", "1.0 beta/2"}), "/1.0%20beta%2F2");
}

// Checks the build: exactly one endpoint ending in the templated path, OS linux and version 0.1.0.
// Only a non-empty arch is required, because the arch depends on the machine running the test.
TEST(Endpoint, BuildConfiguration) {
    ASSERT_EQ(config().endpoints.size(), 1u);
    EXPECT_TRUE(config().endpoints[0].ends_with(
        "/desktop/updates/{{target}}/{{arch}}/{{current_version}}"));
    Target t = current_target();
    EXPECT_EQ(t.os, "linux");
    EXPECT_EQ(t.version, "0.1.0");
    EXPECT_FALSE(t.arch.empty());
}

// "0.10.0" beats "0.9.9", so parts compare as numbers and not as text. "1.0" beats "0.9.9" despite
// having fewer parts. A leading "v" is accepted, a release beats its own pre-release, and equal
// versions are not newer.
TEST(Version, Ordering) {
    struct Case {
        const char *a, *b;
        bool newer;
    } cases[] = {
        {"0.2.0", "0.1.0", true},  {"0.1.0", "0.1.0", false}, {"0.1.0", "0.2.0", false},
        {"0.10.0", "0.9.9", true}, {"1.0", "0.9.9", true},    {"v0.1.1", "0.1.0", true},
        {"0.1.0", "0.1.0-beta", true}, {"0.1.0-beta", "0.1.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}
