// Invitations, grants, key delivery, suspension and the organisation part of sync.
#include "orgs_support.hpp"

using namespace orgtest;

namespace {

// Fixture whose single ServerProcess is built once before the first test of the suite and deleted
// after the last, so every test here talks to the same running server and shares its state; each
// test therefore creates its own users, organisation and vaults instead of relying on what earlier
// tests left behind.
class OrgSharing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new ServerProcess(); }
  // Resetting the pointer after deletion leaves srv_ null, so no test can reach a deleted server
  // through it.
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static ServerProcess* srv_;
};
ServerProcess* OrgSharing::srv_ = nullptr;

// Prefix for organisation-scoped routes; the organisation id and sub-path are appended directly,
// e.g. P + org + "/teams".
const std::string P = "/v1/orgs/";

// These three helpers read one organisation's entry from a sync response and return the ids listed
// in the named array, using ids_of from the support header.
std::vector<std::string> item_ids(const json::object& entry) { return ids_of(entry.at("items")); }
std::vector<std::string> vault_ids(const json::object& entry) { return ids_of(entry.at("vaults")); }
std::vector<std::string> accessible(const json::object& entry) { return ids_of(entry.at("accessibleVaultIds")); }

// Scans the entry's vault array for the given id and returns a pointer into that same entry, so it
// is only usable while the entry lives; nullptr means the vault is not in this sync batch.
const json::object* vault_in(const json::object& entry, const std::string& id) {
  for (const auto& v : entry.at("vaults").as_array())
    if (str(v, "id") == id) return &v.as_object();
  return nullptr;
}

// Covers the whole invitation life cycle: creation and mailing, public metadata, refusal for the
// wrong account, single use, and revocation.
TEST_F(OrgSharing, InvitationOnlyAdmitsTheInvitedAccountAndWorksOnce) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), bob = register_user(c, "bob"), eve = register_user(c, "eve");
  auto org = create_org(c, owner, "government", "Ministry");
  // The address is padded with spaces on purpose; the metadata check below expects bob.email back
  // exactly, and bob's acceptance must still match it.
  auto r = c.post(P + org + "/invitations", json::object{{"email", "  " + bob.email + " "}, {"role", "admin"}},
                  owner.accessToken);
  ASSERT_EQ(r.status, 201) << r.body;
  std::string url = str(r.json(), "inviteUrl");
  // rfind with start position 0 is a starts-with test: the link must be the server URL followed by
  // "/join#", and the token is the part after the '#'.
  EXPECT_EQ(url.rfind(srv_->url() + "/join#", 0), 0u) << url;
  std::string token = fragment_of(url);

  // The link goes out by mail to the invited address.
  bool mailed = false;
  // A mail counts only when one message holds both the invited address and the exact link, so a
  // link sent to someone else does not pass.
  for (const auto& m : srv_->outbox())
    if (m.find(bob.email) != std::string::npos && m.find(url) != std::string::npos) mailed = true;
  EXPECT_TRUE(mailed);

  // The metadata lookup carries no access token, so the token alone is enough to read who invited
  // whom and with which role.
  auto meta = c.get("/v1/invitations/" + token);
  ASSERT_EQ(meta.status, 200) << meta.body;
  auto mo = meta.json().as_object();
  EXPECT_EQ(mo.at("email").as_string(), bob.email);
  EXPECT_EQ(mo.at("inviterEmail").as_string(), owner.email);
  EXPECT_EQ(mo.at("orgName").as_string(), "Ministry");
  EXPECT_EQ(mo.at("orgType").as_string(), "government");
  EXPECT_EQ(mo.at("role").as_string(), "admin");

  // Someone else holding the link is turned away, and the invitation stays usable.
  auto wrong = c.post("/v1/invitations/accept", json::object{{"token", token}}, eve.accessToken);
  // Eve is signed in but is not the invited address, so she gets 403 with a named error; bob's
  // acceptance afterwards proves the invitation was not used up.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.error(), "invitation_email_mismatch");
  // The failed attempt gives eve no membership: the organisation still answers 404 to her, as to
  // any non-member.
  EXPECT_EQ(c.get(P + org, eve.accessToken).status, 404);
  // Acceptance without an access token is refused with 401 before the invitation is looked at.
  EXPECT_EQ(c.post("/v1/invitations/accept", json::object{{"token", token}}).status, 401);

  auto ok = c.post("/v1/invitations/accept", json::object{{"token", token}}, bob.accessToken);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(str(ok.json(), "orgId"), org);
  auto entry = org_entry(sync(c, bob), org);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->at("role").as_string(), "admin");

  // Consumed: answers as invalid from now on.
  EXPECT_EQ(c.get("/v1/invitations/" + token).status, 404);
  EXPECT_EQ(c.post("/v1/invitations/accept", json::object{{"token", token}}, bob.accessToken).status, 404);
  // Bob is now a member, so inviting his address again conflicts with 409 even though the old
  // token is consumed.
  EXPECT_EQ(c.post(P + org + "/invitations", json::object{{"email", bob.email}, {"role", "member"}}, owner.accessToken).status,
            409);

  // Revoked: the same.
  auto carol = register_user(c, "carol");
  // invite returns the raw token; its invitation id is found only through the owner's listing
  // below, matched by email.
  auto t2 = invite(c, org, owner, carol.email);
  auto list = c.get(P + org + "/invitations", owner.accessToken).json();
  std::string inv_id;
  for (const auto& i : list.as_object().at("invitations").as_array())
    if (str(i, "email") == carol.email) inv_id = str(i, "id");
  // Guards the delete below: with an empty id the request would go to the listing route rather
  // than one invitation.
  ASSERT_FALSE(inv_id.empty());
  EXPECT_EQ(c.del(P + org + "/invitations/" + inv_id, owner.accessToken).status, 204);
  EXPECT_EQ(c.get("/v1/invitations/" + t2).status, 404);
  EXPECT_EQ(c.post("/v1/invitations/accept", json::object{{"token", t2}}, carol.accessToken).status, 404);
  list = c.get(P + org + "/invitations", owner.accessToken).json();
  // Consumed and revoked invitations stay in the listing and are told apart only by which
  // timestamp is set.
  for (const auto& i : list.as_object().at("invitations").as_array()) {
    if (str(i, "email") == carol.email) {
      EXPECT_FALSE(i.as_object().at("revokedAt").is_null());
    }
    if (str(i, "email") == bob.email) {
      EXPECT_FALSE(i.as_object().at("consumedAt").is_null());
    }
  }
  // A token that never existed answers 404 just like a consumed or revoked one, so the response
  // does not reveal which case applies.
  EXPECT_EQ(c.get("/v1/invitations/not-a-token").status, 404);
}

