// Writes committed in groups: each write keeps the answer it would have had alone, a failing
// one is undone alone, a store failure fails its whole group, and nothing answered with success
// is lost when the service is killed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "harness.hpp"
#include "http/types.hpp"
#include "store/sqlite_store.hpp"
#include "store/store.hpp"

using namespace qxtest;
using namespace std::chrono_literals;
using qx::store::Tx;

namespace {

std::string str(const json::value& v, const char* k) { return std::string(v.as_object().at(k).as_string()); }
std::int64_t num(const json::value& v, const char* k) { return v.as_object().at(k).as_int64(); }

std::string make_vault(Client& c, const TestUser& u) {
  auto r = c.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return str(r.json(), "id");
}

json::value sync(Client& c, const TestUser& u, std::int64_t since) {
  auto r = c.post("/v1/sync", json::object{{"since", since}, {"orgCursors", json::object{}}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

std::map<std::string, std::string> items_of(Client& c, const TestUser& u) {
  auto r = c.get("/v1/items", u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  std::map<std::string, std::string> out;
  auto body = r.json();
  for (auto& v : body.as_object().at("items").as_array()) out[str(v, "id")] = str(v, "contentCt");
  return out;
}

// ---- The store's grouping, driven directly --------------------------------------------------

// A store opened beside a running service (its own SQLite file or PostgreSQL database), with a
// table of its own to write to.
class GroupedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = srv_.open_store();
    store_->write([](Tx& tx) { tx.exec("CREATE TABLE group_probe (k TEXT PRIMARY KEY, v BIGINT NOT NULL)"); });
  }

  void put(Tx& tx, const std::string& key, std::int64_t v = 1) {
    tx.exec("INSERT INTO group_probe (k, v) VALUES (?, ?)", {key, v});
  }

  std::set<std::string> keys() {
    std::set<std::string> out;
    store_->read([&](Tx& tx) {
      tx.each("SELECT k FROM group_probe", {}, [&](const qx::store::Row& r) { out.insert(r.text(0)); });
      return 0;
    });
    return out;
  }

  // Runs `writes` concurrently while a first write holds the store, so that they queue up and
  // run as one group behind it. Returns what each write threw ("" when it succeeded) and how
  // many threads ran them (one when they were grouped).
  struct Outcome {
    std::vector<std::string> errors;
    std::size_t threads = 0;
  };
  Outcome run_grouped(const std::vector<std::function<void(Tx&)>>& writes,
                      const std::string& first_key = "first") {
    std::atomic<bool> holding{false};
    std::atomic<std::size_t> queued{0};
    std::thread first([&] {
      store_->write([&](Tx& tx) {
        put(tx, first_key);
        holding = true;
        // Long enough for every other write to queue behind this one on a busy machine.
        auto until = std::chrono::steady_clock::now() + 5s;
        while (queued < writes.size() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(200ms);
      });
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    Outcome out;
    out.errors.resize(writes.size());
    std::mutex mu;
    std::set<std::thread::id> ran_on;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      threads.emplace_back([&, i] {
        queued++;
        try {
          store_->write([&](Tx& tx) {
            {
              std::lock_guard lock(mu);
              ran_on.insert(std::this_thread::get_id());
            }
            writes[i](tx);
          });
        } catch (const qx::http::ApiError& e) {
          out.errors[i] = std::to_string(e.status);
        } catch (const qx::store::UniqueViolation&) {
          out.errors[i] = "unique";
        } catch (const std::exception&) {
          out.errors[i] = "other";
        }
      });
    }
    for (auto& t : threads) t.join();
    first.join();
    out.threads = ran_on.size();
    return out;
  }

  ServerProcess srv_;
  std::unique_ptr<qx::store::Store> store_;
};

TEST_F(GroupedStore, AFailingWriteIsUndoneAloneAndItsNeighboursCommit) {
  struct Case {
    const char* name;
    std::function<void(Tx&)> write;
    std::string error;  // "" for success
  };
  std::vector<Case> cases = {
      {"plain insert", [&](Tx& tx) { put(tx, "a"); }, ""},
      {"fails its own rule after writing",
       [&](Tx& tx) {
         put(tx, "b");
         throw qx::http::ApiError(409, "version_conflict", "Version conflict");
       },
       "409"},
      {"duplicate key after writing",
       [&](Tx& tx) {
         put(tx, "c");
         put(tx, "c");
       },
       "unique"},
      {"keeps what it committed before failing",
       [&](Tx& tx) {
         put(tx, "d");
         tx.commit();
         put(tx, "d-after");
         throw qx::http::ApiError(429, "rate_limited", "Too many");
       },
       "429"},
      {"a write started inside a write joins it",
       [&](Tx& tx) {
         put(tx, "e");
         store_->write([&](Tx& inner) { put(inner, "e-inner"); });
       },
       ""},
      {"unexpected failure", [&](Tx& tx) {
         put(tx, "f");
         throw std::runtime_error("boom");
       },
       "other"},
      {"statement the database refuses", [&](Tx& tx) {
         put(tx, "g");
         tx.exec("INSERT INTO group_probe (k, v) VALUES (?, NULL)", {std::string("g-null")});
       },
       "other"},
      {"plain insert after the failures", [&](Tx& tx) { put(tx, "h"); }, ""},
  };
  std::vector<std::function<void(Tx&)>> writes;
  for (auto& c : cases) writes.push_back(c.write);
  auto out = run_grouped(writes);
  EXPECT_EQ(out.threads, 1u) << "the writes did not run as one group";
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out.errors[i], cases[i].error) << cases[i].name;
  EXPECT_EQ(keys(), (std::set<std::string>{"first", "a", "d", "e", "e-inner", "h"}));

  // The group's transaction is still sound for the next one.
  store_->write([&](Tx& tx) { put(tx, "later"); });
  EXPECT_TRUE(keys().count("later"));
}

// A write that catches its own statement's failure and goes on: SQLite keeps the rest of the
// transaction, PostgreSQL has given up on it and would answer the commit with a rollback. Either
// way a write answered with success must be stored, alone or in a group.
TEST_F(GroupedStore, AWriteAnsweredWithSuccessIsStored) {
  auto swallows = [&](const std::string& key) {
    return [this, key](Tx& tx) {
      put(tx, key);
      try {
        put(tx, key);
      } catch (const qx::store::UniqueViolation&) {
      }
    };
  };
  const bool pg = store_->backend() == qx::store::Backend::postgresql;

  std::string alone;
  try {
    store_->write(swallows("alone"));
  } catch (const qx::http::ApiError& e) {
    alone = std::to_string(e.status);
  }
  EXPECT_EQ(alone, pg ? "503" : "");
  EXPECT_EQ(keys().count("alone"), pg ? 0u : 1u);

  auto out = run_grouped({[&](Tx& tx) { put(tx, "before"); }, swallows("grouped"),
                          [&](Tx& tx) { put(tx, "after"); }});
  EXPECT_EQ(out.threads, 1u) << "the writes did not run as one group";
  auto stored = keys();
  const std::vector<std::string> names = {"before", "grouped", "after"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The failed statement spoils the transaction on PostgreSQL: the group fails as one.
    EXPECT_EQ(out.errors[i], pg ? "503" : "") << names[i];
    EXPECT_EQ(stored.count(names[i]), out.errors[i].empty() ? 1u : 0u) << names[i];
  }
  store_->write([&](Tx& tx) { put(tx, "later"); });
  EXPECT_TRUE(keys().count("later"));
}

// A savepoint command that fails (the database refusing it, as it would a lost transaction)
// fails the statement it travelled with as the store's fault, and its write stores nothing.
TEST_F(GroupedStore, AFailingDeferredCommandFailsItsWriteAsTheStores) {
  std::string error;
  try {
    store_->write([&](Tx& tx) {
      tx.defer("RELEASE SAVEPOINT never_made");
      put(tx, "x");
    });
  } catch (const qx::http::ApiError& e) {
    error = std::to_string(e.status);
  } catch (const std::exception&) {
    error = "other";  // SQLite runs it at once: the database's own refusal
  }
  EXPECT_EQ(error, store_->backend() == qx::store::Backend::postgresql ? "503" : "other");
  EXPECT_EQ(keys().count("x"), 0u);
  store_->write([&](Tx& tx) { put(tx, "later"); });
  EXPECT_TRUE(keys().count("later"));
}

// However a write or its group ends in an error, the connections go back to the pool outside
// any transaction: every later write and read on the same store succeeds, and the store holds
// exactly the writes that were answered with success. A deferred command that fails last is
// the case where the commit itself travels behind the failure and never runs.
TEST_F(GroupedStore, EveryFailureLeavesThePoolFitForTheNextWrites) {
  const bool pg = store_->backend() == qx::store::Backend::postgresql;
  constexpr const char* kBad = "RELEASE SAVEPOINT never_made";
  struct Case {
    const char* name;
    std::function<void(Tx&, const std::string&)> write;  // writes its key, then fails somehow
    std::string sqlite_error, pg_error;                   // as the write's own answer
    bool spoils_pg_transaction;  // PostgreSQL gives up on the whole transaction: its group fails
  };
  const std::vector<Case> cases = {
      {"deferred command fails before a statement",
       [&](Tx& tx, const std::string& k) {
         tx.defer(kBad);
         put(tx, k);
       },
       "other", "503", true},
      {"deferred command fails last, before the commit",
       [&](Tx& tx, const std::string& k) {
         put(tx, k);
         tx.defer(kBad);
       },
       "other", "503", true},
      {"failed statement caught by the write",
       [&](Tx& tx, const std::string& k) {
         put(tx, k);
         try {
           put(tx, k);
         } catch (const qx::store::UniqueViolation&) {
         }
       },
       "", "503", true},
      {"failed statement",
       [&](Tx& tx, const std::string& k) {
         put(tx, k);
         put(tx, k);
       },
       "unique", "unique", false},
      {"exception between statements",
       [&](Tx& tx, const std::string& k) {
         put(tx, k);
         throw std::runtime_error("boom");
       },
       "other", "other", false},
  };

  std::set<std::string> acknowledged;
  auto attempt = [&](const std::function<void()>& fn) -> std::string {
    try {
      fn();
      return "";
    } catch (const qx::http::ApiError& e) {
      return std::to_string(e.status);
    } catch (const qx::store::UniqueViolation&) {
      return "unique";
    } catch (const std::exception&) {
      return "other";
    }
  };
  // Writes and reads one after another (each takes the connection the last one gave back),
  // then several at once (reaching the other pooled connections too): all must succeed.
  auto pool_is_sound = [&](const std::string& tag) {
    for (int i = 0; i < 3; ++i) {
      const std::string key = tag + "/seq-" + std::to_string(i);
      EXPECT_EQ(attempt([&] { store_->write([&](Tx& tx) { put(tx, key); }); }), "") << key;
      acknowledged.insert(key);
      EXPECT_EQ(attempt([&] {
                  auto row = store_->read_one("SELECT k FROM group_probe WHERE k = ?", {key});
                  EXPECT_TRUE(row) << key;
                }),
                "")
          << key;
      EXPECT_EQ(attempt([&] { EXPECT_TRUE(keys().count(key)); }), "") << key;
    }
    std::vector<std::string> errors(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < errors.size(); ++i)
      threads.emplace_back([&, i] {
        const std::string key = tag + "/par-" + std::to_string(i);
        errors[i] = attempt([&] {
          store_->write([&](Tx& tx) { put(tx, key); });
          if (!store_->read_one("SELECT k FROM group_probe WHERE k = ?", {key}))
            throw std::runtime_error("not read back");
          keys();
        });
      });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i], "") << tag << " par-" << i;
      acknowledged.insert(tag + "/par-" + std::to_string(i));
    }
  };

  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    const std::string own = pg ? c.pg_error : c.sqlite_error;
    SCOPED_TRACE(c.name);

    const std::string alone = "alone-" + std::to_string(n);
    EXPECT_EQ(attempt([&] { store_->write([&](Tx& tx) { c.write(tx, alone); }); }), own);
    if (own.empty()) acknowledged.insert(alone);
    pool_is_sound(alone);

    const std::string tag = "group-" + std::to_string(n);
    const std::vector<std::string> keys_in_group = {tag + "/before", tag + "/failing", tag + "/after"};
    auto out = run_grouped({[&](Tx& tx) { put(tx, keys_in_group[0]); },
                            [&](Tx& tx) { c.write(tx, keys_in_group[1]); },
                            [&](Tx& tx) { put(tx, keys_in_group[2]); }},
                           tag + "/first");
    EXPECT_EQ(out.threads, 1u) << "the writes did not run as one group";
    acknowledged.insert(tag + "/first");
    const bool group_fails = pg && c.spoils_pg_transaction;
    const std::vector<std::string> expected = {group_fails ? "503" : "", own, group_fails ? "503" : ""};
    EXPECT_EQ(out.errors, expected);
    for (std::size_t i = 0; i < keys_in_group.size(); ++i)
      if (out.errors[i].empty()) acknowledged.insert(keys_in_group[i]);
    pool_is_sound(tag);
  }
  EXPECT_EQ(keys(), acknowledged);
}

