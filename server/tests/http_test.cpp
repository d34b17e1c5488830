// The HTTP front: CORS, body limits, message framing, static pages, graceful stop, crash
// durability and the privacy of the data directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "harness.hpp"

using namespace qxtest;

TEST(Http, CorsAllowsTheDesktopOriginAndConfiguredOnesOnly) {
  ServerProcess srv({"--cors-origin", "https://app.example.test"});
  Client c(srv.port());
  struct Case {
    std::string origin;
    bool allowed;
  };
  for (const auto& tc : std::vector<Case>{{"quillox://localhost", true},
                                          {"https://app.example.test", true},
                                          {"https://evil.example.test", false}}) {
    auto pre = c.request("OPTIONS", "/v1/items/abc", std::nullopt,
                         {{"Origin", tc.origin},
                          {"Access-Control-Request-Method", "PUT"},
                          {"Access-Control-Request-Headers", "authorization, content-type, if-match"}});
    EXPECT_EQ(pre.status, 204) << tc.origin;
    EXPECT_EQ(pre.header("access-control-allow-origin"), tc.allowed ? tc.origin : "") << tc.origin;
    auto allowed_headers = pre.header("access-control-allow-headers");
    for (const char* h : {"authorization", "content-type", "if-match"})
      EXPECT_NE(allowed_headers.find(h), std::string::npos) << h;
    auto get = c.request("GET", "/v1/health", std::nullopt, {{"Origin", tc.origin}});
    EXPECT_EQ(get.header("access-control-allow-origin"), tc.allowed ? tc.origin : "") << tc.origin;
  }
  // Errors carry the CORS headers too, so the page can read them.
  auto err = c.request("GET", "/v1/account", std::nullopt, {{"Origin", "quillox://localhost"}});
  EXPECT_EQ(err.status, 401);
  EXPECT_EQ(err.header("access-control-allow-origin"), "quillox://localhost");
}

