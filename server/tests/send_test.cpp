// Send: limits, expiry, 404/410, concurrent views and the notification mail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness.hpp"
#include "store/store.hpp"

using namespace qxtest;

namespace {

json::object send_body(int views, int seconds) {
  return {{"blob", R"({"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"})"},
          {"maxViews", views},
          {"expiresInSeconds", seconds},
          {"passphraseProtected", false}};
}

// Records a failure on a non-200 answer and still reads id, which throws if the answer has none.
std::string create(Client& c, const json::object& body, const std::string& token = "") {
  auto r = c.post("/v1/sends", body, token);
  EXPECT_EQ(r.status, 200) << r.body;
  return std::string(r.json().as_object().at("id").as_string());
}

// What the service keeps of a send at rest: "ciphertext", "erased" (the row answers 410 without
// it) or "absent".
std::string at_rest(qx::store::Store& store, const std::string& id) {
  // Reads the row straight from the instance's store, bypassing the API.
  auto row = store.read([&](qx::store::Tx& tx) { return tx.query_one("SELECT blob FROM sends WHERE id = ?", {id}); });
  if (!row) return "absent";
  return row->is_null(0) ? "erased" : "ciphertext";
}

}  // namespace

TEST(Send, CiphertextGoesTheMomentASendIsSpentOrExpires) {
  ServerProcess srv;
  Client c(srv.port());
  auto store = srv.open_store();
  auto spent = create(c, send_body(1, 3600));
  // With maxViews 1, the first view spends the send, and its blob must be gone right away.
  ASSERT_EQ(c.post("/v1/sends/" + spent + "/view", json::object{}).status, 200);
  EXPECT_EQ(at_rest(*store, spent), "erased");

  // brief expires one second after creation, while lasting has an hour.
  auto brief = create(c, send_body(5, 1));
  auto lasting = create(c, send_body(5, 3600));
  EXPECT_EQ(at_rest(*store, brief), "ciphertext");
  // Nobody asks for it again: the service erases it on its own when it expires.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  // Polls every 100 ms for up to 6 s, with no request touching brief in the meantime.
  while (at_rest(*store, brief) == "ciphertext" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(at_rest(*store, brief), "erased");
  // lasting was created at the same time but keeps its ciphertext, so only expired sends are
  // erased.
  EXPECT_EQ(at_rest(*store, lasting), "ciphertext");

  // The answers are what they were: gone is 410, the living one still opens.
  EXPECT_EQ(c.get("/v1/sends/" + brief + "/meta").status, 410);
  EXPECT_EQ(c.post("/v1/sends/" + brief + "/view", json::object{}).status, 410);
  EXPECT_EQ(c.get("/v1/sends/" + spent + "/meta").status, 410);
  // The living send still opens, and this view spends one of its five views.
  EXPECT_EQ(c.post("/v1/sends/" + lasting + "/view", json::object{}).status, 200);
}

TEST(Send, CiphertextThatExpiredWhileTheServiceWasDownGoesAtStart) {
  ServerProcess srv;
  Client c(srv.port());
  auto id = create(c, send_body(5, 1));
  // Killed before the 1 s expiry. After 1.3 s the send has expired, but nothing has run to erase
  // it, so the blob is still there.
  srv.stop(SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(at_rest(*srv.open_store(), id), "ciphertext");
  srv.restart();
  // The restart alone erases it, before any request asks for the send.
  EXPECT_EQ(at_rest(*srv.open_store(), id), "erased");
  Client after(srv.port());
  EXPECT_EQ(after.get("/v1/sends/" + id + "/meta").status, 410);
}

TEST(Send, ViewsCountDownThenTheSecretIsGone) {
  ServerProcess srv;
  Client c(srv.port());
  auto body = send_body(2, 3600);
  // passphraseProtected is only stored and echoed back by meta.
  body["passphraseProtected"] = true;
  auto created = c.post("/v1/sends", body);
  ASSERT_EQ(created.status, 200);
  std::string id(created.json().as_object().at("id").as_string());
  // The id is expected to be at least 22 characters long.
  EXPECT_GE(id.size(), 22u);
  std::string expires(created.json().as_object().at("expiresAt").as_string());

  auto meta = c.get("/v1/sends/" + id + "/meta");
  ASSERT_EQ(meta.status, 200);
  auto m = meta.json().as_object();
  EXPECT_EQ(m.at("exists").as_bool(), true);
  EXPECT_EQ(m.at("consumed").as_bool(), false);
  EXPECT_EQ(m.at("viewsRemaining").as_int64(), 2);
  EXPECT_EQ(m.at("passphraseProtected").as_bool(), true);
  // meta returns the same expiresAt string the create answer gave.
  EXPECT_EQ(m.at("expiresAt").as_string(), expires);

  // Meta does not spend a view; each view does.
  auto v1 = c.post("/v1/sends/" + id + "/view", json::object{});
  ASSERT_EQ(v1.status, 200);
  EXPECT_EQ(v1.json().as_object().at("blob").as_string(), body["blob"].as_string());
  // viewsRemaining drops from 2 to 1 here, which shows the meta request above spent nothing.
  EXPECT_EQ(v1.json().as_object().at("viewsRemaining").as_int64(), 1);
  auto v2 = c.post("/v1/sends/" + id + "/view", json::object{});
  ASSERT_EQ(v2.status, 200);
  EXPECT_EQ(v2.json().as_object().at("viewsRemaining").as_int64(), 0);
  // After both views are spent, view and meta answer 410 rather than 404: the send is known but
  // spent.
  EXPECT_EQ(c.post("/v1/sends/" + id + "/view", json::object{}).status, 410);
  EXPECT_EQ(c.get("/v1/sends/" + id + "/meta").status, 410);

  // Unknown ids are 404, for meta and view alike.
  EXPECT_EQ(c.get("/v1/sends/doesnotexist/meta").status, 404);
  EXPECT_EQ(c.post("/v1/sends/doesnotexist/view", json::object{}).status, 404);
}

TEST(Send, ExpiredSecretsAnswer410) {
  ServerProcess srv;
  Client c(srv.port());
  auto id = create(c, send_body(5, 1));
  // The 1.3 s sleep passes the 1 s expiry with margin. No view has been spent, yet both answer
  // 410.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(c.get("/v1/sends/" + id + "/meta").status, 410);
  EXPECT_EQ(c.post("/v1/sends/" + id + "/view", json::object{}).status, 410);
}

TEST(Send, ConcurrentViewsSpendExactlyMaxViews) {
  ServerProcess srv;
  Client setup(srv.port());
  auto id = create(setup, send_body(5, 3600));
  std::atomic<int> ok{0}, gone{0}, other{0};
  std::vector<std::thread> threads;
  // 8 threads × 3 views = 24 requests against 5 views. Exactly 5 get 200 and the other 19 get 410.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      Client c(srv.port());
      for (int i = 0; i < 3; ++i) {
        auto r = c.post("/v1/sends/" + id + "/view", json::object{});
        if (r.status == 200) ok++;
        else if (r.status == 410) gone++;
        else other++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(gone.load(), 19);
  EXPECT_EQ(other.load(), 0);
}

TEST(Send, NotificationMailGoesToTheOutboxWithoutTheSecret) {
  ServerProcess srv({"--public-url", "https://vault.example.test/"});
  Client c(srv.port());
  auto body = send_body(2, 3600);
  // A mixed-case address, which the mail must show lowercased.
  body["notifyEmail"] = "Owner@Example.test";
  auto id = create(c, body);
  // Creating the send puts nothing in the outbox; only a view does.
  EXPECT_TRUE(srv.outbox().empty());
  ASSERT_EQ(c.post("/v1/sends/" + id + "/view", json::object{}).status, 200);
  auto mails = srv.outbox();
  ASSERT_EQ(mails.size(), 1u);
  const auto& m = mails[0];
  EXPECT_NE(m.find("To: <owner@example.test>\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Subject: Your Quillox Send was viewed\r\n"), std::string::npos);
  EXPECT_NE(m.find("From: Quillox <no-reply@vault.example.test>"), std::string::npos);
  EXPECT_NE(m.find("Date: "), std::string::npos);
  // One view remains after the first of two.
  EXPECT_NE(m.find("Views remaining: 1"), std::string::npos);
  // The link in the mail is the public URL without its trailing slash.
  EXPECT_NE(m.find("https://vault.example.test\r\n"), std::string::npos);
  EXPECT_EQ(m.find("xchacha20poly1305"), std::string::npos);
  // The mail must carry neither the blob's content nor the send id.
  EXPECT_EQ(m.find(id), std::string::npos);
  // Without notifyEmail nothing is sent.
  auto quiet = create(c, send_body(1, 3600));
  c.post("/v1/sends/" + quiet + "/view", json::object{});
  // The view of quiet adds no mail, so the outbox still holds exactly one.
  EXPECT_EQ(srv.outbox().size(), 1u);
}

TEST(Send, CreateWithAStaleTokenIsRefusedAndViewsAreRateLimited) {
  ServerProcess srv;
  Client c(srv.port());
  // An invalid token gets 401. The send is not created as if no token had been sent.
  auto r = c.post("/v1/sends", send_body(1, 60), "not-a-token");
  EXPECT_EQ(r.status, 401);
  auto u = register_user(c, "sender");
  // A signed-in user can create a send too.
  create(c, send_body(1, 60), u.accessToken);
  auto id = create(c, send_body(1, 60));
  int limited = 0;
  for (int i = 0; i < 70; ++i)
    if (c.post("/v1/sends/" + id + "/view", json::object{}).status == 429) limited++;
  // Seventy views of a one-view send from one client: exactly 10 must be 429, and the others
  // answer 200 or 410.
  EXPECT_EQ(limited, 10);
}
