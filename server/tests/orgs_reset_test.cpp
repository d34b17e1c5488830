// Account reset started by an organisation admin, and account deletion by a sole owner.
#include "orgs_support.hpp"

using namespace orgtest;

namespace {

// One service process for the whole suite, created before the first test and deleted after the
// last. Tests share its data, so each registers its own users and organisations.
class OrgReset : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static ServerProcess* srv_;
};
ServerProcess* OrgReset::srv_ = nullptr;

// Common prefix of the organisation routes.
const std::string P = "/v1/orgs/";

// The reset token from the newest mail to `email` in the outbox.
std::string reset_token_from_outbox(const ServerProcess& srv, const std::string& email) {
  // Scans every mail in the outbox and keeps the last matching one. A later mail to the same
  // address overrides an earlier one, so the result is the newest link, or empty if there is none.
  std::string token;
  for (const auto& m : srv.outbox()) {
    if (m.find("To: <" + email + ">") == std::string::npos) continue;
    auto at = m.find("/reset#");
    if (at == std::string::npos) continue;
    // Skips the 7 characters of "/reset#", so the token starts right after the '#'.
    auto start = at + 7;
    // The token ends at the first whitespace or line break. If there is none, end is npos and
    // substr takes the rest of the mail.
    auto end = m.find_first_of("\r\n \t", start);
    token = m.substr(start, end - start);
  }
  return token;
}

// A reset request looks like a registration without the email: it carries the token instead, plus
// the new encryption public key.
json::object reset_body(const std::string& token, const std::string& auth_key, const std::string& enc_pk) {
  auto body = registration_body("ignored@example.test", auth_key);
  body.erase("email");
  body["token"] = token;
  body["encPublicKey"] = enc_pk;
  return body;
}

TEST_F(OrgReset, AdminStartedResetReplacesTheKeysEndToEnd) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), admin = register_user(c, "admin");
  auto m = register_user(c, "marianne");
  auto org = create_org(c, owner, "company", "Acme");
  join(c, org, owner, admin, "admin");
  auto mid = join(c, org, owner, m);
  // A personal vault, which the reset must delete, unlike the organisation vault shared below.
  auto personal = c.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}, {"position", 0}}, m.accessToken);
  ASSERT_EQ(personal.status, 200) << personal.body;
  std::string personal_id = str(personal.json(), "id");
  auto vault = create_vault(c, org, owner);
  auto item = create_item(c, vault, owner);
  // The member gets write access with a sealed key, so the shared vault can be checked again after
  // the keys change.
  grant(c, vault, owner, json::object{{"userId", mid}, {"permission", "write"}, {"keySealed", fake_sealed_key()}});

  ASSERT_EQ(c.post(P + org + "/members/" + mid + "/reset", json::object{}, admin.accessToken).status, 204);
  std::string token = reset_token_from_outbox(*srv_, m.email);
  ASSERT_FALSE(token.empty());

  // The reset metadata is fetched without authentication; the token alone identifies the reset.
  auto meta = c.get("/v1/account-resets/" + token);
  ASSERT_EQ(meta.status, 200) << meta.body;
  std::string masked = str(meta.json(), "email");
  // The masked email shows the first two letters followed by "***", for example "marianne…"
  // becomes "ma***", and keeps the domain. The full local part must not appear.
  EXPECT_EQ(masked.substr(0, 5), "ma***");
  EXPECT_EQ(masked.substr(masked.find('@')), "@example.test");
  EXPECT_EQ(masked.find(m.email.substr(0, m.email.find('@'))), std::string::npos);
  EXPECT_EQ(str(meta.json(), "orgName"), "Acme");

  std::string new_key = random_auth_key(), new_pk = fake_public_key();
  // Completing the reset returns a fresh session with a new device, like a sign-in.
  auto r = c.post("/v1/auth/account-reset", reset_body(token, new_key, new_pk));
  ASSERT_EQ(r.status, 200) << r.body;
  auto session = r.json().as_object();
  std::string access = std::string(session.at("accessToken").as_string());
  EXPECT_FALSE(session.at("device").as_object().at("id").as_string().empty());

  // The token works once.
  EXPECT_EQ(c.get("/v1/account-resets/" + token).status, 404);
  EXPECT_EQ(c.post("/v1/auth/account-reset", reset_body(token, random_auth_key(), fake_public_key())).status, 404);

  // Every old session ends; only the new credentials sign in.
  EXPECT_EQ(c.get("/v1/account", m.accessToken).status, 401);
  EXPECT_EQ(c.post("/v1/auth/login", json::object{{"email", m.email}, {"authKey", m.authKey}}).status, 401);
  EXPECT_NO_THROW(login(c, m.email, new_key));
  auto account = c.get("/v1/account", access);
  ASSERT_EQ(account.status, 200);
  EXPECT_EQ(str(account.json(), "encPublicKey"), new_pk);

  // Personal vaults are gone for good, shown to sync as deleted.
  auto s = c.post("/v1/sync", json::object{{"since", 0}}, access).json().as_object();
  bool tombstone = false;
  for (const auto& v : s.at("vaults").as_array())
    if (str(v, "id") == personal_id) tombstone = !v.as_object().at("deletedAt").is_null();
  EXPECT_TRUE(tombstone);
  EXPECT_TRUE(c.get("/v1/vaults", access).json().as_object().at("vaults").as_array().empty());

  // The shared vault is still open to the member but waits for a key sealed to the new one.
  auto e = org_entry(s, org);
  ASSERT_TRUE(e);
  EXPECT_EQ(ids_of(e->at("accessibleVaultIds")), std::vector<std::string>{vault});
  // Access to the shared vault survives, but no vault carries a sealed key, since the old one was
  // sealed to the replaced public key.
  for (const auto& v : e->at("vaults").as_array()) EXPECT_FALSE(v.as_object().contains("keySealed"));
  // The owner sees the member in pending-keys with the new public key, which is the cue to seal
  // and deliver a new vault key.
  auto pending = c.get(P + org + "/pending-keys", owner.accessToken).json().as_object().at("pending");
  ASSERT_EQ(pending.as_array().size(), 1u);
  EXPECT_EQ(str(pending.as_array()[0], "userId"), mid);
  EXPECT_EQ(str(pending.as_array()[0], "encPublicKey"), new_pk);
  auto d = c.post(P + org + "/key-deliveries",
                  json::object{{"deliveries", json::array{json::object{{"vaultId", vault}, {"userId", mid}, {"keySealed", fake_sealed_key()}}}}},
                  owner.accessToken);
  EXPECT_EQ(d.json().as_object().at("delivered").as_int64(), 1);
  // Syncs from the revision seen before delivery. Once the key arrives the member's sync returns
  // the vault's item again.
  e = org_entry(c.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", json::object{{org, e->at("revision")}}}}, access).json().as_object(), org);
  EXPECT_EQ(ids_of(e->at("items")), std::vector<std::string>{item});
}

