// Faults: an instance killed under write load loses nothing it acknowledged; a database
// restart under load answers 503 during the outage and full service afterwards, without
// restarting the instance.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "harness.hpp"

using namespace qxtest;

namespace {

// Throws if v is not an object or if k is missing or not a string.
std::string str(const json::value& v, const char* k) { return std::string(v.as_object().at(k).as_string()); }

// Returns the ids of all items a full sync gives. On a non-200 answer it records a failure and
// returns an empty set, so every later lookup in it fails as well.
std::set<std::string> synced_items(Client& c, const TestUser& u) {
  auto r = c.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", json::object{}}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  std::set<std::string> out;
  if (r.status != 200) return out;
  auto body = r.json();
  for (auto& v : body.as_object().at("items").as_array()) out.insert(str(v, "id"));
  return out;
}

// Writers creating items as fast as they can; remembers what was acknowledged.
struct Load {
  // Each thread captures port, u and vault by value. Only stop, mu and the shared records are
  // reached through this.
  Load(int port, const TestUser& u, std::string vault, int writers = 4) {
    for (int i = 0; i < writers; ++i)
      threads.emplace_back([this, port, u, vault] {
        Client c(port);
        while (!stop) {
          HttpResponse r;
          try {
            // An exception means no answer came back. The thread waits 5 ms and retries, recording
            // nothing.
            r = c.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", "x"}},
                       u.accessToken);
          } catch (const std::exception&) {
            // The instance is gone (killed): nothing was acknowledged.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
          }
          // mu guards acked, statuses, unavailable and last_error, which the writers and the test
          // thread all share.
          std::lock_guard lock(mu);
          if (r.status == 200) {
            acked.insert(str(r.json(), "id"));
          } else {
            statuses.insert(r.status);
            // unavailable counts 503 answers, and last_error keeps the error code of the latest
            // one.
            if (r.status == 503) unavailable++, last_error = r.error();
          }
        }
      });
  }
  // The destructor stops and joins the threads, so leaving scope never leaves writers running.
  ~Load() { finish(); }
  // Can be called more than once: after the first join, joinable() is false, so a later call, or
  // the destructor, joins nothing.
  void finish() {
    stop = true;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  // Takes mu. The test reads acked directly only after finish has joined every writer.
  std::size_t count() {
    std::lock_guard lock(mu);
    return acked.size();
  }
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::set<std::string> acked;
  std::multiset<int> statuses;  // everything but 200
  int unavailable = 0;
  std::string last_error;
  std::vector<std::thread> threads;
};

// Polls every 20 ms for up to 60 s and returns in either case, so callers check the condition
// again themselves.
void wait_for(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string make_vault(Client& c, const TestUser& u) {
  auto r = c.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return str(r.json(), "id");
}

}  // namespace

// Runs on whichever store the environment selects (SQLite without it).
TEST(Faults, KilledInstanceKeepsEveryAcknowledgedWrite) {
  signal(SIGPIPE, SIG_IGN);  // writes to the killed instance's sockets must fail, not end the test
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "kill");
  auto vault = make_vault(c, u);
  std::set<std::string> acked;
  {
    // The load's connections fail once the process is gone; those writes were not acknowledged.
    Load load(srv.port(), u, vault);
    wait_for([&] { return load.count() >= 40; });
    // SIGKILL gives the process no chance to flush or shut down, so everything already in acked
    // must be durable on disk.
    srv.stop(SIGKILL);
    load.finish();
    // Copied after finish, when no writer touches the set any more.
    acked = load.acked;
  }
  ASSERT_GE(acked.size(), 40u);
  srv.restart();
  Client after(srv.port());
  auto present = synced_items(after, u);
  // Only one direction is checked: every acknowledged id must be present. Writes that failed in
  // flight may or may not be there.
  for (const auto& id : acked) EXPECT_TRUE(present.count(id)) << "lost acknowledged item " << id;
}

TEST(Faults, DatabaseRestartAnswers503ThenRecoversWithoutRestartingTheInstance) {
  const char* script = std::getenv("QUILLOX_TEST_PG_CLUSTER_SCRIPT");
  if (!script) GTEST_SKIP() << "QUILLOX_TEST_PG_CLUSTER_SCRIPT not set";
  // A cluster of its own: the outage must not reach suites running alongside.
  char tmpl[] = "/tmp/quillox-pg-fault-XXXXXX";
  // mkdtemp replaces XXXXXX in the writable template, giving this test its own cluster directory.
  std::string dir = mkdtemp(tmpl);
  std::string sh = std::string(script) + " ";
  // Cleanup stops the cluster however the test ends, including after a failed ASSERT.
  struct Cleanup {
    std::string cmd;
    ~Cleanup() { (void)std::system(cmd.c_str()); }
  } cleanup{sh + "stop " + dir + " >/dev/null 2>&1"};
  ASSERT_EQ(std::system((sh + "start " + dir + " >/dev/null").c_str()), 0);
  // Connects as the postgres user over the Unix socket inside the private directory.
  std::string url = "postgresql:///postgres?host=" + dir + "/sock&user=postgres";

  ServerProcess srv({"--database", url});
  Client c(srv.port());
  auto u = register_user(c, "outage");
  auto vault = make_vault(c, u);
  Load load(srv.port(), u, vault);
  wait_for([&] { return load.count() >= 20; });

  ASSERT_EQ(std::system((sh + "down " + dir).c_str()), 0);
  Client during(srv.port());
  auto r = during.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", json::object{}}}, u.accessToken);
  // During the outage a request with a valid session answers 503 with error "unavailable", and
  // health answers 503 as well.
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(r.error(), "unavailable");
  EXPECT_EQ(during.get("/v1/health").status, 503);
  // Keeps the outage up for at least half a second, so the writers run into it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(std::system((sh + "up " + dir).c_str()), 0);

  // at_restart is counted once the database is back. Twenty more acknowledged writes then show
  // that writing resumed on the same instance.
  std::size_t at_restart = load.count();
  wait_for([&] { return load.count() >= at_restart + 20; });
  load.finish();
  EXPECT_GE(load.count(), at_restart + 20) << "writes did not resume";
  EXPECT_GT(load.unavailable, 0);
  // statuses holds every non-200 answer from the whole run, before, during and after the outage,
  // and each one must be 503.
  for (int s : load.statuses) EXPECT_EQ(s, 503) << "unexpected status during the outage";
  EXPECT_EQ(load.last_error, "unavailable");

  Client after(srv.port());
  EXPECT_EQ(after.get("/v1/health").status, 200);
  auto present = synced_items(after, u);
  for (const auto& id : load.acked) EXPECT_TRUE(present.count(id)) << "lost acknowledged item " << id;
}
