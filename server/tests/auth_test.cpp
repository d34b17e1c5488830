// Accounts, sessions, second factor, devices and account deletion, over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "api/auth_support.hpp"
#include "harness.hpp"
#include "store/store.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

using namespace qxtest;

namespace {

class Auth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static ServerProcess* srv_;
  Client c{srv_->port()};
};
ServerProcess* Auth::srv_ = nullptr;

json::object login_body(const std::string& email, const std::string& key) {
  return {{"email", email}, {"authKey", key}, {"deviceName", "Firefox on Linux"}, {"platform", "web"}};
}

std::string str(const json::value& v, const char* k) { return std::string(v.as_object().at(k).as_string()); }

// Turns two-factor on for the user and returns {secret, backup codes}.
std::pair<std::string, std::vector<std::string>> enable_mfa(Client& c, const TestUser& u) {
  auto setup = c.post("/v1/mfa/setup", json::object{}, u.accessToken);
  EXPECT_EQ(setup.status, 200) << setup.body;
  auto secret = str(setup.json(), "secret");
  auto en = c.post("/v1/mfa/enable", json::object{{"code", totp_now(secret)}}, u.accessToken);
  EXPECT_EQ(en.status, 200) << en.body;
  std::vector<std::string> codes;
  auto body = en.json();
  for (auto& v : body.as_object().at("backupCodes").as_array()) codes.emplace_back(v.as_string());
  return {secret, codes};
}

}  // namespace

TEST_F(Auth, RegisterReturnsSessionAndDeviceAndRefusesDuplicateEmail) {
  auto email = unique_email("Reg");
  auto key = random_auth_key();
  auto r = c.post("/v1/auth/register", registration_body("  " + email + " ", key));
  ASSERT_EQ(r.status, 200) << r.body;
  auto o = r.json().as_object();
  EXPECT_FALSE(o.at("accessToken").as_string().empty());
  EXPECT_FALSE(o.at("refreshToken").as_string().empty());
  EXPECT_EQ(o.at("expiresIn").as_int64(), 604800);
  EXPECT_EQ(o.at("device").as_object().at("name").as_string(), "Chrome on Linux");
  EXPECT_EQ(o.at("device").as_object().at("platform").as_string(), "web");

  // The address is stored normalised, so another case is the same account.
  std::string upper = email;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto dup = c.post("/v1/auth/register", registration_body(upper, random_auth_key()));
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.error(), "email_taken");

  auto acct = c.get("/v1/account", str(r.json(), "accessToken"));
  ASSERT_EQ(acct.status, 200);
  auto a = acct.json().as_object();
  std::string lower = email;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(a.at("email").as_string(), lower);
  EXPECT_EQ(a.at("mfaEnabled").as_bool(), false);
  EXPECT_TRUE(a.at("encryptedKeyset").is_string());
  EXPECT_TRUE(a.at("encPublicKey").is_string());
}

TEST_F(Auth, PreloginGivesStoredParamsAndStableDecoysForUnknownAddresses) {
  auto email = unique_email("pre");
  auto body = registration_body(email, random_auth_key());
  auto kdf = body["kdfParams"].as_object();
  kdf["memory"] = 131072;
  kdf["iterations"] = 4;
  body["kdfParams"] = kdf;
  ASSERT_EQ(c.post("/v1/auth/register", body).status, 200);
  auto known = c.post("/v1/auth/prelogin", json::object{{"email", email}});
  ASSERT_EQ(known.status, 200);
  EXPECT_EQ(known.json().as_object().at("kdfParams").as_object(), kdf);

  auto a = c.post("/v1/auth/prelogin", json::object{{"email", "nobody-1@example.test"}});
  auto a2 = c.post("/v1/auth/prelogin", json::object{{"email", " Nobody-1@Example.test "}});
  auto b = c.post("/v1/auth/prelogin", json::object{{"email", "nobody-2@example.test"}});
  ASSERT_EQ(a.status, 200);
  auto ka = a.json().as_object().at("kdfParams").as_object();
  EXPECT_EQ(ka, a2.json().as_object().at("kdfParams").as_object());
  EXPECT_NE(ka.at("salt"), b.json().as_object().at("kdfParams").as_object().at("salt"));
  // Decoys look like a new account's parameters.
  EXPECT_EQ(ka.at("algorithm").as_string(), "argon2id");
  EXPECT_EQ(ka.at("memory").as_int64(), 65536);
  EXPECT_EQ(ka.at("iterations").as_int64(), 3);
  EXPECT_EQ(ka.at("salt").as_string().size(), 24u);
}

