// Vaults, items, sync, access between users and body validation, over HTTP.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "harness.hpp"

using namespace qxtest;

namespace {

class Data : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static ServerProcess* srv_;
  Client c{srv_->port()};
};
ServerProcess* Data::srv_ = nullptr;

std::string str(const json::value& v, const char* k) { return std::string(v.as_object().at(k).as_string()); }
std::int64_t num(const json::value& v, const char* k) { return v.as_object().at(k).as_int64(); }

std::string make_vault(Client& c, const TestUser& u, const std::string& name = "n") {
  auto r = c.post("/v1/vaults", json::object{{"nameCt", name}, {"keyWrapped", "k"}, {"position", 0}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return str(r.json(), "id");
}
json::value make_item(Client& c, const TestUser& u, const std::string& vault, const std::string& content = "c") {
  auto r = c.post("/v1/items", json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", content}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}
json::value sync(Client& c, const TestUser& u, std::int64_t since) {
  auto r = c.post("/v1/sync", json::object{{"since", since}, {"orgCursors", json::object{}}}, u.accessToken);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}
std::set<std::string> ids(const json::value& list) {
  std::set<std::string> out;
  for (auto& v : list.as_array()) out.insert(std::string(v.as_object().at("id").as_string()));
  return out;
}

}  // namespace

TEST_F(Data, VaultsCreateRenameListAndDelete) {
  auto u = register_user(c, "vault");
  auto r = c.post("/v1/vaults", json::object{{"nameCt", "name-1"}, {"keyWrapped", "wrapped"}, {"position", 0}}, u.accessToken);
  ASSERT_EQ(r.status, 200);
  auto v = r.json().as_object();
  EXPECT_EQ(v.at("nameCt").as_string(), "name-1");
  EXPECT_EQ(v.at("keyWrapped").as_string(), "wrapped");
  EXPECT_EQ(v.at("position").as_int64(), 0);
  EXPECT_TRUE(v.at("deletedAt").is_null());
  std::int64_t rev1 = v.at("revision").as_int64();
  std::string id(v.at("id").as_string());

  auto p = c.patch("/v1/vaults/" + id, json::object{{"nameCt", "name-2"}}, u.accessToken);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(str(p.json(), "nameCt"), "name-2");
  EXPECT_EQ(str(p.json(), "keyWrapped"), "wrapped");  // untouched fields stay
  EXPECT_GT(num(p.json(), "revision"), rev1);

  auto second = make_vault(c, u);
  auto list = c.get("/v1/vaults", u.accessToken).json().as_object().at("vaults");
  EXPECT_EQ(ids(list), (std::set<std::string>{id, second}));

  ASSERT_EQ(c.del("/v1/vaults/" + second, u.accessToken).status, 200);
  EXPECT_EQ(ids(c.get("/v1/vaults", u.accessToken).json().as_object().at("vaults")), std::set<std::string>{id});
  auto with_deleted = c.get("/v1/vaults?includeDeleted=true", u.accessToken).json().as_object().at("vaults");
  EXPECT_EQ(ids(with_deleted), (std::set<std::string>{id, second}));
  EXPECT_EQ(c.patch("/v1/vaults/" + second, json::object{{"nameCt", "x"}}, u.accessToken).status, 404);
}

TEST_F(Data, ItemVersionsConflictsTrashAndRestore) {
  auto u = register_user(c, "item");
  auto vault = make_vault(c, u);
  auto item = make_item(c, u, vault, "v1");
  std::string id = str(item, "id");
  EXPECT_EQ(num(item, "version"), 1);
  EXPECT_EQ(str(item, "category"), "login");
  EXPECT_EQ(str(item, "createdAt"), str(item, "updatedAt"));
  EXPECT_TRUE(item.as_object().at("deletedAt").is_null());

  auto put = [&](const std::string& content, const std::optional<std::string>& if_match) {
    Headers h;
    if (if_match) h.emplace_back("If-Match", *if_match);
    return c.put("/v1/items/" + id, json::object{{"contentCt", content}}, u.accessToken, h);
  };
  auto ok = put("v2", "1");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(num(ok.json(), "version"), 2);
  EXPECT_EQ(str(ok.json(), "contentCt"), "v2");
  EXPECT_EQ(str(ok.json(), "category"), "login");
  EXPECT_GT(num(ok.json(), "revision"), num(item, "revision"));
  EXPECT_GE(str(ok.json(), "updatedAt"), str(item, "updatedAt"));

  // Stale, missing and malformed If-Match all answer 409 with the current copy.
  for (const auto& stale : std::vector<std::optional<std::string>>{"1", std::nullopt, "abc", "3"}) {
    auto r = put("lost", stale);
    EXPECT_EQ(r.status, 409) << (stale ? *stale : "missing");
    EXPECT_EQ(r.error(), "version_conflict");
    auto server_item = r.json().as_object().at("serverItem");
    EXPECT_EQ(num(server_item, "version"), 2);
    EXPECT_EQ(str(server_item, "contentCt"), "v2");
  }
  EXPECT_EQ(put("v3", "\"2\"").status, 200);  // quoted entity tags are understood

  auto del = c.del("/v1/items/" + id, u.accessToken);
  ASSERT_EQ(del.status, 200);
  EXPECT_TRUE(del.json().as_object().at("deletedAt").is_string());
  EXPECT_EQ(num(del.json(), "version"), 4);
  // Trashed items leave the default listing but stay readable and listable on request.
  EXPECT_TRUE(c.get("/v1/items", u.accessToken).json().as_object().at("items").as_array().empty());
  EXPECT_EQ(c.get("/v1/items?vaultId=" + vault + "&includeDeleted=true", u.accessToken).json().as_object().at("items").as_array().size(), 1u);
  EXPECT_EQ(c.get("/v1/items/" + id, u.accessToken).status, 200);

  auto res = c.post("/v1/items/" + id + "/restore", json::object{}, u.accessToken);
  ASSERT_EQ(res.status, 200);
  EXPECT_TRUE(res.json().as_object().at("deletedAt").is_null());
  EXPECT_EQ(num(res.json(), "version"), 5);
  auto bodiless = c.request("POST", "/v1/items/" + id + "/restore", std::nullopt, {{"Authorization", "Bearer " + u.accessToken}});
  EXPECT_EQ(bodiless.status, 200);
}

TEST_F(Data, TimestampsAreFixedWidthUtcMilliseconds) {
  auto u = register_user(c, "time");
  auto vault = make_vault(c, u);
  std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  std::string prev;
  for (int i = 0; i < 3; ++i) {
    auto item = make_item(c, u, vault);
    auto t = str(item, "createdAt");
    EXPECT_TRUE(std::regex_match(t, iso)) << t;
    EXPECT_GE(t, prev);
    prev = t;
  }
}

TEST_F(Data, SyncReturnsExactlyWhatChangedWithTombstones) {
  auto u = register_user(c, "sync");
  auto full0 = sync(c, u, 0);
  EXPECT_EQ(num(full0, "revision"), 0);
  EXPECT_TRUE(full0.as_object().at("orgs").as_array().empty());

  auto v1 = make_vault(c, u), v2 = make_vault(c, u);
  auto a = make_item(c, u, v1), b = make_item(c, u, v2);
  auto s1 = sync(c, u, 0);
  std::int64_t r1 = num(s1, "revision");
  EXPECT_EQ(r1, 4);
  EXPECT_EQ(ids(s1.as_object().at("vaults")), (std::set<std::string>{v1, v2}));
  EXPECT_EQ(ids(s1.as_object().at("items")), (std::set<std::string>{str(a, "id"), str(b, "id")}));

  // Nothing changed: nothing comes back.
  auto same = sync(c, u, r1);
  EXPECT_EQ(num(same, "revision"), r1);
  EXPECT_TRUE(same.as_object().at("vaults").as_array().empty());
  EXPECT_TRUE(same.as_object().at("items").as_array().empty());

  // One item edited, one vault deleted: exactly those come back.
  auto edit = c.put("/v1/items/" + str(a, "id"), json::object{{"contentCt", "new"}}, u.accessToken, {{"If-Match", "1"}});
  ASSERT_EQ(edit.status, 200);
  ASSERT_EQ(c.del("/v1/vaults/" + v2, u.accessToken).status, 200);
  auto s2 = sync(c, u, r1);
  EXPECT_EQ(num(s2, "revision"), r1 + 2);
  EXPECT_EQ(ids(s2.as_object().at("items")), std::set<std::string>{str(a, "id")});
  auto vaults = s2.as_object().at("vaults").as_array();
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(str(vaults[0], "id"), v2);
  EXPECT_TRUE(vaults[0].as_object().at("deletedAt").is_string());
  // The items of a deleted vault are gone with it.
  EXPECT_EQ(c.get("/v1/items/" + str(b, "id"), u.accessToken).status, 404);

  // GET /sync answers the same as POST.
  auto g = c.get("/v1/sync?since=" + std::to_string(r1), u.accessToken);
  ASSERT_EQ(g.status, 200);
  EXPECT_EQ(g.json().as_object().at("revision"), s2.as_object().at("revision"));
  EXPECT_EQ(c.get("/v1/sync?since=-1", u.accessToken).status, 400);
  EXPECT_EQ(c.get("/v1/sync?since=x", u.accessToken).status, 400);

  // Trashing and restoring count as changes too.
  auto r2 = num(s2, "revision");
  c.del("/v1/items/" + str(a, "id"), u.accessToken);
  auto s3 = sync(c, u, r2);
  ASSERT_EQ(s3.as_object().at("items").as_array().size(), 1u);
  EXPECT_TRUE(s3.as_object().at("items").as_array()[0].as_object().at("deletedAt").is_string());
}

// Sync writes item records as text straight from the row while the item endpoints build JSON
// objects; a client must get the same record either way, whatever the ciphertext holds.
TEST_F(Data, SyncAndItemEndpointsAnswerTheSameItemRecord) {
  auto u = register_user(c, "records");
  auto v = make_vault(c, u);
  struct Case {
    const char* name;
    std::string content;
    bool with_category;
    bool trashed;
  };
  const Case cases[] = {
      {"plain", "{\"v\":1,\"ct\":\"abc\"}", true, false},
      {"no category", "x", false, false},
      {"in the trash", "y", true, true},
      {"quotes and backslashes", "a\"b\\c\\\"", true, false},
      {"control characters", std::string("l1\nl2\r\t\b\f") + '\x01' + '\x1f', true, false},
      {"non-ASCII", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", false, false},
  };
  std::vector<std::pair<const Case*, std::string>> made;
  for (const auto& k : cases) {
    json::object body{{"vaultId", v}, {"contentCt", k.content}};
    if (k.with_category) body["category"] = "login";
    auto r = c.post("/v1/items", body, u.accessToken);
    ASSERT_EQ(r.status, 200) << k.name << ": " << r.body;
    std::string id = str(r.json(), "id");
    if (k.trashed) {
      ASSERT_EQ(c.del("/v1/items/" + id, u.accessToken).status, 200) << k.name;
    }
    made.emplace_back(&k, id);
  }
  std::map<std::string, json::value> synced;
  auto answer = sync(c, u, 0);
  for (auto& item : answer.as_object().at("items").as_array())
    synced[str(item, "id")] = item;
  for (const auto& [k, id] : made) {
    auto r = c.get("/v1/items/" + id, u.accessToken);
    ASSERT_EQ(r.status, 200) << k->name;
    ASSERT_TRUE(synced.count(id)) << k->name;
    EXPECT_EQ(synced[id], r.json()) << k->name;
    EXPECT_EQ(str(synced[id], "contentCt"), k->content) << k->name;
    EXPECT_EQ(synced[id].as_object().contains("category"), k->with_category) << k->name;
    EXPECT_EQ(synced[id].as_object().at("deletedAt").is_string(), k->trashed) << k->name;
  }
}

TEST_F(Data, OneUserCanNeverReachAnothersData) {
  auto alice = register_user(c, "alice");
  auto mallory = register_user(c, "mallory");
  auto vault = make_vault(c, alice);
  auto item = make_item(c, alice, vault, "alice-secret");
  std::string item_id = str(item, "id");
  auto send = c.post("/v1/sends", json::object{{"blob", "b"}, {"maxViews", 2}, {"expiresInSeconds", 300}}, alice.accessToken);

  struct Case {
    std::string method, path;
    std::optional<json::value> body;
    Headers extra;
  };
  const std::vector<Case> cases = {
      {"GET", "/v1/items/" + item_id, std::nullopt, {}},
      {"PUT", "/v1/items/" + item_id, json::object{{"contentCt", "x"}}, {{"If-Match", "1"}}},
      {"DELETE", "/v1/items/" + item_id, std::nullopt, {}},
      {"POST", "/v1/items/" + item_id + "/restore", json::object{}, {}},
      {"GET", "/v1/items?vaultId=" + vault, std::nullopt, {}},
      {"POST", "/v1/items", json::object{{"vaultId", vault}, {"contentCt", "x"}}, {}},
      {"PATCH", "/v1/vaults/" + vault, json::object{{"nameCt", "x"}}, {}},
      {"DELETE", "/v1/vaults/" + vault, std::nullopt, {}},
      {"PATCH", "/v1/devices/" + alice.deviceId, json::object{{"name", "x"}}, {}},
      {"DELETE", "/v1/devices/" + alice.deviceId, std::nullopt, {}},
  };
  for (const auto& tc : cases) {
    Headers h = tc.extra;
    h.emplace_back("Authorization", "Bearer " + mallory.accessToken);
    std::optional<std::string> body;
    if (tc.body) {
      body = json::serialize(*tc.body);
      h.emplace_back("Content-Type", "application/json");
    }
    auto r = c.request(tc.method, tc.path, body, h);
    EXPECT_EQ(r.status, 404) << tc.method << " " << tc.path << ": " << r.body;
  }
  // Mallory's own listings and sync show nothing of Alice's.
  EXPECT_TRUE(c.get("/v1/vaults", mallory.accessToken).json().as_object().at("vaults").as_array().empty());
  EXPECT_TRUE(c.get("/v1/items", mallory.accessToken).json().as_object().at("items").as_array().empty());
  auto ms = sync(c, mallory, 0);
  EXPECT_TRUE(ms.as_object().at("items").as_array().empty());
  EXPECT_EQ(c.get("/v1/devices", mallory.accessToken).json().as_object().at("devices").as_array().size(), 1u);

  // And Alice's data is untouched.
  auto again = c.get("/v1/items/" + item_id, alice.accessToken);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(str(again.json(), "contentCt"), "alice-secret");
  EXPECT_EQ(num(again.json(), "version"), 1);
  EXPECT_EQ(c.get("/v1/account", alice.accessToken).status, 200);
  EXPECT_EQ(send.status, 200);
}

TEST_F(Data, MalformedBodiesAnswer400WithJsonErrors) {
  auto u = register_user(c, "bad");
  auto vault = make_vault(c, u);
  std::string huge_array = "[";
  for (int i = 0; i < 20000; ++i) huge_array += (i ? ",1" : "1");
  huge_array += "]";
  std::string deep(200, '[');
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"not json", "/v1/vaults", "{nameCt:"},
      {"array body", "/v1/vaults", "[1,2]"},
      {"string body", "/v1/vaults", "\"x\""},
      {"empty body", "/v1/vaults", ""},
      {"missing field", "/v1/vaults", R"({"keyWrapped":"k"})"},
      {"wrong type", "/v1/vaults", R"({"nameCt":5,"keyWrapped":"k"})"},
      {"null field", "/v1/vaults", R"({"nameCt":null,"keyWrapped":"k"})"},
      {"negative position", "/v1/vaults", R"({"nameCt":"n","keyWrapped":"k","position":-1})"},
      {"fraction position", "/v1/vaults", R"({"nameCt":"n","keyWrapped":"k","position":1.5})"},
      {"invalid utf-8", "/v1/vaults", "{\"nameCt\":\"\xff\xfe\",\"keyWrapped\":\"k\"}"},
      {"deep nesting", "/v1/vaults", deep},
      {"huge array field", "/v1/items", "{\"vaultId\":\"" + vault + "\",\"contentCt\":" + huge_array + "}"},
      {"object as string", "/v1/items", "{\"vaultId\":{\"a\":1},\"contentCt\":\"c\"}"},
      {"bool as number", "/v1/sync", R"({"since":true})"},
      {"bad cursors", "/v1/sync", R"({"since":0,"orgCursors":{"x":"y"}})"},
      {"send views too many", "/v1/sends", R"({"blob":"b","maxViews":11,"expiresInSeconds":300})"},
      {"send views zero", "/v1/sends", R"({"blob":"b","maxViews":0,"expiresInSeconds":300})"},
      {"send expiry too long", "/v1/sends", R"({"blob":"b","maxViews":1,"expiresInSeconds":99999999})"},
      {"send bad email", "/v1/sends", R"({"blob":"b","maxViews":1,"expiresInSeconds":60,"notifyEmail":"nope"})"},
      {"prelogin no email", "/v1/auth/prelogin", R"({"mail":"a@b.c"})"},
      {"register weak kdf", "/v1/auth/register", R"({"email":"w@x.test","kdfParams":{"algorithm":"argon2id","memory":19455,"iterations":3,"parallelism":1,"salt":"AAAAAAAAAAAAAAAAAAAAAA=="},"authKey":"AAAA","encryptedKeyset":"{}","keysetFormat":1})"},
      {"register bad salt", "/v1/auth/register", R"({"email":"w@x.test","kdfParams":{"algorithm":"argon2id","memory":65536,"iterations":3,"parallelism":1,"salt":"short"},"authKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","encryptedKeyset":"{}","keysetFormat":1})"},
      {"register bad email", "/v1/auth/register", R"({"email":"no-at-sign","kdfParams":{}})"},
  };
  for (const auto& tc : cases) {
    auto r = c.request("POST", tc.path, tc.body,
                       {{"Authorization", "Bearer " + u.accessToken}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << tc.name << ": " << r.body;
    auto j = r.json();
    ASSERT_TRUE(j.is_object()) << tc.name;
    EXPECT_TRUE(j.as_object().at("error").is_string()) << tc.name;
    EXPECT_TRUE(j.as_object().at("message").is_string()) << tc.name;
  }
  // The service is still there and nothing was created.
  EXPECT_EQ(c.get("/v1/health").status, 200);
  EXPECT_EQ(c.get("/v1/vaults", u.accessToken).json().as_object().at("vaults").as_array().size(), 1u);
}
