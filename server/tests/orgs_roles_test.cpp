// What each role may do in an organisation, as the service enforces it.
#include "orgs_support.hpp"

using namespace orgtest;

namespace {

// One organisation with a caller of every kind and spare members to act on.
struct World {
  // One user of every kind for the role matrix. owner2 is a second owner and target is an ordinary
  // member for the actions to act on.
  TestUser owner, owner2, admin, member, suspended, outsider, target;
  // The organisation's id and the member ids of owner2 and target, which the member-related
  // actions use in their paths.
  std::string org, owner2_id, target_id;
};

World make_world(Client& c) {
  World w;
  w.owner = register_user(c, "owner");
  w.owner2 = register_user(c, "owner2");
  w.admin = register_user(c, "admin");
  w.member = register_user(c, "member");
  w.suspended = register_user(c, "suspended");
  w.outsider = register_user(c, "outsider");
  w.target = register_user(c, "target");
  w.org = create_org(c, w.owner, "company");
  // owner2 joins as admin and is then promoted, so w.org has two owners and an owner can be
  // suspended or removed without hitting the last-owner rule.
  w.owner2_id = join(c, w.org, w.owner, w.owner2, "admin");
  c.patch("/v1/orgs/" + w.org + "/members/" + w.owner2_id, json::object{{"role", "owner"}},
          w.owner.accessToken);
  join(c, w.org, w.owner, w.admin, "admin");
  join(c, w.org, w.owner, w.member);
  // This user joins and is then suspended, so the matrix can check what a suspended member may
  // still do.
  auto sid = join(c, w.org, w.owner, w.suspended);
  c.patch("/v1/orgs/" + w.org + "/members/" + sid, json::object{{"status", "suspended"}},
          w.owner.accessToken);
  w.target_id = join(c, w.org, w.owner, w.target);
  return w;
}

using Action = HttpResponse (*)(Client&, const World&, const TestUser&);

struct Case {
  const char* name;
  Action act;
  // owner, admin, member, suspended member, outsider
  int expect[5];
};

const std::string P = "/v1/orgs/";

// Owners may do everything listed. Admins may not change roles, act on owners or delete the
// organisation. Members only read. Suspended members are refused with 403 on every action, and
// outsiders with 404.
const Case kCases[] = {
    {"read organisation", [](Client& c, const World& w, const TestUser& u) { return c.get(P + w.org, u.accessToken); },
     {200, 200, 200, 403, 404}},
    {"list members", [](Client& c, const World& w, const TestUser& u) { return c.get(P + w.org + "/members", u.accessToken); },
     {200, 200, 200, 403, 404}},
    {"list teams", [](Client& c, const World& w, const TestUser& u) { return c.get(P + w.org + "/teams", u.accessToken); },
     {200, 200, 200, 403, 404}},
    {"list pending keys", [](Client& c, const World& w, const TestUser& u) { return c.get(P + w.org + "/pending-keys", u.accessToken); },
     {200, 200, 200, 403, 404}},
    {"change settings",
     [](Client& c, const World& w, const TestUser& u) {
       return c.patch(P + w.org, json::object{{"memberVaultCreation", true}}, u.accessToken);
     },
     {200, 200, 403, 403, 404}},
    {"read audit", [](Client& c, const World& w, const TestUser& u) { return c.get(P + w.org + "/audit", u.accessToken); },
     {200, 200, 403, 403, 404}},
    {"invite",
     [](Client& c, const World& w, const TestUser& u) {
       // unique_email gives each invitation a new address, so repeated runs against the shared
       // server never invite the same address twice.
       return c.post(P + w.org + "/invitations",
                     json::object{{"email", unique_email("new")}, {"role", "member"}}, u.accessToken);
     },
     {201, 201, 403, 403, 404}},
    {"list invitations", [](Client& c, const World& w, const TestUser& u) { return c.get(P + w.org + "/invitations", u.accessToken); },
     {200, 200, 403, 403, 404}},
    {"change a member's role",
     [](Client& c, const World& w, const TestUser& u) {
       return c.patch(P + w.org + "/members/" + w.target_id, json::object{{"role", "admin"}}, u.accessToken);
     },
     {204, 403, 403, 403, 404}},
    {"suspend a member",
     [](Client& c, const World& w, const TestUser& u) {
       return c.patch(P + w.org + "/members/" + w.target_id, json::object{{"status", "suspended"}}, u.accessToken);
     },
     {204, 204, 403, 403, 404}},
    {"suspend an owner",
     [](Client& c, const World& w, const TestUser& u) {
       return c.patch(P + w.org + "/members/" + w.owner2_id, json::object{{"status", "suspended"}}, u.accessToken);
     },
     {204, 403, 403, 403, 404}},
    {"remove a member",
     [](Client& c, const World& w, const TestUser& u) { return c.del(P + w.org + "/members/" + w.target_id, u.accessToken); },
     {204, 204, 403, 403, 404}},
    {"remove an owner",
     [](Client& c, const World& w, const TestUser& u) { return c.del(P + w.org + "/members/" + w.owner2_id, u.accessToken); },
     {204, 403, 403, 403, 404}},
    {"email a reset link to a member",
     [](Client& c, const World& w, const TestUser& u) {
       return c.post(P + w.org + "/members/" + w.target_id + "/reset", json::object{}, u.accessToken);
     },
     {204, 204, 403, 403, 404}},
    {"email a reset link to an owner",
     [](Client& c, const World& w, const TestUser& u) {
       return c.post(P + w.org + "/members/" + w.owner2_id + "/reset", json::object{}, u.accessToken);
     },
     {204, 403, 403, 403, 404}},
    {"create a team",
     [](Client& c, const World& w, const TestUser& u) {
       return c.post(P + w.org + "/teams", json::object{{"name", "Ops"}}, u.accessToken);
     },
     {201, 201, 403, 403, 404}},
    {"create a shared vault while members may not",
     [](Client& c, const World& w, const TestUser& u) {
       // A company organisation starts with member vault creation off, so members get 403 here.
       return c.post(P + w.org + "/vaults",
                     json::object{{"nameCt", "n"}, {"keySealed", fake_sealed_key()}, {"recoveryKeySealed", fake_sealed_key()}},
                     u.accessToken);
     },
     {201, 201, 403, 403, 404}},
    {"delete the organisation", [](Client& c, const World& w, const TestUser& u) { return c.del(P + w.org, u.accessToken); },
     {204, 403, 403, 403, 404}},
};

// Like OrgReset, one service process for the suite, with each test building its own users and
// organisations.
class OrgRoles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static ServerProcess* srv_;
};
ServerProcess* OrgRoles::srv_ = nullptr;