TEST_F(Auth, LoginChecksTheAuthKeyWithoutTellingWhichPartIsWrong) {
  auto u = register_user(c, "login");
  auto good = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  ASSERT_EQ(good.status, 200) << good.body;
  EXPECT_EQ(good.json().as_object().at("expiresIn").as_int64(), 604800);
  EXPECT_EQ(c.get("/v1/account", str(good.json(), "accessToken")).status, 200);

  auto wrong_key = c.post("/v1/auth/login", login_body(u.email, random_auth_key()));
  auto no_account = c.post("/v1/auth/login", login_body(unique_email("ghost"), u.authKey));
  EXPECT_EQ(wrong_key.status, 401);
  EXPECT_EQ(no_account.status, 401);
  EXPECT_EQ(wrong_key.body, no_account.body);
  EXPECT_EQ(wrong_key.error(), "invalid_credentials");
  auto headers_of = [](HttpResponse r) {
    r.headers.erase("date");
    return r.headers;
  };
  EXPECT_EQ(headers_of(wrong_key), headers_of(no_account));
}

// An address without an account goes through the same check as a real one, against a decoy
// credential of the same shape that no key matches.
TEST(AuthKeys, UnknownAddressesAreCheckedAgainstADecoyOfTheSameShape) {
  qx::crypto_init();
  const auto& decoy = qx::api::decoy_auth_key();
  auto real = qx::api::hash_auth_key(random_auth_key());
  EXPECT_EQ(decoy.salt.size(), real.salt.size());
  EXPECT_EQ(decoy.hash.size(), real.hash.size());
  EXPECT_EQ(&decoy, &qx::api::decoy_auth_key());
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(qx::api::verify_auth_key(random_auth_key(), decoy.salt, decoy.hash));
  EXPECT_EQ(qx::b64url_decode(decoy.salt)->size(), 16u);
}

// Unknown addresses use up the same per-address attempts as wrong keys do, and end the same way.
TEST(AuthLimits, UnknownAddressesLockLikeWrongKeys) {
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "known");
  std::vector<int> ten_refusals_then_locked(10, 401);
  ten_refusals_then_locked.push_back(429);
  for (const auto& [email, key] : {std::pair{u.email, random_auth_key()}, std::pair{unique_email("ghost"), u.authKey}}) {
    std::vector<int> statuses;
    for (int i = 0; i < 11; ++i) statuses.push_back(c.post("/v1/auth/login", login_body(email, key)).status);
    EXPECT_EQ(statuses, ten_refusals_then_locked) << email;
  }
}

TEST_F(Auth, TokensAreDeviceBoundRotateOnRefreshAndEndOnLogout) {
  auto u = register_user(c, "tok");
  // Refresh rotates both tokens; the old refresh token no longer works.
  auto r1 = c.post("/v1/auth/refresh", json::object{{"refreshToken", u.refreshToken}});
  ASSERT_EQ(r1.status, 200) << r1.body;
  auto access2 = str(r1.json(), "accessToken"), refresh2 = str(r1.json(), "refreshToken");
  EXPECT_NE(access2, u.accessToken);
  EXPECT_NE(refresh2, u.refreshToken);
  EXPECT_EQ(r1.json().as_object().at("expiresIn").as_int64(), 604800);
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 401);
  EXPECT_EQ(c.get("/v1/account", access2).status, 200);

  // Replaying the replaced refresh token is treated as theft: the whole session ends.
  auto replay = c.post("/v1/auth/refresh", json::object{{"refreshToken", u.refreshToken}});
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(c.get("/v1/account", access2).status, 401);
  EXPECT_EQ(c.post("/v1/auth/refresh", json::object{{"refreshToken", refresh2}}).status, 401);

  // Logout ends this session at once, and only this one.
  auto s1 = login(c, u.email, u.authKey);
  auto s2 = login(c, u.email, u.authKey);
  auto out = c.request("POST", "/v1/auth/logout", std::nullopt, {{"Authorization", "Bearer " + s1.accessToken}});
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(c.get("/v1/account", s1.accessToken).status, 401);
  EXPECT_EQ(c.post("/v1/auth/refresh", json::object{{"refreshToken", s1.refreshToken}}).status, 401);
  EXPECT_EQ(c.get("/v1/account", s2.accessToken).status, 200);
}