// Shows that effective permission is the highest of the member's direct grant and any team grant,
// recomputed after each change.
TEST_F(OrgSharing, DirectAndTeamGrantsTheHigherPermissionWins) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto vault = create_vault(c, org, owner);
  auto item = create_item(c, vault, owner);

  // The team id is read from the create response without a status check; the membership add right
  // after is asserted instead.
  auto team = str(c.post(P + org + "/teams", json::object{{"name", "Ops"}}, owner.accessToken).json(), "id");
  ASSERT_EQ(c.post(P + org + "/teams/" + team + "/members", json::object{{"userId", mid}}, owner.accessToken).status, 204);

  // Derives the permission m currently sees: "none" when the vault is missing from
  // accessibleVaultIds, "?" when it is listed as accessible but its vault record is absent from
  // this sync.
  auto permission_of_m = [&]() -> std::string {
    auto e = org_entry(sync(c, m), org);
    if (!contains(accessible(*e), vault)) return "none";
    auto v = vault_in(*e, vault);
    return v ? std::string(v->at("permission").as_string()) : "?";
  };
  EXPECT_EQ(permission_of_m(), "none");

  // Read through the team, then a direct write beats it; raising the same team to manage then
  // beats the direct write.
  auto tg = grant(c, vault, owner, json::object{{"teamId", team}, {"permission", "read"}});
  ASSERT_EQ(tg.status, 200) << tg.body;
  EXPECT_EQ(permission_of_m(), "read");
  auto ug = grant(c, vault, owner, json::object{{"userId", mid}, {"permission", "write"}});
  ASSERT_EQ(ug.status, 200);
  EXPECT_EQ(permission_of_m(), "write");
  // Granting the team again replaces its earlier read grant rather than adding one, which the
  // two-grant count at the end relies on.
  grant(c, vault, owner, json::object{{"teamId", team}, {"permission", "manage"}});
  EXPECT_EQ(permission_of_m(), "manage");
  // Dropping the direct grant leaves the team's manage.
  EXPECT_EQ(c.del("/v1/vaults/" + vault + "/grants/" + str(ug.json(), "id"), owner.accessToken).status, 204);
  EXPECT_EQ(permission_of_m(), "manage");
  // Leaving the team leaves nothing.
  EXPECT_EQ(c.del(P + org + "/teams/" + team + "/members/" + mid, owner.accessToken).status, 204);
  EXPECT_EQ(permission_of_m(), "none");
  // With no grant left, the item itself is hidden with 404, not refused with 403.
  EXPECT_EQ(c.get("/v1/items/" + item, m.accessToken).status, 404);

  auto listing = c.get("/v1/vaults/" + vault + "/grants", owner.accessToken).json().as_object();
  ASSERT_EQ(listing.at("grants").as_array().size(), 2u);  // the creator's and the team's
  ASSERT_EQ(listing.at("userKeys").as_array().size(), 1u);  // only the creator can open it now
}