TEST_F(GroupedStore, AFullDiskFailsTheWholeGroupWith503) {
  if (store_->backend() != qx::store::Backend::sqlite) GTEST_SKIP() << "a page limit is SQLite's";
  // A size limit on the store's writing connection stands in for a full disk: growing the file
  // beyond it fails as a full disk does.
  std::int64_t pages = store_->read([](Tx& tx) { return tx.query_one("PRAGMA page_count")->i64(0); });
  store_->write([&](Tx& tx) { tx.query("PRAGMA max_page_count = " + std::to_string(pages + 8)); });
  std::string big(1 << 20, 'x');
  auto out = run_grouped({
      [&](Tx& tx) { put(tx, "small-1"); },
      [&](Tx& tx) { tx.exec("INSERT INTO group_probe (k, v) VALUES (?, 1)", {big}); },
      [&](Tx& tx) { put(tx, "small-2"); },
  });
  EXPECT_EQ(out.threads, 1u) << "the writes did not run as one group";
  EXPECT_EQ(out.errors, (std::vector<std::string>{"503", "503", "503"}));
  EXPECT_EQ(keys(), (std::set<std::string>{"first"}));

  // Once there is room again, writes go through.
  store_->write([&](Tx& tx) { tx.query("PRAGMA max_page_count = 1073741823"); });
  store_->write([&](Tx& tx) { put(tx, "after"); });
  EXPECT_TRUE(keys().count("after"));
}