// Presenting a refresh token that was already exchanged, however many rotations ago, means a
// copy is in other hands: every session of that device ends, other devices carry on.
TEST_F(Auth, ReusingAnyEarlierRefreshTokenOfTheFamilyEndsTheDevicesSessions) {
  auto u = register_user(c, "family");
  for (int back : {1, 2, 3}) {
    auto s = login(c, u.email, u.authKey);
    std::vector<std::string> refresh{s.refreshToken};
    std::string access;
    for (int i = 0; i < 3; ++i) {
      auto r = c.post("/v1/auth/refresh", json::object{{"refreshToken", refresh.back()}});
      ASSERT_EQ(r.status, 200) << r.body;
      refresh.push_back(str(r.json(), "refreshToken"));
      access = str(r.json(), "accessToken");
    }
    ASSERT_EQ(c.get("/v1/account", access).status, 200);

    auto replay = c.post("/v1/auth/refresh", json::object{{"refreshToken", refresh[3 - back]}});
    EXPECT_EQ(replay.status, 401) << back << " back";
    EXPECT_EQ(c.get("/v1/account", access).status, 401) << back << " back";
    EXPECT_EQ(c.post("/v1/auth/refresh", json::object{{"refreshToken", refresh.back()}}).status, 401)
        << back << " back";
    auto devices = c.get("/v1/devices", u.accessToken).json().as_object().at("devices").as_array();
    for (const auto& d : devices)
      if (d.as_object().at("id").as_string() == s.deviceId) {
        EXPECT_TRUE(d.as_object().at("revokedAt").is_string()) << back << " back";
      }
  }
  // The account's other device was never part of those families.
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 200);
  EXPECT_EQ(c.post("/v1/auth/refresh", json::object{{"refreshToken", u.refreshToken}}).status, 200);
}

// The encryption public key decides to whom members seal shared vault keys, so a token alone must
// not replace it: keys are published once, and only an account reset brings new ones.
TEST_F(Auth, PublicKeysArePublishedOnceAndNeverReplaced) {
  auto body = registration_body(unique_email("keys"), random_auth_key());
  body.erase("encPublicKey");
  body.erase("signPublicKey");
  auto reg = c.post("/v1/auth/register", body);
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string token = str(reg.json(), "accessToken");
  auto key = [] { return qx::b64url_encode(qx::random_bytes(32)); };
  auto publish = [&](const std::string& enc, const std::string& sign) {
    return c.post("/v1/account/public-keys", json::object{{"encPublicKey", enc}, {"signPublicKey", sign}}, token);
  };
  EXPECT_FALSE(c.get("/v1/account", token).json().as_object().contains("encPublicKey"));

  const std::string enc = key(), sign = key();
  ASSERT_EQ(publish(enc, sign).status, 200);
  // The same keys again (a second device unlocking at the same moment, a lost answer) are fine.
  EXPECT_EQ(publish(enc, sign).status, 200);

  struct Case {
    const char* name;
    std::string enc, sign;
  };
  const std::vector<Case> cases = {
      {"another encryption key", key(), sign},
      {"another signing key", enc, key()},
      {"both replaced", key(), key()},
  };
  for (const auto& tc : cases) {
    auto r = publish(tc.enc, tc.sign);
    EXPECT_EQ(r.status, 409) << tc.name;
    EXPECT_EQ(r.error(), "public_keys_exist") << tc.name;
  }
  auto account = c.get("/v1/account", token).json().as_object();
  EXPECT_EQ(account.at("encPublicKey").as_string(), enc);
  EXPECT_EQ(account.at("signPublicKey").as_string(), sign);

  // An account that registered with its keys is held to the same rule.
  auto u = register_user(c, "haskeys");
  auto before = c.get("/v1/account", u.accessToken).json().as_object();
  auto r = c.post("/v1/account/public-keys", json::object{{"encPublicKey", key()}, {"signPublicKey", key()}},
                  u.accessToken);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(c.get("/v1/account", u.accessToken).json().as_object().at("encPublicKey"), before.at("encPublicKey"));
}