TEST_F(OrgSharing, VaultPermissionGatesEachAction) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner");
  auto org = create_org(c, owner);
  // Each row lists the expected status for one direct permission; "none" gets 404 everywhere
  // because the vault is invisible, while read and write get 403 for actions above their level.
  struct Row {
    const char* permission;
    int read_item, write_item, rename, list_grants;
  } rows[] = {
      {"none", 404, 404, 404, 404},
      {"read", 200, 403, 403, 403},
      {"write", 200, 200, 403, 403},
      {"manage", 200, 200, 200, 200},
  };
  for (const auto& row : rows) {
    // A new user and new vault per row keep one row's grant from leaking into the next row's
    // checks.
    auto u = register_user(c, "u");
    auto uid = join(c, org, owner, u);
    auto vault = create_vault(c, org, owner);
    auto item = create_item(c, vault, owner);
    // The "none" row makes no grant at all, so the user is a member of the organisation with no
    // tie to this vault.
    if (std::string(row.permission) != "none") {
      ASSERT_EQ(grant(c, vault, owner, json::object{{"userId", uid}, {"permission", row.permission}}).status, 200);
    }
    EXPECT_EQ(c.get("/v1/items/" + item, u.accessToken).status, row.read_item) << row.permission;
    auto w = c.post("/v1/items", json::object{{"vaultId", vault}, {"contentCt", "x"}}, u.accessToken);
    EXPECT_EQ(w.status, row.write_item) << row.permission;
    EXPECT_EQ(c.patch("/v1/vaults/" + vault, json::object{{"nameCt", "renamed"}}, u.accessToken).status, row.rename)
        << row.permission;
    EXPECT_EQ(c.get("/v1/vaults/" + vault + "/grants", u.accessToken).status, row.list_grants) << row.permission;
    // A user granting themselves manage succeeds only where they could already list grants (the
    // manage row); otherwise it fails with that row's list_grants status.
    EXPECT_EQ(grant(c, vault, u, json::object{{"userId", uid}, {"permission", "manage"}}).status,
              row.list_grants == 200 ? 200 : row.list_grants)
        << row.permission;
  }
}