TEST_F(OrgRoles, MatrixOfRoleAndAction) {
  Client c(srv_->port());
  const char* who[] = {"owner", "admin", "member", "suspended member", "outsider"};
  for (const auto& k : kCases) {
    for (int i = 0; i < 5; ++i) {
      // A fresh world for every action and actor, 18 actions times 5 actors, because actions such
      // as suspend, remove or delete change the organisation and would skew the next check.
      World w = make_world(c);
      const TestUser* actor[] = {&w.owner, &w.admin, &w.member, &w.suspended, &w.outsider};
      auto r = k.act(c, w, *actor[i]);
      EXPECT_EQ(r.status, k.expect[i]) << k.name << " as " << who[i] << ": " << r.body;
    }
  }
}

// "Manage" on a vault lets anyone raise others' access, but lowering or revoking someone's grant
// does not reach above one's own role: members do not cut admins or owners off, admins do not
// cut owners off. A refusal leaves the grant as it was.
TEST_F(OrgRoles, ManagingAVaultDoesNotReachAboveOnesRole) {
  Client c(srv_->port());
  struct Row {
    const char* manager;
    const char* target;
    int lower, revoke;
  } rows[] = {
      {"member", "owner", 403, 403}, {"member", "admin", 403, 403}, {"member", "member", 200, 204},
      {"admin", "owner", 403, 403},  {"admin", "admin", 200, 204},  {"admin", "member", 200, 204},
      {"owner", "owner", 200, 204},  {"owner", "admin", 200, 204},  {"owner", "member", 200, 204},
  };
  // Members join as members. Admins and owners join as admins, and owners are then promoted by the
  // founder, since the join helper is given only member or admin.
  auto join_as = [&](const std::string& org, const TestUser& founder, const TestUser& who, const std::string& role) {
    auto id = join(c, org, founder, who, role == "member" ? "member" : "admin");
    if (role == "owner") c.patch(P + org + "/members/" + id, json::object{{"role", "owner"}}, founder.accessToken);
    return id;
  };
  for (const auto& row : rows) {
    const std::string what = std::string(row.manager) + " on " + row.target;
    auto founder = register_user(c, "founder"), manager = register_user(c, "manager"), target = register_user(c, "target");
    auto org = create_org(c, founder);
    auto manager_id = join_as(org, founder, manager, row.manager);
    auto target_id = join_as(org, founder, target, row.target);
    auto vault = create_vault(c, org, founder);
    // The manager gets manage on the vault and the target starts at read. Raising to write then
    // succeeds in every row.
    grant(c, vault, founder, json::object{{"userId", manager_id}, {"permission", "manage"}});
    grant(c, vault, founder, json::object{{"userId", target_id}, {"permission", "read"}});
    auto permission_of_target = [&]() -> std::string {
      auto listing = c.get("/v1/vaults/" + vault + "/grants", founder.accessToken).json();
      for (const auto& g : listing.as_object().at("grants").as_array())
        if (g.as_object().contains("userId") && str(g, "userId") == target_id) return str(g, "permission");
      return "none";
    };

    auto raise = grant(c, vault, manager, json::object{{"userId", target_id}, {"permission", "write"}});
    EXPECT_EQ(raise.status, 200) << what << ": " << raise.body;
    auto lower = grant(c, vault, manager, json::object{{"userId", target_id}, {"permission", "read"}});
    EXPECT_EQ(lower.status, row.lower) << what << ": " << lower.body;
    // A refused lowering must leave the target at write. An allowed one moves it to read.
    EXPECT_EQ(permission_of_target(), row.lower == 200 ? "read" : "write") << what;

    std::string grant_id;
    auto listing = c.get("/v1/vaults/" + vault + "/grants", founder.accessToken).json();
    // Grants without a userId are skipped. The target's grant id is needed for the revoke route.
    for (const auto& g : listing.as_object().at("grants").as_array())
      if (g.as_object().contains("userId") && str(g, "userId") == target_id) grant_id = str(g, "id");
    auto revoke = c.del("/v1/vaults/" + vault + "/grants/" + grant_id, manager.accessToken);
    EXPECT_EQ(revoke.status, row.revoke) << what << ": " << revoke.body;
    // The target's grant disappears exactly when the revoke answers 204.
    EXPECT_EQ(permission_of_target() == "none", row.revoke == 204) << what;
  }
  // Anyone may step down from their own grant.
  auto founder = register_user(c, "founder"), admin = register_user(c, "admin");
  auto org = create_org(c, founder);
  auto admin_id = join(c, org, founder, admin, "admin");
  auto vault = create_vault(c, org, founder);
  grant(c, vault, founder, json::object{{"userId", admin_id}, {"permission", "manage"}});
  // An admin with manage may lower their own grant to read.
  EXPECT_EQ(grant(c, vault, admin, json::object{{"userId", admin_id}, {"permission", "read"}}).status, 200);
}