// Turning two-factor on takes a session from a full sign-in of the last few minutes: a token
// lifted from a device (or a session continued with a refresh token) gets a clear 403 that tells
// the screen to ask for an unlock, and nothing changes.
TEST_F(Auth, TwoFactorIsTurnedOnOnlyFromARecentFullSignIn) {
  auto u = register_user(c, "recent");
  auto store = srv_->open_store();
  auto signed_in_ago = [&](const TestUser& s, int seconds) {
    store->write([&](qx::store::Tx& tx) {
      tx.exec("UPDATE sessions SET created_at = ?, access_issued_at = ? WHERE access_hash = ?",
              {qx::now_ms() - seconds * 1000LL, qx::now_ms() - seconds * 1000LL, qx::token_hash(s.accessToken)});
    });
  };
  auto pending_secret_stored = [&] {
    return store->read([&](qx::store::Tx& tx) {
      return !tx.query_one("SELECT mfa_pending_secret FROM users WHERE email = ?", {u.email})->is_null(0);
    });
  };

  auto refreshed = c.post("/v1/auth/refresh", json::object{{"refreshToken", u.refreshToken}});
  ASSERT_EQ(refreshed.status, 200);
  TestUser continued{u.email, u.authKey, str(refreshed.json(), "accessToken"), "", ""};
  auto stale = login(c, u.email, u.authKey);
  signed_in_ago(stale, 11 * 60);
  for (const auto* s : {&continued, &stale}) {
    for (const char* path : {"/v1/mfa/setup", "/v1/mfa/enable"}) {
      auto r = c.post(path, json::object{{"code", "123456"}}, s->accessToken);
      EXPECT_EQ(r.status, 403) << path << ": " << r.body;
      EXPECT_EQ(r.error(), "recent_sign_in_required") << path;
    }
  }
  EXPECT_FALSE(pending_secret_stored());
  EXPECT_FALSE(c.get("/v1/account", continued.accessToken).json().as_object().at("mfaEnabled").as_bool());

  // The settings screen's way: unlock (a full sign-in), then set up and confirm within minutes.
  auto unlocked = login(c, u.email, u.authKey);
  signed_in_ago(unlocked, 9 * 60);
  auto setup = c.post("/v1/mfa/setup", json::object{}, unlocked.accessToken);
  ASSERT_EQ(setup.status, 200) << setup.body;
  EXPECT_TRUE(pending_secret_stored());
  // A stale session cannot confirm the secret someone else is enrolling.
  auto secret = str(setup.json(), "secret");
  EXPECT_EQ(c.post("/v1/mfa/enable", json::object{{"code", totp_now(secret)}}, stale.accessToken).status, 403);
  auto en = c.post("/v1/mfa/enable", json::object{{"code", totp_now(secret)}}, unlocked.accessToken);
  ASSERT_EQ(en.status, 200) << en.body;
  EXPECT_EQ(en.json().as_object().at("backupCodes").as_array().size(), 10u);

  // A sign-in through the second factor is a full one too.
  auto li = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  auto v = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", str(li.json(), "mfaToken")}, {"code", totp_now(secret, 1)}});
  ASSERT_EQ(v.status, 200) << v.body;
  auto again = c.post("/v1/mfa/setup", json::object{}, str(v.json(), "accessToken"));
  EXPECT_EQ(again.status, 409);  // already on: refused for that reason, not for the session
}

TEST_F(Auth, AuthenticatedEndpointsRefuseMissingOrForgedTokens) {
  struct Case {
    const char* name;
    Headers headers;
  };
  const std::vector<Case> cases = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"other scheme", {{"Authorization", "Basic dXNlcjpwYXNz"}}},
      {"unknown token", {{"Authorization", "Bearer " + random_auth_key()}}},
      {"huge token", {{"Authorization", "Bearer " + std::string(4000, 'a')}}},
  };
  for (const auto& path : {"/v1/account", "/v1/devices", "/v1/vaults", "/v1/items", "/v1/sync?since=0", "/v1/audit"}) {
    for (const auto& tc : cases) {
      auto r = c.request("GET", path, std::nullopt, tc.headers);
      EXPECT_EQ(r.status, 401) << path << " " << tc.name;
      EXPECT_EQ(r.error(), "unauthorized") << path << " " << tc.name;
    }
  }
}