// Follows a grant made without a sealed key: the vault is announced empty, a key holder is told to
// deliver, and delivery then sends the vault with all its items.
TEST_F(OrgSharing, KeyDeliveryResendsTheVaultWithItsOlderItems) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m"), outsider = register_user(c, "x");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto vault = create_vault(c, org, owner);
  auto i1 = create_item(c, vault, owner), i2 = create_item(c, vault, owner);

  ASSERT_EQ(grant(c, vault, owner, json::object{{"userId", mid}, {"permission", "read"}}).status, 200);
  auto first = sync(c, m);
  auto e = org_entry(first, org);
  ASSERT_TRUE(e);
  ASSERT_NE(vault_in(*e, vault), nullptr);
  // The vault is listed but carries no keySealed and no items yet; m holds no key, so has nothing
  // to deliver and sees pendingDeliveries 0.
  EXPECT_FALSE(vault_in(*e, vault)->contains("keySealed"));  // awaiting its key
  EXPECT_TRUE(item_ids(*e).empty());                          // unreadable without it
  EXPECT_EQ(e->at("pendingDeliveries").as_int64(), 0);
  // Cursor saved before delivery; the sync after delivery starts from it to prove older items
  // still come.
  std::int64_t cursor = e->at("revision").as_int64();

  // The owner holds the key, so the owner is told there is something to deliver.
  EXPECT_EQ(org_entry(sync(c, owner), org)->at("pendingDeliveries").as_int64(), 1);
  auto pending = c.get(P + org + "/pending-keys", owner.accessToken).json().as_object().at("pending");
  ASSERT_EQ(pending.as_array().size(), 1u);
  EXPECT_EQ(str(pending.as_array()[0], "vaultId"), vault);
  EXPECT_EQ(str(pending.as_array()[0], "userId"), mid);
  EXPECT_FALSE(str(pending.as_array()[0], "encPublicKey").empty());
  // The waiting member gets an empty pending list, since they cannot seal the key for themselves.
  EXPECT_TRUE(c.get(P + org + "/pending-keys", m.accessToken).json().as_object().at("pending").as_array().empty());

  // Posts one delivery for this vault, sealed to to_user, signed in as by.
  auto deliver = [&](const TestUser& by, const std::string& to_user) {
    return c.post(P + org + "/key-deliveries",
                  json::object{{"deliveries", json::array{json::object{
                                                  {"vaultId", vault}, {"userId", to_user}, {"keySealed", fake_sealed_key()}}}}},
                  by.accessToken);
  };
  // Who may not deliver: the waiting member (no key) and outsiders.
  EXPECT_EQ(deliver(m, mid).json().as_object().at("delivered").as_int64(), 0);
  EXPECT_EQ(deliver(outsider, mid).status, 404);
  // A keySealed that is not in sealed-key form is rejected with 400 even from the owner, who could
  // deliver.
  auto bad = c.post(P + org + "/key-deliveries",
                    json::object{{"deliveries", json::array{json::object{{"vaultId", vault}, {"userId", mid}, {"keySealed", "not key"}}}}},
                    owner.accessToken);
  EXPECT_EQ(bad.status, 400);

  auto d = deliver(owner, mid);
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.json().as_object().at("delivered").as_int64(), 1);
  // Repeating a completed delivery reports 0, since the member already has a key in place.
  EXPECT_EQ(deliver(owner, mid).json().as_object().at("delivered").as_int64(), 0);  // already there

  // The member's next sync, from the old cursor, carries the vault with its key and every item,
  // even though the items are older than the cursor.
  auto next = sync(c, m, json::object{{org, cursor}});
  e = org_entry(next, org);
  ASSERT_NE(vault_in(*e, vault), nullptr);
  EXPECT_TRUE(vault_in(*e, vault)->contains("keySealed"));
  EXPECT_EQ(item_ids(*e), ids_of(json::array{json::string(i1), json::string(i2)}));
  cursor = e->at("revision").as_int64();
  // Syncing again from the newest revision returns no vaults or items, but accessibleVaultIds
  // still lists the vault on every sync.
  e = org_entry(sync(c, m, json::object{{org, cursor}}), org);
  EXPECT_TRUE(vault_ids(*e).empty());
  EXPECT_TRUE(item_ids(*e).empty());
  EXPECT_EQ(accessible(*e), std::vector<std::string>{vault});

  auto listing = c.get("/v1/vaults/" + vault + "/grants", owner.accessToken).json().as_object();
  // Every per-user key in the grant listing must now be marked delivered, and the owner's pending
  // count drops back to 0.
  for (const auto& k : listing.at("userKeys").as_array()) EXPECT_TRUE(k.as_object().at("delivered").as_bool());
  EXPECT_EQ(org_entry(sync(c, owner), org)->at("pendingDeliveries").as_int64(), 0);
}

// A grant that includes keySealed opens the vault at once; such a grant needs the recipient to
// have published a public key.
TEST_F(OrgSharing, GrantCarryingASealedKeyOpensAtOnceAndNeedsAPublicKey) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m");
  // An account that never published its public keys.
  auto body = registration_body(unique_email("nokeys"), random_auth_key());
  // Both public keys are removed from the registration body before sending, creating an account
  // that has none.
  body.erase("encPublicKey");
  body.erase("signPublicKey");
  auto reg = c.post("/v1/auth/register", body);
  ASSERT_EQ(reg.status, 200) << reg.body;
  // Only the email and the access token from registration are filled in; that is enough for join
  // and the calls below.
  TestUser nokeys{std::string(body.at("email").as_string()), "", str(reg.json(), "accessToken"), "", ""};

  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto nid = join(c, org, owner, nokeys);
  auto vault = create_vault(c, org, owner);
  create_item(c, vault, owner);

  // With the key in the grant, m's first sync already carries keySealed and the one item, with no
  // delivery step.
  ASSERT_EQ(grant(c, vault, owner, json::object{{"userId", mid}, {"permission", "write"}, {"keySealed", fake_sealed_key()}}).status, 200);
  auto e = org_entry(sync(c, m), org);
  ASSERT_NE(vault_in(*e, vault), nullptr);
  EXPECT_TRUE(vault_in(*e, vault)->contains("keySealed"));
  EXPECT_EQ(item_ids(*e).size(), 1u);

  // A sealed key for an account without a public key is refused with 400, while the same grant
  // without a key succeeds.
  EXPECT_EQ(grant(c, vault, owner, json::object{{"userId", nid}, {"permission", "read"}, {"keySealed", fake_sealed_key()}}).status, 400);
  ASSERT_EQ(grant(c, vault, owner, json::object{{"userId", nid}, {"permission", "read"}}).status, 200);
  // Without a public key nobody can seal to them, so they are not counted as pending.
  EXPECT_EQ(org_entry(sync(c, owner), org)->at("pendingDeliveries").as_int64(), 0);
  // Unknown team gives 404; naming both a user and a team gives 400, as does a permission outside
  // none/read/write/manage.
  EXPECT_EQ(grant(c, vault, owner, json::object{{"teamId", "nope"}, {"permission", "read"}}).status, 404);
  EXPECT_EQ(grant(c, vault, owner, json::object{{"userId", mid}, {"teamId", "x"}, {"permission", "read"}}).status, 400);
  EXPECT_EQ(grant(c, vault, owner, json::object{{"userId", mid}, {"permission", "admin"}}).status, 400);
}