TEST(Http, OversizedBodiesAnswer413AndUnknownMethods405) {
  ServerProcess srv;
  Client c(srv.port());
  auto big = c.request("POST", "/v1/auth/prelogin", std::string(2 * 1024 * 1024, 'x'),
                       {{"Content-Type", "application/json"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.error(), "payload_too_large");
  auto wrong = c.request("DELETE", "/v1/health");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.error(), "method_not_allowed");
  // The connection is reopened transparently; the server still answers.
  EXPECT_EQ(c.get("/v1/health").status, 200);
}

namespace {

// The status of every answer in a raw byte stream, in order.
std::vector<int> statuses(const std::string& stream) {
  std::vector<int> out;
  for (auto pos = stream.find("HTTP/1.1 "); pos != std::string::npos;
       pos = stream.find("HTTP/1.1 ", pos + 1))
    out.push_back(std::stoi(stream.substr(pos + 9, 3)));
  return out;
}

}  // namespace

// Where a body ends must be beyond doubt. When it is not, the request is refused and the
// connection closed: reading on would take the body's bytes for a request of their own, which a
// proxy in front would not have seen as one (request smuggling).
TEST(Http, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  ServerProcess srv;
  struct Case {
    std::string name, headers, body;
  };
  const std::string smuggled = "GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunk = "5\r\n{\"a\":\r\n0\r\n\r\n";
  for (const auto& tc : std::vector<Case>{
           {"unknown coding", "Transfer-Encoding: gzip\r\n", smuggled},
           {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", smuggled},
           {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunk + smuggled},
           {"two coding fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
            chunk + smuggled},
           {"unknown coding and a length",
            "Transfer-Encoding: identity\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n",
            smuggled + smuggled},
           {"length then chunked", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
            chunk + smuggled},
           {"chunked then length", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
            chunk + smuggled},
           {"conflicting lengths", "Content-Length: 2\r\nContent-Length: 3\r\n", "{}" + smuggled},
           {"a list of lengths", "Content-Length: 2, 3\r\n", "{}" + smuggled},
           {"a malformed length", "Content-Length: 2x\r\n", "{}" + smuggled},
       }) {
    RawConnection conn(srv.port());
    conn.send("POST /v1/auth/prelogin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
              tc.headers + "\r\n" + tc.body);
    auto got = conn.read_until_closed(10000);
    EXPECT_EQ(statuses(got), std::vector<int>{400}) << tc.name << ":\n" << got;
    EXPECT_NE(got.find("\"error\":\"bad_request\""), std::string::npos) << tc.name;
    EXPECT_TRUE(conn.closed_within(0)) << tc.name;
  }
  // Plain chunked bodies and lengths still work, and keep the connection for what follows.
  const std::string prelogin = R"({"email":"someone@example.test"})";
  std::ostringstream chunked;
  chunked << std::hex << prelogin.size() << "\r\n" << prelogin << "\r\n0\r\n\r\n";
  RawConnection conn(srv.port());
  conn.send("POST /v1/auth/prelogin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: Chunked\r\n\r\n" + chunked.str() +
            "POST /v1/auth/prelogin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: " + std::to_string(prelogin.size()) + "\r\n\r\n" + prelogin +
            "GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto got = conn.read_until_closed(10000);
  EXPECT_EQ(statuses(got), (std::vector<int>{200, 200, 200})) << got;
}

TEST(Http, ServesTheWebUiWithAPolicyAndNothingOutsideIt) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quillox-web-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::create_directories(root / "assets");
  for (auto name : {"index", "join", "reset", "send", "s"}) std::ofstream(root / (std::string(name) + ".html")) << "<!doctype html>" << name;
  std::ofstream(root / "assets" / "app-1.js") << "console.log(1)";
  std::ofstream(root / "assets" / "style.css") << "body{}";
  std::ofstream(root.parent_path() / (root.filename().string() + "-secret.txt")) << "secret";
  {
    ServerProcess srv({"--web-root", root.string()});
    Client c(srv.port());
    struct Case {
      std::string path, body_end, type;
    };
    for (const auto& tc : std::vector<Case>{{"/", "index", "text/html"},
                                            {"/signup", "index", "text/html"},
                                            {"/signup/", "index", "text/html"},
                                            {"/join", "join", "text/html"},
                                            {"/reset", "reset", "text/html"},
                                            {"/send", "send", "text/html"},
                                            {"/s/AbC_123", "s", "text/html"},
                                            {"/s/AbC_123/", "s", "text/html"},
                                            {"/assets/app-1.js", "console.log(1)", "text/javascript"},
                                            {"/assets/style.css", "body{}", "text/css"}}) {
      auto r = c.get(tc.path);
      ASSERT_EQ(r.status, 200) << tc.path;
      EXPECT_TRUE(r.body.size() >= tc.body_end.size() &&
                  r.body.compare(r.body.size() - tc.body_end.size(), tc.body_end.size(), tc.body_end) == 0)
          << tc.path << ": " << r.body;
      EXPECT_EQ(r.header("content-type").rfind(tc.type, 0), 0u) << tc.path;
      bool html = tc.type == "text/html";
      EXPECT_EQ(!r.header("content-security-policy").empty(), html) << tc.path;
    }
    auto csp = c.get("/").header("content-security-policy");
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(csp.find("'sha256-"), std::string::npos) << "a page without inline scripts gets no hash";

    // An inline start-up script runs through its own hash; external scripts add none.
    std::ofstream(root / "theme.html") << "<!doctype html><script>abc</script>"
                                       << "<script type=\"module\" src=\"/assets/app-1.js\"></script>";
    auto themed = c.get("/theme.html").header("content-security-policy");
    EXPECT_NE(themed.find("script-src 'self' 'wasm-unsafe-eval' "
                          "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=';"),
              std::string::npos)
        << themed;
    EXPECT_EQ(themed.find("'sha256-", themed.find("'sha256-") + 1), std::string::npos) << themed;
    for (const auto& bad : {"/../" + root.filename().string() + "-secret.txt", std::string("/%2e%2e/etc/passwd"),
                            std::string("/assets/../../etc/passwd"), std::string("/nope.html"), std::string("/.hidden")}) {
      auto r = c.get(bad);
      EXPECT_EQ(r.status, 404) << bad;
    }
    // A browser asking for a page that is not there gets the built 404 page; the API, and
    // clients that do not ask for HTML, keep the JSON error they can read.
    std::ofstream(root / "404.html") << "<!doctype html>no such page";
    struct NotFound {
      std::string path, accept;
      bool page;
    };
    for (const auto& tc : std::vector<NotFound>{
             {"/no/such/page", "text/html,application/xhtml+xml,*/*;q=0.8", true},
             {"/%2e%2e/etc/passwd", "text/html", true},
             {"/nope.html", "*/*", false},
             {"/assets/gone.js", "", false},
             {"/v1/no-such-endpoint", "text/html,*/*;q=0.8", false}}) {
      Headers headers;
      if (!tc.accept.empty()) headers.emplace_back("Accept", tc.accept);
      auto r = c.request("GET", tc.path, std::nullopt, headers);
      EXPECT_EQ(r.status, 404) << tc.path;
      if (tc.page) {
        EXPECT_NE(r.body.find("no such page"), std::string::npos) << tc.path << ": " << r.body;
        EXPECT_EQ(r.header("content-type").rfind("text/html", 0), 0u) << tc.path;
        EXPECT_NE(r.header("content-security-policy"), "") << tc.path;
      } else {
        EXPECT_EQ(r.error(), "not_found") << tc.path << ": " << r.body;
      }
    }
    // The API is still the API.
    EXPECT_EQ(c.get("/v1/health").status, 200);
  }
  fs::remove_all(root);
  fs::remove(root.parent_path() / (root.filename().string() + "-secret.txt"));
}

TEST(Http, StopsCleanlyOnSigterm) {
  ServerProcess srv;
  Client c(srv.port());
  ASSERT_EQ(c.get("/v1/health").status, 200);
  EXPECT_EQ(srv.stop(SIGTERM), 0);
}

// Writes from several clients while the process is killed without warning: every change the
// service acknowledged must be there after a restart.
TEST(Durability, KillNineLosesNothingAcknowledged) {
  ServerProcess srv;
  Client setup(srv.port());
  auto u = register_user(setup, "crash");
  auto vr = setup.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}}, u.accessToken);
  std::string vault(vr.json().as_object().at("id").as_string());

  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      Client c(srv.port());
      for (int i = 0; !stop; ++i) {
        try {
          auto r = c.post("/v1/items", json::object{{"vaultId", vault}, {"contentCt", "w" + std::to_string(t) + "-" + std::to_string(i)}}, u.accessToken);
          if (r.status != 200) continue;
          std::lock_guard lock(mu);
          acknowledged.emplace_back(r.json().as_object().at("id").as_string());
        } catch (const std::exception&) {
          return;  // the server is gone
        }
      }
    });
  }
  while (true) {
    {
      std::lock_guard lock(mu);
      if (acknowledged.size() >= 40) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  srv.stop(SIGKILL);
  stop = true;
  for (auto& w : writers) w.join();

  srv.restart();
  Client c(srv.port());
  auto session = login(c, u.email, u.authKey);
  auto listed = c.get("/v1/items?vaultId=" + vault, session.accessToken);
  ASSERT_EQ(listed.status, 200);
  std::set<std::string> present;
  auto listed_body = listed.json();
  for (auto& it : listed_body.as_object().at("items").as_array()) present.emplace(it.as_object().at("id").as_string());
  for (const auto& id : acknowledged) EXPECT_TRUE(present.count(id)) << id;
  // The revision matches the number of changes that made it (vault + items).
  auto s = c.post("/v1/sync", json::object{{"since", 0}}, session.accessToken);
  EXPECT_EQ(s.json().as_object().at("revision").as_int64(), static_cast<std::int64_t>(present.size()) + 1);
}

// The service key and the database survive a restart: decoy parameters for unknown addresses
// stay the same, so a restart does not reveal which addresses have accounts.
TEST(Durability, RestartKeepsDecoysSessionsAndData) {
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "restart");
  auto decoy = c.post("/v1/auth/prelogin", json::object{{"email", "nobody@example.test"}}).body;
  auto known = c.post("/v1/auth/prelogin", json::object{{"email", u.email}}).body;
  srv.restart();
  Client c2(srv.port());
  EXPECT_EQ(c2.post("/v1/auth/prelogin", json::object{{"email", "nobody@example.test"}}).body, decoy);
  EXPECT_EQ(c2.post("/v1/auth/prelogin", json::object{{"email", u.email}}).body, known);
  EXPECT_EQ(c2.get("/v1/account", u.accessToken).status, 200);
}