TEST_F(Auth, DevicesListRenameAndRevoke) {
  auto u = register_user(c, "dev");
  auto other = login(c, u.email, u.authKey);
  auto list = c.get("/v1/devices", u.accessToken);
  ASSERT_EQ(list.status, 200);
  auto devices = list.json().as_object().at("devices").as_array();
  ASSERT_EQ(devices.size(), 2u);
  std::string other_id;
  for (auto& d : devices) {
    auto& o = d.as_object();
    EXPECT_TRUE(o.at("lastSeenAt").is_string());
    EXPECT_TRUE(o.at("revokedAt").is_null());
    if (o.at("id").as_string() != u.deviceId) other_id = std::string(o.at("id").as_string());
  }
  ASSERT_FALSE(other_id.empty());

  auto ren = c.patch("/v1/devices/" + other_id, json::object{{"name", "Work laptop"}}, u.accessToken);
  EXPECT_EQ(ren.status, 200);
  EXPECT_EQ(ren.json().as_object().at("name").as_string(), "Work laptop");
  EXPECT_EQ(c.patch("/v1/devices/" + other_id, json::object{{"name", 5}}, u.accessToken).status, 400);

  // Revoking another device kills its tokens at once but not ours.
  auto rev = c.del("/v1/devices/" + other_id, u.accessToken);
  ASSERT_EQ(rev.status, 200);
  EXPECT_EQ(rev.json().as_object().at("revokedSelf").as_bool(), false);
  EXPECT_EQ(c.get("/v1/account", other.accessToken).status, 401);
  EXPECT_EQ(c.post("/v1/auth/refresh", json::object{{"refreshToken", other.refreshToken}}).status, 401);
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 200);
  auto after = c.get("/v1/devices", u.accessToken).json().as_object().at("devices").as_array();
  for (auto& d : after)
    if (d.as_object().at("id").as_string() == other_id) {
      EXPECT_TRUE(d.as_object().at("revokedAt").is_string());
    }

  // Revoking our own device says so and signs us out.
  auto self = c.del("/v1/devices/" + u.deviceId, u.accessToken);
  ASSERT_EQ(self.status, 200);
  EXPECT_EQ(self.json().as_object().at("revokedSelf").as_bool(), true);
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 401);
}