// Suspending a member hides all their shared vaults at once, and reactivating restores them in
// full.
TEST_F(OrgSharing, SuspensionClosesEverySharedVaultAtOnce) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto v1 = create_vault(c, org, owner), v2 = create_vault(c, org, owner);
  auto item = create_item(c, v1, owner);
  create_item(c, v2, owner);
  // Both grants include a sealed key, so m can read both vaults straight away; the return statuses
  // go unchecked.
  for (const auto& v : {v1, v2})
    grant(c, v, owner, json::object{{"userId", mid}, {"permission", "write"}, {"keySealed", fake_sealed_key()}});
  auto e = org_entry(sync(c, m), org);
  EXPECT_EQ(accessible(*e).size(), 2u);
  std::int64_t cursor = e->at("revision").as_int64();

  ASSERT_EQ(c.patch(P + org + "/members/" + mid, json::object{{"status", "suspended"}}, owner.accessToken).status, 204);
  // Syncing from the pre-suspension cursor still yields the entry but with no accessible vaults
  // and no vault records.
  e = org_entry(sync(c, m, json::object{{org, cursor}}), org);
  ASSERT_TRUE(e);  // still listed, with nothing in it
  EXPECT_TRUE(accessible(*e).empty());
  EXPECT_TRUE(vault_ids(*e).empty());
  EXPECT_EQ(c.get("/v1/items/" + item, m.accessToken).status, 404);
  // Writes into the vault answer 404, as if the vault did not exist, while the member listing
  // answers 403 because the membership still exists.
  EXPECT_EQ(c.post("/v1/items", json::object{{"vaultId", v1}, {"contentCt", "x"}}, m.accessToken).status, 404);
  EXPECT_EQ(c.get(P + org + "/members", m.accessToken).status, 403);
  cursor = e->at("revision").as_int64();

  // Reactivated: everything comes back whole, whatever the cursor.
  ASSERT_EQ(c.patch(P + org + "/members/" + mid, json::object{{"status", "active"}}, owner.accessToken).status, 204);
  // The cursor taken during suspension is ignored for the restored vaults: both vaults and both
  // items come back, not only changes newer than it.
  e = org_entry(sync(c, m, json::object{{org, cursor}}), org);
  EXPECT_EQ(accessible(*e).size(), 2u);
  EXPECT_EQ(vault_ids(*e).size(), 2u);
  EXPECT_EQ(item_ids(*e).size(), 2u);
}