TEST_F(OrgRoles, MembersCreateSharedVaultsOnlyWhenAllowed) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), member = register_user(c, "member");
  auto org = create_org(c, owner, "company");
  join(c, org, owner, member);
  auto body = json::object{{"nameCt", "n"}, {"keySealed", fake_sealed_key()}, {"recoveryKeySealed", fake_sealed_key()}};
  // Refused while memberVaultCreation is off, the company default, and accepted once the owner
  // turns it on.
  EXPECT_EQ(c.post(P + org + "/vaults", body, member.accessToken).status, 403);
  ASSERT_EQ(c.patch(P + org, json::object{{"memberVaultCreation", true}}, owner.accessToken).status, 200);
  auto r = c.post(P + org + "/vaults", body, member.accessToken);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(str(r.json(), "permission"), "manage");  // the creator manages it

  // A family starts with member vault creation on; a company does not.
  auto fam = create_org(c, owner, "family", "The Smiths");
  EXPECT_TRUE(c.get(P + fam, owner.accessToken).json().as_object().at("memberVaultCreation").as_bool());
}

TEST_F(OrgRoles, TheLastOwnerStays) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), admin = register_user(c, "admin");
  auto org = create_org(c, owner);
  auto admin_id = join(c, org, owner, admin, "admin");
  auto owner_id = user_id_in(c, org, owner, owner.email);
  struct Step {
    const char* what;
    HttpResponse r;
  };
  // The three requests run in the order listed. Each would leave the organisation without an
  // owner, so each must fail with 409 last_owner.
  Step steps[] = {
      {"demote self", c.patch(P + org + "/members/" + owner_id, json::object{{"role", "member"}}, owner.accessToken)},
      {"suspend self", c.patch(P + org + "/members/" + owner_id, json::object{{"status", "suspended"}}, owner.accessToken)},
      {"leave", c.del(P + org + "/members/" + owner_id, owner.accessToken)},
  };
  for (auto& s : steps) {
    EXPECT_EQ(s.r.status, 409) << s.what << ": " << s.r.body;
    EXPECT_EQ(s.r.error(), "last_owner") << s.what;
  }
  // With a second owner the first may step down.
  ASSERT_EQ(c.patch(P + org + "/members/" + admin_id, json::object{{"role", "owner"}}, owner.accessToken).status, 204);
  EXPECT_EQ(c.patch(P + org + "/members/" + owner_id, json::object{{"role", "admin"}}, owner.accessToken).status, 204);
  // Now the former admin is the only owner and may not be demoted by anyone.
  auto r = c.patch(P + org + "/members/" + admin_id, json::object{{"role", "member"}}, admin.accessToken);
  EXPECT_EQ(r.status, 409);
}