TEST_F(OrgReset, OnlyTheNewestLinkWorksAndSuspendedMembersCannotBeReset) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  ASSERT_EQ(c.post(P + org + "/members/" + mid + "/reset", json::object{}, owner.accessToken).status, 204);
  auto first = reset_token_from_outbox(*srv_, m.email);
  // A second reset request replaces the first link: only the newer token still resolves.
  ASSERT_EQ(c.post(P + org + "/members/" + mid + "/reset", json::object{}, owner.accessToken).status, 204);
  auto second = reset_token_from_outbox(*srv_, m.email);
  ASSERT_NE(first, second);
  EXPECT_EQ(c.get("/v1/account-resets/" + first).status, 404);
  EXPECT_EQ(c.get("/v1/account-resets/" + second).status, 200);

  // Suspending the member voids the pending link and blocks new ones.
  c.patch(P + org + "/members/" + mid, json::object{{"status", "suspended"}}, owner.accessToken);
  EXPECT_EQ(c.post("/v1/auth/account-reset", reset_body(second, random_auth_key(), fake_public_key())).status, 404);
  auto again = c.post(P + org + "/members/" + mid + "/reset", json::object{}, owner.accessToken);
  EXPECT_EQ(again.status, 409);
  // Owners cannot start a reset for themselves: 400.
  auto self = c.post(P + org + "/members/" + user_id_in(c, org, owner, owner.email) + "/reset", json::object{}, owner.accessToken);
  EXPECT_EQ(self.status, 400);
  EXPECT_NO_THROW(login(c, m.email, m.authKey));  // nothing changed for the member
}