// Checks that each organisation in sync has its own cursor and entry, and that changes, leaving
// and bogus cursors affect only the one named.
TEST_F(OrgSharing, SyncCursorsAcrossTwoOrganisations) {
  Client c(srv_->port());
  auto a_owner = register_user(c, "a"), b_owner = register_user(c, "b"), u = register_user(c, "u");
  auto outsider = register_user(c, "x");
  auto a = create_org(c, a_owner, "company", "A"), b = create_org(c, b_owner, "family", "B");
  auto ua = join(c, a, a_owner, u), ub = join(c, b, b_owner, u);
  auto va = create_vault(c, a, a_owner), vb = create_vault(c, b, b_owner);
  // Grants are made before the items exist, so both items are created after m already has access
  // and keys.
  grant(c, va, a_owner, json::object{{"userId", ua}, {"permission", "read"}, {"keySealed", fake_sealed_key()}});
  grant(c, vb, b_owner, json::object{{"userId", ub}, {"permission", "write"}, {"keySealed", fake_sealed_key()}});
  auto ia = create_item(c, va, a_owner), ib = create_item(c, vb, b_owner);

  auto full = sync(c, u);
  auto ea = org_entry(full, a), eb = org_entry(full, b);
  ASSERT_TRUE(ea && eb);
  EXPECT_EQ(item_ids(*ea), std::vector<std::string>{ia});
  EXPECT_EQ(item_ids(*eb), std::vector<std::string>{ib});
  EXPECT_EQ(str(*ea, "name"), "A");
  EXPECT_EQ(str(*eb, "type"), "family");
  EXPECT_EQ(str(*eb, "role"), "member");
  // memberVaultCreation comes back true for the family organisation B; the test only checks that
  // flag for B.
  EXPECT_TRUE(eb->at("memberVaultCreation").as_bool());
  // Cursors map each organisation id to its entry's revision, the form sync takes for incremental
  // requests.
  json::object cursors{{a, ea->at("revision")}, {b, eb->at("revision")}};

  // Nothing new: both entries stay, empty but for what may be opened.
  auto quiet = sync(c, u, cursors);
  // Each pair ties an organisation to its one vault so the same checks run for A and B.
  for (const auto& [org, vault] : {std::pair{a, va}, std::pair{b, vb}}) {
    auto e = org_entry(quiet, org);
    EXPECT_TRUE(vault_ids(*e).empty());
    EXPECT_TRUE(item_ids(*e).empty());
    EXPECT_EQ(accessible(*e), std::vector<std::string>{vault});
  }

  // A change in B reaches only B's entry, and only the change.
  auto ib2 = create_item(c, vb, u);
  auto changed = sync(c, u, cursors);
  EXPECT_TRUE(item_ids(*org_entry(changed, a)).empty());
  EXPECT_EQ(item_ids(*org_entry(changed, b)), std::vector<std::string>{ib2});
  // B's revision moves past its cursor while A's stays equal to its cursor, since nothing in A
  // changed.
  EXPECT_GT(org_entry(changed, b)->at("revision").as_int64(), cursors[b].as_int64());
  EXPECT_EQ(org_entry(changed, a)->at("revision"), cursors[a]);
  cursors[b] = org_entry(changed, b)->at("revision");

  // Leaving A drops its entry; B goes on from its cursor.
  ASSERT_EQ(c.del(P + a + "/members/" + ua, u.accessToken).status, 204);
  auto after = sync(c, u, cursors);
  EXPECT_FALSE(org_entry(after, a));
  ASSERT_TRUE(org_entry(after, b));
  EXPECT_TRUE(item_ids(*org_entry(after, b)).empty());
  EXPECT_EQ(c.get("/v1/items/" + ia, u.accessToken).status, 404);

  // A cursor the service never issued counts as none: everything comes again.
  auto ahead = sync(c, u, json::object{{b, 1'000'000}});
  EXPECT_EQ(item_ids(*org_entry(ahead, b)).size(), 2u);

  // Outsiders see nothing of either organisation.
  EXPECT_TRUE(sync(c, outsider).at("orgs").as_array().empty());
  EXPECT_EQ(c.get("/v1/items/" + ib, outsider.accessToken).status, 404);
  EXPECT_EQ(c.get("/v1/vaults/" + vb + "/grants", outsider.accessToken).status, 404);
  EXPECT_EQ(c.get(P + b + "/vaults", outsider.accessToken).status, 404);
}

// Compares the admin and member vault listings, and checks that renaming a vault raises the
// revision members sync against.
TEST_F(OrgSharing, OrgVaultListingAndRenameRaiseTheRevision) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto v1 = create_vault(c, org, owner), v2 = create_vault(c, org, owner);
  grant(c, v1, owner, json::object{{"userId", mid}, {"permission", "read"}});
  // Admins list every vault with its recovery copy; members only what they may open.
  auto all = c.get(P + org + "/vaults", owner.accessToken).json().as_object().at("vaults");
  // v2 is never granted, so only the owner's listing has two entries, each with recoveryKeySealed;
  // m sees v1 alone.
  EXPECT_EQ(ids_of(all).size(), 2u);
  for (const auto& v : all.as_array()) EXPECT_TRUE(v.as_object().contains("recoveryKeySealed"));
  EXPECT_EQ(ids_of(c.get(P + org + "/vaults", m.accessToken).json().as_object().at("vaults")),
            std::vector<std::string>{v1});

  auto before = org_entry(sync(c, m), org)->at("revision").as_int64();
  // The rename carries nameCt, which sync is then expected to return for v1 unchanged.
  ASSERT_EQ(c.patch("/v1/vaults/" + v1, json::object{{"nameCt", "renamed"}}, owner.accessToken).status, 200);
  auto e = org_entry(sync(c, m, json::object{{org, before}}), org);
  EXPECT_GT(e->at("revision").as_int64(), before);
  ASSERT_NE(vault_in(*e, v1), nullptr);
  EXPECT_EQ(str(*vault_in(*e, v1), "nameCt"), "renamed");
  (void)v2;
}

