// The service address the desktop app reads at start: which setting wins, and which texts are
// refused rather than half-used.
#include "lib/service_address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quillox;

namespace {

// Build-time fallback passed as the third argument of resolve_service_address; when neither the
// environment nor any file gives a setting, the result carries this URL with source "build
// setting".
constexpr const char* kBuild = "http://127.0.0.1:8787";

// Each test gets a directory named after the process id, made in SetUp and removed with all its
// contents in TearDown, so one test's files never reach the next.
class ConfigFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quillox-address-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes text to a file in the test directory and returns its path, the same string the
    // resolver reports as source when that file wins.
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    // A path that is never created, standing for a setting file that does not exist.
    std::string missing() const { return (dir_ / "absent").string(); }
    fs::path dir_;
};

}  // namespace

// Accepted texts come back without surrounding whitespace or trailing slashes, with the scheme
// lowercased and the host's case kept; a path, query, user info, empty or out-of-range port, space
// or missing scheme refuses the whole text.
TEST(ServiceAddress, AcceptsOriginsAndRefusesAnythingMore) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: refused
    } cases[] = {
        {"https://vault.example.org", "https://vault.example.org"},
        {"  https://vault.example.org//\n", "https://vault.example.org"},
        {"HTTPS://Vault.example.org:8443", "https://Vault.example.org:8443"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://[::1]:8787", "http://[::1]:8787"},
        {"http://[::1]", "http://[::1]"},
        {"vault.example.org", nullptr},
        {"ftp://vault.example.org", nullptr},
        {"https://", nullptr},
        {"https://vault.example.org/api", nullptr},
        {"https://vault.example.org?x=1", nullptr},
        {"https://user:pw@vault.example.org", nullptr},
        {"https://vault.example.org:", nullptr},
        {"https://vault.example.org:0", nullptr},
        {"https://vault.example.org:65536", nullptr},
        {"https://vault.example.org:80a", nullptr},
        {"https://vault example.org", nullptr},
        {"", nullptr},
    };
    // url and error exclude each other: an accepted text gives an empty error, a refused one an
    // empty url and a non-empty error; streaming c.text names the failing case.
    for (const auto& c : cases) {
        std::string error;
        std::string url = normalise_service_url(c.text, error);
        if (c.url) {
            EXPECT_EQ(url, c.url) << c.text;
            EXPECT_EQ(error, "") << c.text;
        } else {
            EXPECT_EQ(url, "") << c.text;
            EXPECT_NE(error, "") << c.text;
        }
    }
}

// Order is environment, then files in list order, then the build setting; a null or empty
// environment value counts as unset, and a file with only comments and blank lines counts as
// absent, like a missing one.
TEST_F(ConfigFiles, TheFirstSettingThatExistsWins) {
    std::string user = file("user", "# the team's service\n\nhttps://user.example\n");
    std::string system = file("system", "https://system.example\n");
    std::string empty = file("empty", "# nothing set here\n\n");

    struct Case {
        const char* env;
        std::vector<std::string> files;
        const char* url;
        std::string source;
    } cases[] = {
        {"https://env.example/", {user, system}, "https://env.example", kServiceUrlEnv},
        {"", {user, system}, "https://user.example", user},
        {nullptr, {missing(), system}, "https://system.example", system},
        {nullptr, {empty, system}, "https://system.example", system},
        {nullptr, {missing(), empty}, kBuild, "build setting"},
        {nullptr, {}, kBuild, "build setting"},
    };
    for (const auto& c : cases) {
        ServiceAddress a = resolve_service_address(c.env, c.files, kBuild);
        EXPECT_EQ(a.error, "") << c.url;
        EXPECT_EQ(a.url, c.url);
        EXPECT_EQ(a.source, c.source) << c.url;
    }
}

// A broken setting names where it came from and is not passed over for the next one: the user
// meant it, and the next one would quietly send their sign-in elsewhere.
TEST_F(ConfigFiles, ABrokenSettingIsAnErrorNamingItsSource) {
    std::string broken = file("broken", "vault.example.org/quillox\n");
    std::string system = file("system", "https://system.example\n");

    // The valid system file after the broken one is not used, so url stays empty.
    ServiceAddress from_file = resolve_service_address(nullptr, {broken, system}, kBuild);
    EXPECT_EQ(from_file.url, "");
    EXPECT_NE(from_file.error.find(broken), std::string::npos) << from_file.error;
    EXPECT_NE(from_file.error.find("vault.example.org/quillox"), std::string::npos)
        << from_file.error;

    ServiceAddress from_env = resolve_service_address("https://a.example/x", {system}, kBuild);
    EXPECT_EQ(from_env.url, "");
    EXPECT_NE(from_env.error.find(kServiceUrlEnv), std::string::npos) << from_env.error;
}