TEST_F(Auth, TwoFactorFlowWithRealCodes) {
  auto u = register_user(c, "mfa");
  auto setup = c.post("/v1/mfa/setup", json::object{}, u.accessToken);
  ASSERT_EQ(setup.status, 200);
  auto secret = str(setup.json(), "secret");
  EXPECT_EQ(secret.size(), 32u);
  auto qr = str(setup.json(), "qrDataUri");
  EXPECT_EQ(qr.rfind("data:image/svg+xml;base64,", 0), 0u);

  // A wrong code does not enable it.
  auto bad = c.post("/v1/mfa/enable", json::object{{"code", "000000"}}, u.accessToken);
  if (totp_now(secret) != "000000") {
    EXPECT_EQ(bad.status, 400);
  }
  auto en = c.post("/v1/mfa/enable", json::object{{"code", totp_now(secret)}}, u.accessToken);
  ASSERT_EQ(en.status, 200) << en.body;
  auto codes = en.json().as_object().at("backupCodes").as_array();
  ASSERT_EQ(codes.size(), 10u);
  std::set<std::string> unique;
  for (auto& cd : codes) {
    std::string s(cd.as_string());
    EXPECT_TRUE(std::regex_match(s, std::regex("[a-z0-9]{8}"))) << s;
    unique.insert(s);
  }
  EXPECT_EQ(unique.size(), 10u);
  EXPECT_EQ(c.get("/v1/account", u.accessToken).json().as_object().at("mfaEnabled").as_bool(), true);
  EXPECT_EQ(c.post("/v1/mfa/setup", json::object{}, u.accessToken).status, 409);

  // Sign-in now asks for the second factor and hands out no tokens.
  auto li = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  ASSERT_EQ(li.status, 200);
  auto lo = li.json().as_object();
  EXPECT_FALSE(lo.contains("accessToken"));
  auto mfa_token = str(li.json(), "mfaToken");

  // The code used to enable is spent; the next step's code (one step of drift) works once.
  auto next = totp_now(secret, 1);
  auto v1 = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", mfa_token}, {"code", next}});
  ASSERT_EQ(v1.status, 200) << v1.body;
  EXPECT_EQ(c.get("/v1/account", str(v1.json(), "accessToken")).status, 200);
  EXPECT_TRUE(v1.json().as_object().contains("refreshToken"));

  // The mfa token is single use, and so is the code.
  EXPECT_EQ(c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", mfa_token}, {"code", next}}).status, 401);
  auto li2 = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  auto t2 = str(li2.json(), "mfaToken");
  auto reuse = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", t2}, {"code", next}});
  EXPECT_EQ(reuse.status, 401);
  EXPECT_EQ(reuse.error(), "invalid_mfa_code");
  // Codes further than one step away are refused.
  auto far = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", t2}, {"code", totp_now(secret, 3)}});
  EXPECT_EQ(far.status, 401);

  // A backup code works once, typed in any case and with separators.
  std::string backup(codes[0].as_string());
  std::string typed = backup.substr(0, 4) + "-" + backup.substr(4);
  for (auto& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto vb = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", t2}, {"code", typed}});
  EXPECT_EQ(vb.status, 200) << vb.body;
  auto li3 = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  auto vb2 = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", str(li3.json(), "mfaToken")}, {"code", backup}});
  EXPECT_EQ(vb2.status, 401);

  // Regenerating replaces every backup code.
  auto regen = c.post("/v1/mfa/backup-codes/regenerate", json::object{{"code", std::string(codes[1].as_string())}}, u.accessToken);
  ASSERT_EQ(regen.status, 200) << regen.body;
  auto li4 = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  EXPECT_EQ(c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", str(li4.json(), "mfaToken")}, {"code", std::string(codes[2].as_string())}}).status, 401);
  auto fresh = std::string(regen.json().as_object().at("backupCodes").as_array()[0].as_string());
  auto li5 = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  EXPECT_EQ(c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", str(li5.json(), "mfaToken")}, {"code", fresh}}).status, 200);

  // Disabling needs a valid code; afterwards sign-in gives tokens directly.
  EXPECT_EQ(c.post("/v1/mfa/disable", json::object{{"code", "12345678"}}, u.accessToken).status, 400);
  auto regen_codes = regen.json().as_object().at("backupCodes").as_array();
  auto dis = c.post("/v1/mfa/disable", json::object{{"code", std::string(regen_codes[1].as_string())}}, u.accessToken);
  EXPECT_EQ(dis.status, 200) << dis.body;
  auto plain = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  EXPECT_TRUE(plain.json().as_object().contains("accessToken"));
}

TEST_F(Auth, AccountDeletionChecksCredentialsThenRemovesEverything) {
  auto u = register_user(c, "del");
  auto [secret, codes] = enable_mfa(c, u);
  auto vault = c.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}}, u.accessToken);
  ASSERT_EQ(vault.status, 200);
  auto item = c.post("/v1/items", json::object{{"vaultId", str(vault.json(), "id")}, {"contentCt", "c"}}, u.accessToken);
  ASSERT_EQ(item.status, 200);
  auto send = c.post("/v1/sends", json::object{{"blob", "b"}, {"maxViews", 3}, {"expiresInSeconds", 300}}, u.accessToken);
  ASSERT_EQ(send.status, 200);

  struct Case {
    const char* name;
    json::object body;
    int status;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"wrong auth key", {{"authKey", random_auth_key()}, {"mfaCode", totp_now(secret)}}, 403, "invalid_credentials"},
      {"no code", {{"authKey", u.authKey}}, 403, "mfa_required"},
      {"blank code", {{"authKey", u.authKey}, {"mfaCode", "  "}}, 403, "mfa_required"},
      {"wrong code", {{"authKey", u.authKey}, {"mfaCode", "99999999"}}, 403, "invalid_mfa_code"},
      {"missing auth key", {{"mfaCode", "123456"}}, 400, "invalid_request"},
  };
  for (const auto& tc : cases) {
    auto r = c.post("/v1/account/delete", tc.body, u.accessToken);
    EXPECT_EQ(r.status, tc.status) << tc.name << ": " << r.body;
    EXPECT_EQ(r.error(), tc.error) << tc.name;
  }
  // Nothing was deleted by the failures.
  EXPECT_EQ(c.get("/v1/items/" + str(item.json(), "id"), u.accessToken).status, 200);

  auto ok = c.post("/v1/account/delete", json::object{{"authKey", u.authKey}, {"mfaCode", codes[0]}}, u.accessToken);
  ASSERT_EQ(ok.status, 204) << ok.body;
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 401);
  EXPECT_EQ(c.get("/v1/sends/" + str(send.json(), "id") + "/meta").status, 404);
  EXPECT_EQ(c.post("/v1/auth/login", login_body(u.email, u.authKey)).status, 401);
  // The address is free again.
  EXPECT_EQ(c.post("/v1/auth/register", registration_body(u.email, random_auth_key())).status, 200);
}