// Sorts out who may deliver a key and to whom: key holders and admins may, and only to members
// with a grant lacking a key.
TEST_F(OrgSharing, DeliveriesComeFromKeyHoldersOrAdminsAndOnlyReachMembersWithAccess) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), admin = register_user(c, "admin");
  auto holder = register_user(c, "holder"), waiting = register_user(c, "waiting"), other = register_user(c, "other");
  auto org = create_org(c, owner);
  // The admin joins with role "admin" but gets no grant on the vault, so holds no copy of its key.
  join(c, org, owner, admin, "admin");
  auto hid = join(c, org, owner, holder);
  auto wid = join(c, org, owner, waiting);
  auto oid = join(c, org, owner, other);
  auto vault = create_vault(c, org, owner);
  grant(c, vault, owner, json::object{{"userId", hid}, {"permission", "read"}, {"keySealed", fake_sealed_key()}});
  grant(c, vault, owner, json::object{{"userId", wid}, {"permission", "read"}});
  // Returns the delivered count on success and the negated status otherwise, so a 404 shows up as
  // -404 and cannot be mistaken for a count.
  auto deliver = [&](const TestUser& by, const std::string& to) {
    auto r = c.post(P + org + "/key-deliveries",
                    json::object{{"deliveries", json::array{json::object{{"vaultId", vault}, {"userId", to}, {"keySealed", fake_sealed_key()}}}}},
                    by.accessToken);
    return r.status == 200 ? r.json().as_object().at("delivered").as_int64() : -r.status;
  };
  // A plain member holding the key sees and may fill the gap; one without access may not.
  EXPECT_EQ(org_entry(sync(c, holder), org)->at("pendingDeliveries").as_int64(), 1);
  // "other" has no grant and no key, so the call succeeds but delivers 0; holder aiming at "other"
  // also gets 0 because other has no grant to deliver to.
  EXPECT_EQ(deliver(other, wid), 0);
  EXPECT_EQ(deliver(holder, oid), 0);  // no access, nothing to deliver to
  // An admin without access to the vault reseals from the recovery kit.
  EXPECT_EQ(ids_of(c.get(P + org + "/pending-keys", admin.accessToken).json().as_object().at("pending"), "userId"),
            std::vector<std::string>{wid});
  // The admin's delivery counts 1, after which holder's attempt finds nothing to do and holder's
  // pending count returns to 0.
  EXPECT_EQ(deliver(admin, wid), 1);
  EXPECT_EQ(deliver(holder, wid), 0);
  EXPECT_EQ(org_entry(sync(c, holder), org)->at("pendingDeliveries").as_int64(), 0);
}

// A member's sealed vault key, once in place, stays: a manager's grant (or a delivery) cannot
// swap in a key of its own choosing, for another member or for the owner. Permissions still
// change, and a member without a key still gets one from a grant.
TEST_F(OrgSharing, AKeyInPlaceIsNeverReplacedByAGrantOrADelivery) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), manager = register_user(c, "manager");
  auto victim = register_user(c, "victim"), newcomer = register_user(c, "newcomer");
  auto org = create_org(c, owner);
  // The owner's member id is looked up by email, since the owner joined by creating the
  // organisation rather than through join.
  auto owner_id = user_id_in(c, org, owner, owner.email);
  auto manager_id = join(c, org, owner, manager);
  auto victim_id = join(c, org, owner, victim);
  auto newcomer_id = join(c, org, owner, newcomer);
  auto vault = create_vault(c, org, owner);
  ASSERT_EQ(grant(c, vault, owner, json::object{{"userId", manager_id}, {"permission", "manage"}, {"keySealed", fake_sealed_key()}}).status, 200);
  ASSERT_EQ(grant(c, vault, owner, json::object{{"userId", victim_id}, {"permission", "read"}, {"keySealed", fake_sealed_key()}}).status, 200);
  // Returns the sealed key a user sees for the vault, or an empty string when the entry, the vault
  // or its key is absent; the checks below treat empty as no key.
  auto key_of = [&](const TestUser& u) {
    auto e = org_entry(sync(c, u), org);
    const auto* v = e ? vault_in(*e, vault) : nullptr;
    return v && v->contains("keySealed") ? std::string(v->at("keySealed").as_string()) : std::string();
  };
  const std::string victim_key = key_of(victim), owner_key = key_of(owner);
  ASSERT_FALSE(victim_key.empty());
  ASSERT_FALSE(owner_key.empty());

  struct Case {
    const char* name;
    std::string user_id;
    const char* permission;
  };
  const std::vector<Case> cases = {
      {"a member's grant, same permission", victim_id, "read"},
      {"a member's grant, raised", victim_id, "write"},
      {"the owner's own grant", owner_id, "manage"},
  };
  // Each grant is accepted with 200, yet the checks after the delivery show neither key was
  // swapped, while the raised permission took effect.
  for (const auto& tc : cases) {
    auto r = grant(c, vault, manager, json::object{{"userId", tc.user_id}, {"permission", tc.permission}, {"keySealed", fake_sealed_key()}});
    EXPECT_EQ(r.status, 200) << tc.name << ": " << r.body;
  }
  auto d = c.post(P + org + "/key-deliveries",
                  json::object{{"deliveries", json::array{json::object{{"vaultId", vault}, {"userId", victim_id}, {"keySealed", fake_sealed_key()}}}}},
                  manager.accessToken);
  EXPECT_EQ(d.json().as_object().at("delivered").as_int64(), 0);
  EXPECT_EQ(key_of(victim), victim_key);
  EXPECT_EQ(key_of(owner), owner_key);
  // The permission ends at "write" because the second case raised it, even though the key stayed.
  EXPECT_EQ(str(*vault_in(*org_entry(sync(c, victim), org), vault), "permission"), "write");

  // A grant without a key leaves the key in place too; one for a member without a key brings it.
  ASSERT_EQ(grant(c, vault, manager, json::object{{"userId", victim_id}, {"permission", "read"}}).status, 200);
  EXPECT_EQ(key_of(victim), victim_key);
  // The exact sealed value is kept so the newcomer's key can be compared with what the grant
  // supplied.
  const std::string first_key = fake_sealed_key();
  ASSERT_EQ(grant(c, vault, manager, json::object{{"userId", newcomer_id}, {"permission", "read"}, {"keySealed", first_key}}).status, 200);
  EXPECT_EQ(key_of(newcomer), first_key);
}