TEST_F(OrgRoles, BadInputIsRejected) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner");
  auto org = create_org(c, owner);
  auto target = register_user(c, "t");
  auto tid = join(c, org, owner, target);
  // Each bad request is sent while the array is built. All must answer 400: an unknown type, a
  // blank name, a wrong-sized key, an owner invitation, a malformed email, role and status
  // together, unknown values, or a negative limit.
  struct Bad {
    const char* what;
    HttpResponse r;
  } cases[] = {
      {"org type", c.post("/v1/orgs", json::object{{"name", "X"}, {"type", "club"}, {"recoveryPublicKey", fake_public_key()}}, owner.accessToken)},
      {"blank org name", c.post("/v1/orgs", json::object{{"name", "  "}, {"type", "family"}, {"recoveryPublicKey", fake_public_key()}}, owner.accessToken)},
      {"recovery key size", c.post("/v1/orgs", json::object{{"name", "X"}, {"type", "family"}, {"recoveryPublicKey", "abc"}}, owner.accessToken)},
      {"owner invitation", c.post(P + org + "/invitations", json::object{{"email", "a@b.c"}, {"role", "owner"}}, owner.accessToken)},
      {"invitation email", c.post(P + org + "/invitations", json::object{{"email", "nobody"}, {"role", "member"}}, owner.accessToken)},
      {"role and status at once", c.patch(P + org + "/members/" + tid, json::object{{"role", "admin"}, {"status", "active"}}, owner.accessToken)},
      {"unknown role", c.patch(P + org + "/members/" + tid, json::object{{"role", "boss"}}, owner.accessToken)},
      {"unknown status", c.patch(P + org + "/members/" + tid, json::object{{"status", "gone"}}, owner.accessToken)},
      {"audit limit", c.get(P + org + "/audit?limit=-1", owner.accessToken)},
  };
  for (auto& b : cases) EXPECT_EQ(b.r.status, 400) << b.what << ": " << b.r.body;
  // An empty access token counts as no authentication: 401.
  EXPECT_EQ(c.get("/v1/orgs", "").status, 401);
}

TEST_F(OrgRoles, AuditListsOrgEventsNewestFirstWithoutSecrets) {
  Client c(srv_->port());
  auto owner = register_user(c, "owner"), m = register_user(c, "m");
  auto org = create_org(c, owner);
  auto mid = join(c, org, owner, m);
  auto vault = create_vault(c, org, owner);
  grant(c, vault, owner, json::object{{"userId", mid}, {"permission", "read"}});
  c.del(P + org + "/members/" + mid, owner.accessToken);
  // The six actions above, from creating the organisation to removing the member, each leave one
  // entry.
  auto r = c.get(P + org + "/audit?limit=100&offset=0", owner.accessToken);
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> events;
  auto body = r.json();
  for (const auto& e : body.as_object().at("entries").as_array()) {
    events.push_back(str(e, "event"));
    EXPECT_FALSE(str(e, "createdAt").empty());
  }
  std::vector<std::string> expected = {"org_member_removed", "vault_grant_changed", "vault_created",
                                       "org_member_joined", "org_member_invited", "org_created"};
  // Newest first: the removal leads and the organisation's creation comes last.
  EXPECT_EQ(events, expected);
  for (const auto& e : events)
    EXPECT_TRUE(e.rfind("org_", 0) == 0 || e.rfind("vault_", 0) == 0) << e;
  // The removed member's email must not appear in the audit response.
  EXPECT_EQ(r.body.find(m.email), std::string::npos);
  // Offset 1 skips the removal, so the page of two holds the grant change and the vault creation.
  auto paged = c.get(P + org + "/audit?limit=2&offset=1", owner.accessToken).json();
  EXPECT_EQ(ids_of(paged.as_object().at("entries"), "event"),
            (std::vector<std::string>{"vault_created", "vault_grant_changed"}));
}

}  // namespace
