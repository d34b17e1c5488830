// Moving a deployment between SQLite and PostgreSQL (copy-store) and the online SQLite backup.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>

#include "harness.hpp"
#include "store/pg_copy.hpp"

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// Throws if v is not an object or if k is missing or not a string.
std::string str(const json::value& v, const char* k) { return std::string(v.as_object().at(k).as_string()); }

// Makes a fresh directory when constructed, and removes it with everything in it when destroyed.
struct TempDir {
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/quillox-copy-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Runs the service binary as a tool; returns its exit status and keeps its output.
int tool(const std::string& args, std::string* output = nullptr) {
  // The output goes to a file in a directory of its own. That directory is removed when tool
  // returns, after the file has been read.
  TempDir out;
  std::string log = out.path + "/out";
  // Runs through the shell with args pasted in as given, which is why callers quote paths with
  // shq. Both stdout and stderr go to the log.
  int rc = std::system((std::string(QX_SERVER_BIN) + " " + args + " >" + log + " 2>&1").c_str());
  if (output) {
    std::ifstream in(log);
    *output = std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Gives the process's exit code, or -1 if it did not exit normally, for example when a signal
  // ended it.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Wraps s in single quotes so the shell passes it as a single word.
std::string shq(const std::string& s) { return "'" + s + "'"; }

// A small deployment: two users, a vault, items (one trashed), a Send.
TestUser populate(Client& c) {
  auto u = register_user(c, "copy");
  register_user(c, "copy-other");
  auto v = c.post("/v1/vaults", json::object{{"nameCt", "vault"}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
  EXPECT_EQ(v.status, 200) << v.body;
  for (int i = 0; i < 5; ++i) {
    // Each content holds non-ASCII bytes plus quote and question-mark characters, which the copy
    // has to carry through unchanged.
    auto it = c.post("/v1/items", json::object{{"vaultId", str(v.json(), "id")}, {"category", "login"},
                                               {"contentCt", "item-" + std::to_string(i) + " \xc3\xa9'\"?"}},
                     u.accessToken);
    EXPECT_EQ(it.status, 200) << it.body;
    // The fifth item is deleted, so the deployment holds a trashed item. The later counts of 5
    // show that a full sync still lists it.
    if (i == 4) {
      EXPECT_EQ(c.del("/v1/items/" + str(it.json(), "id"), u.accessToken).status, 200);
    }
  }
  // No token is passed, so the Send is created without an account.
  auto s = c.post("/v1/sends", json::object{{"blob", R"({"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"})"},
                                            {"maxViews", 2}, {"expiresInSeconds", 600}, {"passphraseProtected", false}});
  EXPECT_EQ(s.status, 200) << s.body;
  return u;
}

std::size_t item_count(Client& c, const TestUser& u) {
  auto r = c.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", json::object{}}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  // Counts every item a full sync returns for u, including trashed ones.
  return r.json().as_object().at("items").as_array().size();
}

}  // namespace

TEST(CopyStore, SqliteToPostgresAndBackGivesIdenticalData) {
  // Skips when no PostgreSQL server is configured for tests.
  if (!test_database_url()) GTEST_SKIP() << "QUILLOX_TEST_DATABASE_URL not set";
  TempDir first, second;
  TestUser u;
  {
    ServerProcess srv({"--database", ""}, first.path);  // "" keeps this one on SQLite
    Client c(srv.port());
    // The ServerProcess's lifetime ends with this block, before its SQLite file is used as the
    // copy source.
    u = populate(c);
  }
  std::string sqlite_a = first.path + "/quillox.db";
  std::string pg = database_url(create_test_database());
  std::string out;
  // Exit status 0 means the copy completed. The tool's own verification message is checked next.
  ASSERT_EQ(tool("copy-store --from " + shq(sqlite_a) + " --to " + shq(pg), &out), 0) << out;
  EXPECT_NE(out.find("counts and checksums match"), std::string::npos) << out;

  // A target that already holds data is refused, and left as it was.
  EXPECT_EQ(tool("copy-store --from " + shq(sqlite_a) + " --to " + shq(pg), &out), 1) << out;
  // Exit status 1 with a "not empty" message. The PostgreSQL checksums taken below still match the
  // source, which shows the refused run changed nothing.
  EXPECT_NE(out.find("not empty"), std::string::npos) << out;

  std::string sqlite_b = second.path + "/quillox.db";
  // Second leg: the PostgreSQL copy goes into a new SQLite file, so sqlite_b has travelled SQLite
  // → PostgreSQL → SQLite.
  ASSERT_EQ(tool("copy-store --from " + shq(pg) + " --to " + shq(sqlite_b), &out), 0) << out;

  auto a = qx::store::store_checksums(sqlite_a);
  auto p = qx::store::store_checksums(pg);
  auto b = qx::store::store_checksums(sqlite_b);
  // Only a and b are compared in size. p is indexed with the same i, so all three lists must list
  // their tables in the same order.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].rows, p[i].rows) << a[i].table;
    EXPECT_EQ(a[i].checksum, p[i].checksum) << a[i].table;
    EXPECT_EQ(a[i].rows, b[i].rows) << a[i].table;
    EXPECT_EQ(a[i].checksum, b[i].checksum) << a[i].table;
  }

  // The copy serves: the same account signs in on PostgreSQL and on the copied-back SQLite.
  fs::copy_file(first.path + "/server.key", second.path + "/server.key");
  {
    // The PostgreSQL instance reuses the first data directory, which still holds the server.key
    // the account was created under.
    ServerProcess on_pg({"--database", pg}, first.path);
    Client c(on_pg.port());
    // 5 includes the trashed item.
    EXPECT_EQ(item_count(c, login(c, u.email, u.authKey)), 5u);
  }
  // second received the copy of server.key above, so the copied-back file is served with the
  // original key.
  ServerProcess back({"--database", ""}, second.path);
  Client c(back.port());
  EXPECT_EQ(item_count(c, login(c, u.email, u.authKey)), 5u);
}

// Copied while the service keeps creating vaults with an item in each: the copy is one moment
// of the source, so every copied item has its vault and the copy serves.
TEST(CopyStore, TakenWhileTheServiceWritesIsOneConsistentMoment) {
  if (!test_database_url()) GTEST_SKIP() << "QUILLOX_TEST_DATABASE_URL not set";
  TempDir live;
  ServerProcess srv({"--database", ""}, live.path);
  Client c(srv.port());
  auto u = register_user(c, "live-copy");
  std::atomic<bool> stop{false};
  std::atomic<int> pairs{0}, failed{0};
  // The writer creates a vault and then an item in it. A pair counts only when both succeed, and a
  // failed vault counts as failed without the item being tried.
  std::thread writer([&] {
    Client w(srv.port());
    while (!stop) {
      auto v = w.post("/v1/vaults", json::object{{"nameCt", "v"}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
      auto it = v.status == 200 ? w.post("/v1/items",
                                         json::object{{"vaultId", str(v.json(), "id")}, {"category", "login"},
                                                      {"contentCt", "x"}},
                                         u.accessToken)
                                : v;
      (it.status == 200 ? pairs : failed)++;
    }
  });
  while (pairs < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // before is read just before copy-store starts and after just after it returns, which brackets
  // the moment the copy can have captured.
  int before = pairs;
  std::string pg = database_url(create_test_database());
  std::string out;
  // The source is the SQLite file of the live instance, which is still being written to.
  int rc = tool("copy-store --from " + shq(live.path + "/quillox.db") + " --to " + shq(pg), &out);
  int after = pairs;
  // The writer stops only after the copy has returned, so it writes throughout the copy.
  stop = true;
  writer.join();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(failed, 0);

  fs::path copy_dir = live.path + "/on-pg";
  fs::create_directories(copy_dir);
  fs::copy_file(live.path + "/server.key", copy_dir / "server.key");
  ServerProcess on_pg({"--database", pg}, copy_dir.string());
  Client pc(on_pg.port());
  auto again = login(pc, u.email, u.authKey);
  auto r = pc.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", json::object{}}}, again.accessToken);
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = r.json();
  std::set<std::string> vaults;
  for (auto& v : body.as_object().at("vaults").as_array()) vaults.insert(str(v, "id"));
  const auto& items = body.as_object().at("items").as_array();
  // Every copied item must find its vault in the copy. This is what shows the copy reflects one
  // moment rather than tables read at different times.
  for (auto& it : items) EXPECT_TRUE(vaults.count(str(it, "vaultId"))) << serialize(it);
  EXPECT_GE(items.size(), static_cast<std::size_t>(before));
  // At least one item per pair acknowledged before the copy. At most one per pair acknowledged by
  // its end, plus one for a pair committed but not yet counted. For example, before = 10 and after
  // = 30 allows 10 to 31 items.
  EXPECT_LE(items.size(), static_cast<std::size_t>(after + 1));
}

TEST(CopyStore, BadArgumentsAreRefused) {
  std::string out;
  // Exit status 2 marks bad arguments: copy-store without --to, and backup with no options at all.
  EXPECT_EQ(tool("copy-store --from /nonexistent/dir/x.db", &out), 2) << out;
  EXPECT_EQ(tool("backup", &out), 2) << out;
  TempDir empty;
  // An empty data directory has nothing to back up. The result is status 1 and no backup file left
  // behind.
  EXPECT_EQ(tool("backup --data-dir " + shq(empty.path) + " --to " + shq(empty.path + "/b.db"), &out), 1) << out;
  EXPECT_FALSE(fs::exists(empty.path + "/b.db"));
}

TEST(Backup, TakenUnderWriteLoadRestoresToAWorkingService) {
  TempDir live, restored;
  ServerProcess srv({"--database", ""}, live.path);
  Client c(srv.port());
  auto u = register_user(c, "backup");
  auto v = c.post("/v1/vaults", json::object{{"nameCt", "vault"}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
  ASSERT_EQ(v.status, 200);
  std::string vault = str(v.json(), "id");

  std::atomic<bool> stop{false};
  std::atomic<int> acknowledged{0}, failed{0};
  // One writer keeps adding items to the same vault until stop, counting each answer.
  std::thread writer([&] {
    Client w(srv.port());
    while (!stop) {
      auto r = w.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", "x"}},
                      u.accessToken);
      (r.status == 200 ? acknowledged : failed)++;
    }
  });
  while (acknowledged < 20) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int before = acknowledged;
  std::string out;
  // The backup reads the live directory while the writer keeps going, and writes straight into the
  // restored directory.
  int rc = tool("backup --data-dir " + shq(live.path) + " --to " + shq(restored.path + "/quillox.db"), &out);
  int after = acknowledged;
  while (acknowledged < after + 20) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  writer.join();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(failed, 0);

  // The restored service gets the live instance's server.key, as in the copy tests.
  fs::copy_file(live.path + "/server.key", restored.path + "/server.key");
  ServerProcess back({"--database", ""}, restored.path);
  Client rc2(back.port());
  auto again = login(rc2, u.email, u.authKey);
  auto n = item_count(rc2, again);
  // Everything acknowledged before the backup started is in it; nothing after it finished.
  EXPECT_GE(n, static_cast<std::size_t>(before));
  // With 20 acknowledged before and 35 after, for example, the restore must hold between 20 and 36
  // items.
  EXPECT_LE(n, static_cast<std::size_t>(after + 1));
  // And it takes writes.
  auto w = rc2.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", "y"}},
                    again.accessToken);
  // The restored file must accept a new item, not only serve reads.
  EXPECT_EQ(w.status, 200) << w.body;
}