// Deleting a team drops the grants given through it, and deleting the organisation removes it from
// every member's sync and closes its vaults.
TEST_F(OrgSharing, TeamsAndOrganisationDeletionTakeAccessAway) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m"), stranger = register_user(c, "s");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto vault = create_vault(c, org, owner);
  // The team name has spaces around it; the test only checks the later rename, not how this name
  // is stored.
  auto team = str(c.post(P + org + "/teams", json::object{{"name", " Ops "}}, owner.accessToken).json(), "id");
  // Adding an unknown user id to a team fails with 404.
  EXPECT_EQ(c.post(P + org + "/teams/" + team + "/members", json::object{{"userId", "nobody"}}, owner.accessToken).status, 404);
  // The status is not checked here; the memberIds check below confirms m was added.
  c.post(P + org + "/teams/" + team + "/members", json::object{{"userId", mid}}, owner.accessToken);
  ASSERT_EQ(c.patch(P + org + "/teams/" + team, json::object{{"name", "Operations"}}, owner.accessToken).status, 204);
  auto teams = c.get(P + org + "/teams", m.accessToken).json().as_object().at("teams");
  ASSERT_EQ(teams.as_array().size(), 1u);
  EXPECT_EQ(str(teams.as_array()[0], "name"), "Operations");
  EXPECT_EQ(ids_of(teams.as_array()[0].as_object().at("memberIds")), std::vector<std::string>{mid});

  grant(c, vault, owner, json::object{{"teamId", team}, {"permission", "write"}});
  EXPECT_EQ(ids_of(org_entry(sync(c, m), org)->at("accessibleVaultIds")), std::vector<std::string>{vault});
  ASSERT_EQ(c.del(P + org + "/teams/" + team, owner.accessToken).status, 204);
  EXPECT_TRUE(org_entry(sync(c, m), org)->at("accessibleVaultIds").as_array().empty());
  // After the team is deleted its grant goes with it, leaving one grant on the vault, the
  // creator's.
  EXPECT_EQ(c.get("/v1/vaults/" + vault + "/grants", owner.accessToken).json().as_object().at("grants").as_array().size(), 1u);

  // /v1/orgs gives each organisation with the caller's role; a user in none gets an empty list.
  auto listed = c.get("/v1/orgs", m.accessToken).json().as_object().at("orgs");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(str(listed.as_array()[0], "role"), "member");
  EXPECT_TRUE(c.get("/v1/orgs", stranger.accessToken).json().as_object().at("orgs").as_array().empty());

  // After deletion the organisation disappears from everyone's sync, including the owner's, and
  // its vault refuses new items with 404.
  ASSERT_EQ(c.del(P + org, owner.accessToken).status, 204);
  EXPECT_FALSE(org_entry(sync(c, m), org));
  EXPECT_FALSE(org_entry(sync(c, owner), org));
  EXPECT_EQ(c.get(P + org, owner.accessToken).status, 404);
  EXPECT_EQ(c.post("/v1/items", json::object{{"vaultId", vault}, {"contentCt", "x"}}, owner.accessToken).status, 404);
}

}  // namespace