TEST_F(Auth, AuditListsAccountEventsNewestFirst) {
  auto u = register_user(c, "audit");
  login(c, u.email, u.authKey);
  auto r = c.get("/v1/audit?limit=50&offset=0", u.accessToken);
  ASSERT_EQ(r.status, 200);
  auto entries = r.json().as_object().at("entries").as_array();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].as_object().at("event").as_string(), "login");
  EXPECT_EQ(entries.back().as_object().at("event").as_string(), "account_created");
  EXPECT_EQ(c.get("/v1/audit?limit=1&offset=1", u.accessToken).json().as_object().at("entries").as_array().size(), 1u);
  EXPECT_EQ(c.get("/v1/audit?limit=abc", u.accessToken).status, 400);
}

TEST(AuthLimits, RepeatedFailuresLockTheAddressAndCodeGuessingIsCapped) {
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "limit");
  int locked_at = -1;
  for (int i = 0; i < 15 && locked_at < 0; ++i) {
    auto r = c.post("/v1/auth/login", login_body(u.email, random_auth_key()));
    if (r.status == 429) {
      locked_at = i;
    } else {
      EXPECT_EQ(r.status, 401);
    }
  }
  EXPECT_EQ(locked_at, 10);
  // Even the right key is refused while the address is locked.
  auto right = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  EXPECT_EQ(right.status, 429);
  EXPECT_FALSE(right.header("retry-after").empty());

  // Five wrong codes use up an mfa token.
  auto v = register_user(c, "limit2");
  enable_mfa(c, v);
  auto li = c.post("/v1/auth/login", login_body(v.email, v.authKey));
  auto tok = str(li.json(), "mfaToken");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", tok}, {"code", "abcdefgh"}}).status, 401);
  auto dead = c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", tok}, {"code", "abcdefgh"}});
  EXPECT_EQ(dead.error(), "invalid_mfa_token");
}

// Guesses sent in parallel must not all pass the check before any is counted, a right key
// does not use up an attempt, and the count outlives a restart of the service.
TEST(AuthLimits, ParallelGuessesStopAtTheLimitAndCountsSurviveARestart) {
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "parallel");
  std::atomic<int> refused{0}, locked{0}, other{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 4; ++t)
    guessers.emplace_back([&] {
      Client own(srv.port());
      for (int i = 0; i < 6; ++i) {
        int status = own.post("/v1/auth/login", login_body(u.email, random_auth_key())).status;
        (status == 401 ? refused : status == 429 ? locked : other)++;
      }
    });
  for (auto& g : guessers) g.join();
  EXPECT_EQ(refused.load(), 10);
  EXPECT_EQ(locked.load(), 14);
  EXPECT_EQ(other.load(), 0);

  srv.restart();
  Client after(srv.port());
  EXPECT_EQ(after.post("/v1/auth/login", login_body(u.email, u.authKey)).status, 429);

  // Nine failures, then the right key: the tenth failure is still answered as a failure.
  auto v = register_user(after, "giveback");
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(after.post("/v1/auth/login", login_body(v.email, random_auth_key())).status, 401);
  ASSERT_EQ(after.post("/v1/auth/login", login_body(v.email, v.authKey)).status, 200);
  EXPECT_EQ(after.post("/v1/auth/login", login_body(v.email, random_auth_key())).status, 401);
  EXPECT_EQ(after.post("/v1/auth/login", login_body(v.email, random_auth_key())).status, 429);
}

