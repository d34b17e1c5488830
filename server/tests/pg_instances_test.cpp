// Two service instances on one PostgreSQL database: what one writes the other sees at once,
// conflicting writes through both are decided once, and Send view limits hold across both.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "harness.hpp"

using namespace qxtest;

namespace {

// Throws if v is not an object or if k is missing or not a string.
std::string str(const json::value& v, const char* k) { return std::string(v.as_object().at(k).as_string()); }
// Throws if the value is missing or not stored as a signed 64-bit integer.
std::int64_t num(const json::value& v, const char* k) { return v.as_object().at(k).as_int64(); }

// Two instances sharing one database and the service key (every instance of a deployment
// needs the same server.key); each has its own data directory otherwise.
class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, but TearDown still runs. That is why TearDown
    // checks for empty names before cleaning up.
    if (!test_database_url()) GTEST_SKIP() << "QUILLOX_TEST_DATABASE_URL not set";
    db_ = create_test_database();
    // Instance a gets its data directory from ServerProcess. Its server.key is copied into b's own
    // directory before b starts.
    a_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", database_url(db_)});
    char tmpl[] = "/tmp/quillox-srv-test-XXXXXX";
    dir_b_ = mkdtemp(tmpl);
    std::filesystem::copy_file(std::filesystem::path(a_->data_dir()) / "server.key",
                               std::filesystem::path(dir_b_) / "server.key");
    b_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", database_url(db_)}, dir_b_);
  }
  void TearDown() override {
    // b goes before a, and both go before the database they share is dropped.
    b_.reset();
    a_.reset();
    if (!dir_b_.empty()) std::filesystem::remove_all(dir_b_);
    if (!db_.empty()) drop_test_database(db_);
  }
  std::string db_, dir_b_;
  std::unique_ptr<ServerProcess> a_, b_;
};

std::string make_vault(Client& c, const TestUser& u) {
  auto r = c.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return str(r.json(), "id");
}

// A since of 0 gives everything, and a later revision gives only the changes made after it.
json::value sync(Client& c, const TestUser& u, std::int64_t since) {
  auto r = c.post("/v1/sync", json::object{{"since", since}, {"orgCursors", json::object{}}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

}  // namespace

TEST_F(TwoInstances, ChangeThroughOneIsInTheOthersSyncAtOnce) {
  Client ca(a_->port()), cb(b_->port());
  auto u = register_user(ca, "two");
  // The session made on one instance is valid on the other.
  auto base = sync(cb, u, 0);
  // since is the revision b reports now, so the next sync through b brings only later changes.
  std::int64_t since = num(base, "revision");
  auto vault = make_vault(ca, u);
  auto item = ca.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", "c1"}},
                      u.accessToken);
  ASSERT_EQ(item.status, 200) << item.body;
  auto delta = sync(cb, u, since);
  EXPECT_GT(num(delta, "revision"), since);
  // The check looks for the item id anywhere in the serialized delta from b.
  EXPECT_NE(serialize(delta).find(str(item.json(), "id")), std::string::npos) << serialize(delta);

  // And back: an update through the second shows up in the first.
  auto put = cb.put("/v1/items/" + str(item.json(), "id"), json::object{{"contentCt", "c2"}}, u.accessToken,
                    {{"If-Match", "1"}});
  // If-Match 1 is the version the item got at creation. The update must succeed through b even
  // though a created the item.
  ASSERT_EQ(put.status, 200) << put.body;
  // Syncs a from the revision b last reported, so c2 has to come from the change made through b.
  auto back = sync(ca, u, num(delta, "revision"));
  EXPECT_NE(serialize(back).find("\"c2\""), std::string::npos) << serialize(back);

  // Signing out through one ends the session on both.
  ASSERT_EQ(ca.post("/v1/auth/logout", json::object{}, u.accessToken).status / 100, 2);
  // b answers 401 right after the logout through a.
  EXPECT_EQ(cb.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", json::object{}}}, u.accessToken).status, 401);
}

TEST_F(TwoInstances, ConcurrentConflictingUpdatesGiveOneSuccessAndOneConflict) {
  Client setup(a_->port());
  auto u = register_user(setup, "race");
  auto vault = make_vault(setup, u);
  // Ten rounds, each on a fresh item at version 1, give the race several chances to go wrong.
  for (int round = 0; round < 10; ++round) {
    auto item = setup.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", "c"}},
                           u.accessToken);
    ASSERT_EQ(item.status, 200);
    std::string id = str(item.json(), "id");
    std::atomic<int> ok{0}, conflict{0}, other{0};
    // go holds both writers in a spin until both threads exist, so their PUTs go out as close
    // together as possible.
    std::atomic<bool> go{false};
    auto writer = [&](int port, const std::string& content) {
      Client c(port);
      while (!go) std::this_thread::yield();
      // Both send If-Match 1. Whichever commits first takes the item to version 2, and the other
      // one's version no longer matches.
      auto r = c.put("/v1/items/" + id, json::object{{"contentCt", content}}, u.accessToken, {{"If-Match", "1"}});
      (r.status == 200 ? ok : r.status == 409 ? conflict : other)++;
    };
    std::thread t1(writer, a_->port(), "from-a"), t2(writer, b_->port(), "from-b");
    go = true;
    t1.join();
    t2.join();
    EXPECT_EQ(ok, 1) << "round " << round;
    EXPECT_EQ(conflict, 1) << "round " << round;
    EXPECT_EQ(other, 0) << "round " << round;
    auto now = setup.get("/v1/items/" + id, u.accessToken);
    ASSERT_EQ(now.status, 200) << now.body;
    // Version 2, not 3: exactly one of the two writes was applied.
    EXPECT_EQ(num(now.json(), "version"), 2);
  }
}

TEST_F(TwoInstances, SendViewsAcrossBothNeverExceedMaxViews) {
  Client ca(a_->port());
  auto created = ca.post("/v1/sends",
                         json::object{{"blob", R"({"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"})"},
                                      {"maxViews", 3},
                                      {"expiresInSeconds", 600},
                                      {"passphraseProtected", false}});
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id = str(created.json(), "id");
  std::atomic<int> shown{0}, gone{0}, other{0};
  std::vector<std::thread> viewers;
  // Eight viewers alternate between instances: odd i goes to b and even i to a, four each.
  for (int i = 0; i < 8; ++i)
    viewers.emplace_back([&, i] {
      Client c(i % 2 ? b_->port() : a_->port());
      auto r = c.post("/v1/sends/" + id + "/view", json::object{});
      (r.status == 200 ? shown : r.status == 410 ? gone : other)++;
    });
  for (auto& t : viewers) t.join();
  // Three views are granted in total and the other five get 410, however the requests split
  // between the instances.
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(gone, 5);
  EXPECT_EQ(other, 0);
}

// A guesser spreading its attempts over the instances gets no more than through one.
TEST_F(TwoInstances, FailedSignInsCountTogetherAcrossInstances) {
  Client ca(a_->port()), cb(b_->port());
  auto u = register_user(ca, "guess");
  // Each attempt uses a fresh random auth key, so every try fails.
  auto attempt = [&](Client& c) {
    return c.post("/v1/auth/login", json::object{{"email", u.email}, {"authKey", random_auth_key()}}).status;
  };
  // Ten failures in all, five through each instance.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(attempt(ca), 401);
    ASSERT_EQ(attempt(cb), 401);
  }
  EXPECT_EQ(attempt(ca), 429);
  // After five failures on each instance, the next attempt on a is refused with 429. b then
  // refuses even the correct auth key with 429.
  EXPECT_EQ(cb.post("/v1/auth/login", json::object{{"email", u.email}, {"authKey", u.authKey}}).status, 429);
}