namespace {

// Everything under `dir` (itself included) whose permissions reach beyond its owner, or that
// is not where the service keeps it private: "path mode" per line.
std::string not_private(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::string out;
  auto check = [&](const fs::path& p) {
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0) return;
    mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if ((st.st_mode & 07777) != want) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
      out += p.string() + " " + mode + "\n";
    }
  };
  check(dir);
  for (auto& e : fs::recursive_directory_iterator(dir)) check(e.path());
  return out;
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.insert(std::filesystem::relative(e.path(), dir).string());
  return out;
}

}  // namespace

// The data directory holds the database, the service key and mail with live links: no other
// local user may read any of it, whatever the umask the service was started with, and a
// directory an older version left readable is made private at start.
TEST(DataDir, OnlyTheServicesUserCanReadIt) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quillox-private-XXXXXX";
  fs::path base = mkdtemp(tmpl);
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::path data = base / "data";
  mode_t old_umask = umask(022);
  {
    ServerProcess srv({}, data.string());
    Client c(srv.port());
    register_user(c, "private");
    json::object send{{"blob", R"({"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"})"},
                      {"maxViews", 2},
                      {"expiresInSeconds", 3600},
                      {"passphraseProtected", false},
                      {"notifyEmail", "owner@example.test"}};
    auto created = c.post("/v1/sends", send);
    ASSERT_EQ(created.status, 200) << created.body;
    std::string id(created.json().as_object().at("id").as_string());
    ASSERT_EQ(c.post("/v1/sends/" + id + "/view", json::object{}).status, 200);
    ASSERT_EQ(srv.outbox().size(), 1u);

    auto names = names_in(data);
    for (const char* name : {"server.key", "outbox"}) EXPECT_TRUE(names.count(name)) << name;
    if (!test_database_url()) {
      for (const char* name : {"quillox.db", "quillox.db-wal", "quillox.db-shm"})
        EXPECT_TRUE(names.count(name)) << name;
    }
    EXPECT_EQ(not_private(data), "");

    // As an older version left it: everything readable by all.
    srv.stop();
    for (auto& e : fs::recursive_directory_iterator(data))
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(data, fs::perms(0755));
    ASSERT_NE(not_private(data), "");
    srv.restart();
    EXPECT_EQ(not_private(data), "");
    Client c2(srv.port());
    EXPECT_EQ(c2.get("/v1/health").status, 200);
  }
  umask(old_umask);
  fs::remove_all(base);
}