// Wrong codes count together wherever a code is checked: settings, then deletion, then sign-in.
TEST(AuthLimits, WrongCodesCountTogetherAcrossEveryCheck) {
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "codes");
  auto [secret, backup] = enable_mfa(c, u);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(c.post("/v1/mfa/backup-codes/regenerate", json::object{{"code", "abcdefgh"}}, u.accessToken).status, 400);
  for (int i = 0; i < 3; ++i) {
    auto del = c.post("/v1/account/delete", json::object{{"authKey", u.authKey}, {"mfaCode", "abcdefgh"}},
                      u.accessToken);
    ASSERT_EQ(del.error(), "invalid_mfa_code") << del.body;
  }
  auto li = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  auto tok = str(li.json(), "mfaToken");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", tok}, {"code", "abcdefgh"}}).status, 401);
  // Ten wrong codes in all: now even the right code is refused, everywhere.
  auto fresh = str(c.post("/v1/auth/login", login_body(u.email, u.authKey)).json(), "mfaToken");
  EXPECT_EQ(c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", fresh}, {"code", totp_now(secret)}}).status, 429);
  EXPECT_EQ(c.post("/v1/mfa/disable", json::object{{"code", backup[0]}}, u.accessToken).status, 429);
  EXPECT_EQ(c.post("/v1/account/delete", json::object{{"authKey", u.authKey}, {"mfaCode", backup[0]}}, u.accessToken)
                .status,
            429);
  // The account is still there.
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 200);
}

// Short lifetimes make the expiry rules observable: a token used within its idle period stays
// valid until the absolute limit; an unused one lapses after the idle period.
TEST(AuthExpiry, AccessTokensSlideWhileUsedUpToTheAbsoluteLimit) {
  ServerProcess srv({"--session-idle", "2", "--session-max", "5"});
  Client c(srv.port());
  auto u = register_user(c, "expiry");
  auto idle = login(c, u.email, u.authKey);
  auto sr = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  EXPECT_EQ(sr.json().as_object().at("expiresIn").as_int64(), 2);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  // Used every 0.6 s, the token outlives its 2 s idle period...
  while (elapsed() < 3.5) {
    ASSERT_EQ(c.get("/v1/account", u.accessToken).status, 200) << "at " << elapsed() << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  // ...while the unused one has lapsed.
  EXPECT_EQ(c.get("/v1/account", idle.accessToken).status, 401);
  // The refresh token still works for the idle session and gives a fresh pair.
  auto r = c.post("/v1/auth/refresh", json::object{{"refreshToken", idle.refreshToken}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(c.get("/v1/account", str(r.json(), "accessToken")).status, 200);
  // Past the absolute limit even a token in constant use ends.
  while (elapsed() < 5.6) {
    c.get("/v1/account", u.accessToken);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(c.get("/v1/account", u.accessToken).status, 401);
}

// Nothing a client sends or receives as a credential may reach the service's output, even when
// requests fail.
TEST(AuthLogs, NoSecretReachesTheLog) {
  ServerProcess srv;
  Client c(srv.port());
  auto u = register_user(c, "logs");
  auto [secret, codes] = enable_mfa(c, u);
  auto li = c.post("/v1/auth/login", login_body(u.email, u.authKey));
  auto mfa_token = str(li.json(), "mfaToken");
  c.post("/v1/auth/mfa/verify", json::object{{"mfaToken", mfa_token}, {"code", codes[0]}});
  c.post("/v1/auth/login", login_body(u.email, random_auth_key()));
  c.post("/v1/auth/refresh", json::object{{"refreshToken", u.refreshToken}});
  c.post("/v1/account/delete", json::object{{"authKey", u.authKey}, {"mfaCode", "000000"}}, u.accessToken);
  c.request("POST", "/v1/vaults", std::string("{\"nameCt\":\"") + u.authKey, {{"Authorization", "Bearer " + u.accessToken}});
  srv.stop();
  auto out = srv.output();
  for (const auto& s : {u.authKey, u.accessToken, u.refreshToken, secret, mfa_token, codes[0]})
    EXPECT_EQ(out.find(s), std::string::npos) << "found a secret in the log";
}
