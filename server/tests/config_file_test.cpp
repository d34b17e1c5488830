// The configuration file a packaged service is started with: its settings take effect as the
// same options would, options after it override it, and a file with any fault stops the start
// with the reason instead of serving half-configured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.hpp"

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/quillox-config-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name, const std::string& text) const {
    std::ofstream(path / name) << text;
    return (path / name).string();
  }
  fs::path path;
};

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the service with these arguments; a start that does not fail is cut off after a few
// seconds (timeout's 124), so a file that should have been refused cannot hang the suite.
Outcome run_server(const std::string& args) {
  std::string cmd = std::string("timeout 5 ") + QX_SERVER_BIN + " " + args + " 2>&1";
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) o.output += buf;
  int rc = pclose(p);
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return o;
}

}  // namespace

TEST(ConfigFile, SettingsTakeEffectAndLaterOptionsOverrideThem) {
  TempDir dir;
  fs::create_directories(dir.path / "web");
  dir.file("web/index.html", "<!doctype html><title>configured</title>");
  std::string conf = dir.file("quillox-server.conf",
                              "# written by the administrator\n"
                              "\n"
                              "  web-root = " + (dir.path / "web").string() + "\n"
                              "cors-origin = https://first.example.test\n"
                              "cors-origin=https://second.example.test   \n"
                              "listen = 127.0.0.1:1\n");
  // The harness's own --listen comes first; the file's is overridden by the one after it.
  ServerProcess srv({"--config", conf, "--listen", "127.0.0.1:0"});
  Client c(srv.port());
  auto page = c.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("configured"), std::string::npos) << page.body;
  for (const char* origin : {"https://first.example.test", "https://second.example.test"}) {
    auto r = c.request("GET", "/v1/health", std::nullopt, {{"Origin", origin}});
    EXPECT_EQ(r.header("access-control-allow-origin"), origin);
  }
}

TEST(ConfigFile, AFaultyFileStopsTheStartWithTheReason) {
  TempDir dir;
  struct Case {
    const char* text;  // nullptr: the file does not exist
    const char* says;
  } cases[] = {
      {nullptr, "cannot read the configuration file"},
      {"listen 127.0.0.1:8787\n", ":1: expected NAME = VALUE, found \"listen 127.0.0.1:8787\""},
      {"# ok\nlisten = 127.0.0.1:8787\nlissten = 127.0.0.1:8788\n", "unknown setting lissten"},
      {"listen = 127.0.0.1:99999\n", "invalid port in --listen"},
      {"listen = 127.0.0.1:0\nsession-idle = soon\n", "at line 2"},
      {"--listen = 127.0.0.1:0\n", "expected NAME = VALUE"},
      {"config = /etc/other.conf\n", "unknown setting config"},
      {"smtp-allow-plaintext = yes\n", "smtp-allow-plaintext is true or false"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = (dir.path / ("case" + std::to_string(n++) + ".conf")).string();
    if (c.text) std::ofstream(path) << c.text;
    Outcome o = run_server("--listen 127.0.0.1:0 --data-dir " + (dir.path / "data").string() +
                           " --config " + path);
    EXPECT_EQ(o.status, 2) << (c.text ? c.text : "missing") << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(path), std::string::npos) << "names the file: " << o.output;
    EXPECT_EQ(o.output.find("listening"), std::string::npos) << o.output;
  }
}