// Writers on both instances to the same accounts at once, each instance committing its own
// groups: revisions still come from the database, so every account's successful writes get
// distinct revisions with no gap, and both instances hold and sync exactly the same items.
TEST_F(TwoInstances, GroupedWritesThroughBothKeepRevisionsUniqueAndGapless) {
  // Four accounts with two threads each, one per instance, each thread creating 25 items: 50 items
  // per account.
  constexpr int kAccounts = 4, kPerThread = 25;
  Client setup(a_->port());
  struct Account {
    TestUser user;
    std::string vault;
    std::int64_t base = 0;
    std::mutex mu;
    std::vector<std::int64_t> revisions;
    std::set<std::string> created;
    int refused = 0;
  };
  // Account holds a mutex and so cannot be moved. The vector is sized once here and never grown.
  std::vector<Account> accounts(kAccounts);
  for (auto& acc : accounts) {
    acc.user = register_user(setup, "both");
    acc.vault = make_vault(setup, acc.user);
    // base is the account's revision after setup, before any concurrent write.
    acc.base = num(sync(setup, acc.user, 0), "revision");
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kAccounts; ++t) {
    threads.emplace_back([&, t] {
      // Threads 2k and 2k+1 share account k. Even t goes to a, odd t to b.
      auto& acc = accounts[t / 2];
      Client c(t % 2 ? b_->port() : a_->port());
      for (int i = 0; i < kPerThread; ++i) {
        auto r = c.post("/v1/items",
                        json::object{{"vaultId", acc.vault}, {"category", "login"}, {"contentCt", "c"}},
                        acc.user.accessToken);
        std::lock_guard lock(acc.mu);
        if (r.status != 200) {
          ++acc.refused;
          continue;
        }
        acc.revisions.push_back(num(r.json(), "revision"));
        acc.created.insert(str(r.json(), "id"));
      }
    });
  }
  for (auto& th : threads) th.join();

  Client ca(a_->port()), cb(b_->port());
  for (auto& acc : accounts) {
    EXPECT_EQ(acc.refused, 0);
    std::sort(acc.revisions.begin(), acc.revisions.end());
    std::vector<std::int64_t> expected;
    // With base 7, for example, the sorted revisions must be exactly 8 through 57: no repeat and
    // no gap.
    for (int i = 1; i <= 2 * kPerThread; ++i) expected.push_back(acc.base + i);
    EXPECT_EQ(acc.revisions, expected);
    for (Client* c : {&ca, &cb}) {
      auto all = sync(*c, acc.user, acc.base);
      // Both instances report the last of those 50 revisions as the latest.
      EXPECT_EQ(num(all, "revision"), acc.base + 2 * kPerThread);
      std::set<std::string> ids;
      // The .second of insert fails the check if sync lists an item twice.
      for (auto& v : all.as_object().at("items").as_array()) EXPECT_TRUE(ids.insert(str(v, "id")).second);
      EXPECT_EQ(ids, acc.created);
    }
  }
}