// ---- Over HTTP ---------------------------------------------------------------------------------

// Many accounts writing at once, each through its own keep-alive connection, with writes that
// must fail mixed in: every answer is the one the write would have had alone, the store holds
// exactly the successful writes, and each account's revisions advance by exactly one per
// successful write, each change showing up once in its sync.
TEST(GroupedWrites, ConcurrentWritersGetTheAnswersTheyWouldHaveHadAlone) {
  ServerProcess srv;
  constexpr int kWriters = 8, kRounds = 12;
  Client setup(srv.port());
  auto outsider = register_user(setup, "outsider");
  auto foreign_vault = make_vault(setup, outsider);
  auto outsider_rev = num(sync(setup, outsider, 0), "revision");

  struct Writer {
    TestUser user;
    std::string vault, item;
    std::set<std::string> created;
    std::string last_content = "seed";
    std::int64_t version = 1;
    std::vector<std::string> failures;
  };
  std::vector<Writer> writers(kWriters);
  for (auto& w : writers) {
    w.user = register_user(setup, "writer");
    w.vault = make_vault(setup, w.user);
    auto r = setup.post("/v1/items", json::object{{"vaultId", w.vault}, {"category", "login"}, {"contentCt", "seed"}},
                        w.user.accessToken);
    ASSERT_EQ(r.status, 200) << r.body;
    w.item = str(r.json(), "id");
  }

  auto work = [&](Writer& w) {
    Client c(srv.port());
    auto fail = [&](const std::string& what) { w.failures.push_back(what); };
    std::int64_t cursor = num(sync(c, w.user, 0), "revision");
    for (int round = 0; round < kRounds; ++round) {
      const std::string tag = std::to_string(round);
      // Each step: the request, the status it must get, and whether it changes the account.
      struct Step {
        const char* name;
        std::function<HttpResponse()> send;
        int status;
      };
      std::vector<Step> steps = {
          {"create",
           [&] {
             return c.post("/v1/items", json::object{{"vaultId", w.vault}, {"category", "login"}, {"contentCt", "n" + tag}},
                           w.user.accessToken);
           },
           200},
          {"stale If-Match",
           [&] {
             return c.put("/v1/items/" + w.item, json::object{{"contentCt", "stale" + tag}}, w.user.accessToken,
                          {{"If-Match", std::to_string(w.version - 1)}});
           },
           409},
          {"someone else's vault",
           [&] {
             return c.post("/v1/items", json::object{{"vaultId", foreign_vault}, {"category", "login"}, {"contentCt", "x"}},
                           w.user.accessToken);
           },
           404},
          {"malformed body",
           [&] {
             return c.request("POST", "/v1/items", std::string("{\"vaultId\":"),
                              {{"Authorization", "Bearer " + w.user.accessToken}, {"Content-Type", "application/json"}});
           },
           400},
          {"update",
           [&] {
             return c.put("/v1/items/" + w.item, json::object{{"contentCt", "u" + tag}}, w.user.accessToken,
                          {{"If-Match", std::to_string(w.version)}});
           },
           200},
      };
      for (auto& step : steps) {
        auto r = step.send();
        if (r.status != step.status) {
          fail(std::string(step.name) + ": " + std::to_string(r.status) + " " + r.body);
          continue;
        }
        auto delta = sync(c, w.user, cursor);
        std::int64_t rev = num(delta, "revision");
        auto& items = delta.as_object().at("items").as_array();
        if (r.status != 200) {
          // A refused write leaves nothing behind: no revision, no change to sync.
          if (rev != cursor || !items.empty()) fail(std::string(step.name) + " changed the account");
          continue;
        }
        auto answer = r.json();
        if (num(answer, "revision") != cursor + 1 || rev != cursor + 1)
          fail(std::string(step.name) + ": revision " + std::to_string(num(answer, "revision")) + " after " +
               std::to_string(cursor));
        if (items.size() != 1 || str(items[0], "id") != str(answer, "id") ||
            num(items[0], "version") != num(answer, "version"))
          fail(std::string(step.name) + ": sync delta " + serialize(delta));
        cursor = rev;
        if (std::string(step.name) == "create") {
          w.created.insert(str(answer, "id"));
        } else {
          w.version = num(answer, "version");
          w.last_content = "u" + tag;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (auto& w : writers) threads.emplace_back(work, std::ref(w));
  for (auto& t : threads) t.join();

  for (auto& w : writers) {
    EXPECT_TRUE(w.failures.empty()) << w.failures.size() << " wrong answers, first: " << w.failures.front();
    auto held = items_of(setup, w.user);
    std::set<std::string> expected = w.created;
    expected.insert(w.item);
    std::set<std::string> got;
    for (auto& [id, _] : held) got.insert(id);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(held[w.item], w.last_content);
    EXPECT_EQ(w.version, 1 + kRounds);
    EXPECT_EQ(w.created.size(), static_cast<std::size_t>(kRounds));
  }
  // Nobody's refused writes reached the outsider's vault.
  EXPECT_TRUE(items_of(setup, outsider).empty());
  EXPECT_EQ(num(sync(setup, outsider, 0), "revision"), outsider_rev);
}

// Clients that send a complete write and hang up before its answer, in the middle of others'
// writes: their writes still apply (the request was whole) and nobody else's is undone.
TEST(GroupedWrites, ClientsLeavingBeforeTheirAnswerDoNotUndoTheirNeighbours) {
  ServerProcess srv;
  Client setup(srv.port());
  auto u = register_user(setup, "leaver");
  auto vault = make_vault(setup, u);
  constexpr int kThreads = 8, kEach = 10;
  std::mutex mu;
  std::set<std::string> acked, abandoned;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client c(srv.port());
      for (int i = 0; i < kEach; ++i) {
        std::string content = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (t % 2) {
          std::string body = "{\"vaultId\":\"" + vault + "\",\"category\":\"login\",\"contentCt\":\"" + content + "\"}";
          RawConnection raw(srv.port());
          raw.send("POST /v1/items HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + u.accessToken +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
          std::lock_guard lock(mu);
          abandoned.insert(content);
          continue;  // hangs up here, before the answer
        }
        auto r = c.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", content}},
                        u.accessToken);
        std::lock_guard lock(mu);
        EXPECT_EQ(r.status, 200) << r.body;
        if (r.status == 200) acked.insert(content);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The abandoned writes finish on their own; wait for them, bounded.
  std::set<std::string> held;
  for (int tries = 0; tries < 100; ++tries) {
    held.clear();
    for (auto& [_, content] : items_of(setup, u)) held.insert(content);
    if (held.size() >= acked.size() + abandoned.size()) break;
    std::this_thread::sleep_for(50ms);
  }
  std::set<std::string> expected = acked;
  expected.insert(abandoned.begin(), abandoned.end());
  EXPECT_EQ(acked.size(), static_cast<std::size_t>(kThreads / 2 * kEach));
  EXPECT_EQ(held, expected);
}

// kill -9 in the middle of a burst of grouped writes: every write answered with success is
// there after a restart, with the content it was written with.
TEST(GroupedWrites, KillDuringABurstLosesNothingAnswered) {
  ServerProcess srv;
  constexpr int kWriters = 8, kMaxPerWriter = 400;
  struct Writer {
    TestUser user;
    std::string vault;
    std::map<std::string, std::string> acked;  // id → content
  };
  std::vector<Writer> writers(kWriters);
  {
    Client setup(srv.port());
    for (auto& w : writers) {
      w.user = register_user(setup, "burst");
      w.vault = make_vault(setup, w.user);
    }
  }
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (auto& w : writers) {
    threads.emplace_back([&srv, &w, &total] {
      Client c(srv.port());
      for (int i = 0; i < kMaxPerWriter; ++i) {
        std::string content = "burst-" + std::to_string(i);
        HttpResponse r;
        try {
          r = c.post("/v1/items", json::object{{"vaultId", w.vault}, {"category", "login"}, {"contentCt", content}},
                     w.user.accessToken);
        } catch (const std::exception&) {
          return;  // the service is gone
        }
        if (r.status != 200) return;
        w.acked[str(r.json(), "id")] = content;
        ++total;
      }
    });
  }
  auto until = std::chrono::steady_clock::now() + 30s;
  while (total < 200 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  srv.stop(SIGKILL);
  for (auto& t : threads) t.join();
  ASSERT_GE(total.load(), 200);

  srv.restart();
  Client c(srv.port());
  for (auto& w : writers) {
    auto held = items_of(c, w.user);
    for (auto& [id, content] : w.acked) {
      auto it = held.find(id);
      ASSERT_NE(it, held.end()) << "an acknowledged item is missing after kill -9";
      EXPECT_EQ(it->second, content);
    }
  }
}

// SQLite's log must be copied back into the database and reused while writes keep coming, or it
// grows with every write (a copy running beside a busy writer never catches up with it) and
// every read gets slower.
TEST(SqliteLog, StaysBoundedWhileWritesGoOn) {
  if (std::getenv("QUILLOX_TEST_DATABASE_URL")) GTEST_SKIP() << "SQLite's own; its run covers it";
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("quillox-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path db = dir / "log.db";
  const std::string blob(48 * 1024, 'x');
  constexpr int kWrites = 800;  // about 38 MB through the log
  std::uintmax_t largest = 0;
  {
    auto store = qx::store::open_sqlite(db.string());
    store->write([](Tx& tx) { tx.exec("CREATE TABLE log_probe (n BIGINT PRIMARY KEY, v TEXT NOT NULL)"); });
    for (int i = 0; i < kWrites; ++i) {
      store->write([&](Tx& tx) { tx.exec("INSERT INTO log_probe (n, v) VALUES (?, ?)", {std::int64_t{i}, blob}); });
      std::error_code ec;
      largest = std::max(largest, fs::file_size(dir / "log.db-wal", ec));
    }
  }
  EXPECT_GT(largest, 0u);
  EXPECT_LT(largest, 20u << 20) << "the log was not copied back while writes went on";
  {
    auto store = qx::store::open_sqlite(db.string());
    auto n = store->read([](Tx& tx) { return tx.query_one("SELECT COUNT(*) FROM log_probe")->i64(0); });
    EXPECT_EQ(n, kWrites);
  }
  fs::remove_all(dir);
}

}  // namespace