// A suspension spends the member's pending reset link for good: reactivating the member gives
// back access, not the link. Another organisation's link is its own business.
TEST_F(OrgReset, SuspendingAMemberSpendsTheirResetLinkForGood) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), other_owner = register_user(c, "other"), m = register_user(c, "m");
  auto org = create_org(c, owner, "company", "Acme");
  auto other = create_org(c, other_owner, "company", "Bolt");
  auto mid = join(c, org, owner, m);
  // The same user is also a member of a second organisation, to show that its suspensions do not
  // touch the first one's link.
  auto other_mid = join(c, other, other_owner, m);
  ASSERT_EQ(c.post(P + org + "/members/" + mid + "/reset", json::object{}, owner.accessToken).status, 204);
  auto token = reset_token_from_outbox(*srv_, m.email);
  ASSERT_EQ(c.get("/v1/account-resets/" + token).status, 200);

  // The link dies on suspension and stays dead after reactivation. Using it answers 404 with
  // invalid_reset and leaves the account's credentials unchanged.
  ASSERT_EQ(c.patch(P + org + "/members/" + mid, json::object{{"status", "suspended"}}, owner.accessToken).status, 204);
  EXPECT_EQ(c.get("/v1/account-resets/" + token).status, 404);
  ASSERT_EQ(c.patch(P + org + "/members/" + mid, json::object{{"status", "active"}}, owner.accessToken).status, 204);
  EXPECT_EQ(c.get("/v1/account-resets/" + token).status, 404);
  auto r = c.post("/v1/auth/account-reset", reset_body(token, random_auth_key(), fake_public_key()));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), "invalid_reset");
  EXPECT_NO_THROW(login(c, m.email, m.authKey));  // the account is untouched

  // After reactivation a new link works, and a suspension elsewhere does not spend it.
  ASSERT_EQ(c.post(P + org + "/members/" + mid + "/reset", json::object{}, owner.accessToken).status, 204);
  auto fresh = reset_token_from_outbox(*srv_, m.email);
  ASSERT_NE(fresh, token);
  ASSERT_EQ(c.patch(P + other + "/members/" + other_mid, json::object{{"status", "suspended"}}, other_owner.accessToken).status,
            204);
  EXPECT_EQ(c.get("/v1/account-resets/" + fresh).status, 200);
  auto done = c.post("/v1/auth/account-reset", reset_body(fresh, random_auth_key(), fake_public_key()));
  EXPECT_EQ(done.status, 200) << done.body;
}

TEST_F(OrgReset, SoleOwnerCannotDeleteTheAccountWhileOthersRemain) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m"), m2 = register_user(c, "m2");
  auto acme = create_org(c, owner, "company", "Acme");
  auto bolt = create_org(c, owner, "company", "Bolt");
  // Acme and Bolt each have another member. Alone has only its owner, so it alone does not block
  // deletion.
  auto alone = create_org(c, owner, "family", "Alone");
  auto mid = join(c, acme, owner, m);
  join(c, bolt, owner, m2);
  auto lonely_vault = create_vault(c, alone, owner);

  auto r = c.post("/v1/account/delete", json::object{{"authKey", owner.authKey}}, owner.accessToken);
  ASSERT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.error(), "sole_owner");
  auto names = r.json().as_object().at("detail").as_object().at("orgs");
  // The refusal names the blocking organisations, Acme and Bolt, but not Alone.
  EXPECT_EQ(ids_of(names), (std::vector<std::string>{"Acme", "Bolt"}));

  // Another owner in Acme, Bolt's other member gone: nothing blocks any more.
  c.patch(P + acme + "/members/" + mid, json::object{{"role", "owner"}}, owner.accessToken);
  c.del(P + bolt + "/members/" + user_id_in(c, bolt, owner, m2.email), owner.accessToken);
  // The revision of Acme as m sees it, taken before the deletion so its increase can be checked.
  auto before = org_entry(sync(c, m), acme)->at("revision").as_int64();
  r = c.post("/v1/account/delete", json::object{{"authKey", owner.authKey}}, owner.accessToken);
  ASSERT_EQ(r.status, 204) << r.body;

  auto e = org_entry(sync(c, m), acme);
  ASSERT_TRUE(e);
  // The owner's departure raises Acme's revision, so other members' syncs pick up the change, and
  // leaves one member.
  EXPECT_GT(e->at("revision").as_int64(), before);
  auto members = c.get(P + acme + "/members", m.accessToken).json().as_object().at("members");
  EXPECT_EQ(members.as_array().size(), 1u);
  // Organisations left without members go with the account.
  EXPECT_EQ(c.get(P + alone, m.accessToken).status, 404);
  EXPECT_EQ(c.get("/v1/vaults/" + lonely_vault + "/grants", m.accessToken).status, 404);
}

}  // namespace
