// Shared vaults of an organisation, their grants and the delivery of sealed vault keys.
#include <set>

#include "orgs/internal.hpp"
#include "orgs/orgs.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::orgs {

namespace {

constexpr std::size_t kMaxDeliveries = 5000;

struct SharedVault {
  std::string id, org_id;
};

// A live shared vault; personal vaults, deleted vaults and unknown ids answer 404 alike.
SharedVault require_shared_vault(Tx& tx, const std::string& vault_id) {
  auto r = tx.query_one(
      "SELECT id, org_id FROM vaults WHERE id = ? AND org_id IS NOT NULL AND deleted_at IS NULL",
      {vault_id});
  if (!r) http::not_found("Vault not found");
  return SharedVault{r->text(0), r->text(1)};
}

// Grants are managed by whoever holds "manage" on the vault, whatever their role. Users who
// cannot open the vault at all learn nothing of it.
OrgAccess require_manage(Tx& tx, const SharedVault& v, const std::string& user_id) {
  OrgAccess a = load_access(tx, v.org_id);
  Permission p = a.effective(v.id, user_id);
  if (p == Permission::none) http::not_found("Vault not found");
  if (p != Permission::manage) http::forbidden("Managing access needs the manage permission");
  return a;
}

// Users whose access follows this grant.
std::vector<std::string> grant_users(const OrgAccess& a, const GrantInfo& g) {
  if (!g.user_id.empty()) return {g.user_id};
  std::vector<std::string> out;
  if (auto it = a.team_members.find(g.team_id); it != a.team_members.end())
    out.assign(it->second.begin(), it->second.end());
  return out;
}

// A manager lowering or revoking someone else's direct grant must not outrank themselves.
void require_may_reduce(const OrgAccess& a, const std::string& actor, const std::string& target) {
  if (actor == target) return;
  const auto* by = a.member(actor);
  const auto* of = a.member(target);
  if (by && of && !may_reduce_access_of(by->role, of->role))
    http::forbidden(of->role == Role::owner ? "Only an owner may reduce an owner's access"
                                            : "Only an owner or admin may reduce an admin's access");
}

json::object grant_record(const GrantInfo& g) {
  json::object o;
  o["id"] = g.id;
  if (!g.user_id.empty()) o["userId"] = g.user_id;
  else o["teamId"] = g.team_id;
  o["permission"] = std::string(permission_name(g.permission));
  return o;
}

}  // namespace

void register_vault_routes(http::Router& r, App& app) {
  r.post("/v1/orgs/{orgId}/vaults", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    std::string name_ct = f.str("nameCt", 16 * 1024);
    std::string key_sealed = f.str("keySealed", 1024);
    require_sealed_key(key_sealed, "keySealed");
    std::string recovery = f.str("recoveryKeySealed", 1024);
    require_sealed_key(recovery, "recoveryKeySealed");
    json::object record = app.store->write([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      if (m.role == Role::member && !m.org.member_vault_creation)
        http::forbidden("Only admins may create shared vaults in this organization");
      const std::string& org_id = m.org.id;
      std::string id = random_id();
      std::int64_t now = now_ms();
      std::int64_t rev = bump_org_revision(tx, org_id);
      auto pos = tx.query_one("SELECT COUNT(*) FROM vaults WHERE org_id = ?", {org_id});
      tx.exec(
          "INSERT INTO vaults (id, owner_user_id, org_id, position, revision, name_ct, "
          "key_wrapped, recovery_key_sealed, created_at, updated_at) VALUES (?, NULL, ?, ?, ?, ?, "
          "NULL, ?, ?, ?)",
          {id, org_id, pos ? pos->i64(0) : 0, rev, name_ct, recovery, now, now});
      // The creator manages the vault and holds its key from the start.
      tx.exec(
          "INSERT INTO vault_grants (id, vault_id, org_id, user_id, team_id, permission, "
          "created_at) VALUES (?, ?, ?, ?, NULL, 'manage', ?)",
          {random_id(), id, org_id, auth.user_id, now});
      store_sealed_key(tx, org_id, id, auth.user_id, key_sealed, rev);
      org_event(tx, org_id, "vault_created");
      auto row = tx.query_one(std::string("SELECT ") + api::kVaultColumns +
                                  " FROM vaults v WHERE v.id = ?",
                              {id});
      return shared_vault_record(api::VaultRow::read(*row), key_sealed, Permission::manage,
                                 org_id);
    });
    return Response::json(record, 201);
  });

  r.get("/v1/orgs/{orgId}/vaults", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::array list;
    app.store->read([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      OrgAccess a = load_access(tx, m.org.id);
      std::map<std::string, std::string> keys;
      tx.each(
          "SELECT vault_id, key_sealed FROM vault_user_keys WHERE user_id = ? AND org_id = ? AND "
          "key_sealed IS NOT NULL",
          {auth.user_id, m.org.id}, [&](const store::Row& row) { keys[row.text(0)] = row.text(1); });
      bool admin = m.role != Role::member;
      tx.each(std::string("SELECT ") + api::kVaultColumns +
                  " FROM vaults v WHERE v.org_id = ? AND v.deleted_at IS NULL ORDER BY "
                  "v.position, v.created_at, v.id",
              {m.org.id}, [&](const store::Row& row) {
                auto v = api::VaultRow::read(row);
                Permission p = a.effective(v.id, auth.user_id);
                // Owners and admins see every vault (the recovery console needs them all);
                // members only those they may open.
                if (p == Permission::none && !admin) return;
                std::optional<std::string> key;
                if (auto it = keys.find(v.id); it != keys.end() && p != Permission::none)
                  key = it->second;
                list.push_back(shared_vault_record(v, key, p, m.org.id));
              });
    });
    return Response::json(json::object{{"vaults", std::move(list)}});
  });

  r.get("/v1/vaults/{vaultId}/grants", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::object out = app.store->read([&](Tx& tx) {
      auto v = require_shared_vault(tx, req.param("vaultId"));
      OrgAccess a = require_manage(tx, v, auth.user_id);
      json::array grants, user_keys;
      for (const auto& g : a.grants)
        if (g.vault_id == v.id) grants.push_back(grant_record(g));
      for (const auto& [user, perm] : a.users_with_access(v.id)) {
        (void)perm;
        user_keys.push_back(json::object{{"userId", user}, {"delivered", a.has_key(v.id, user)}});
      }
      return json::object{{"grants", std::move(grants)}, {"userKeys", std::move(user_keys)}};
    });
    return Response::json(out);
  });

  r.put("/v1/vaults/{vaultId}/grants", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    auto user_id = f.opt_str("userId", 100);
    auto team_id = f.opt_str("teamId", 100);
    if (user_id.has_value() == team_id.has_value())
      http::bad_request("Send either 'userId' or 'teamId'");
    auto permission = parse_permission(f.str("permission", 20));
    if (!permission) http::bad_request("Field 'permission' must be read, write or manage");
    auto key_sealed = f.opt_str("keySealed", 1024);
    if (key_sealed) {
      if (team_id) http::bad_request("A team grant carries no sealed key");
      require_sealed_key(*key_sealed, "keySealed");
    }
    json::object out = app.store->write([&](Tx& tx) {
      auto v = require_shared_vault(tx, req.param("vaultId"));
      OrgAccess a = require_manage(tx, v, auth.user_id);
      if (user_id) {
        const auto* m = a.member(*user_id);
        if (!m) http::not_found("Member not found");
        if (key_sealed && m->enc_public_key.empty())
          http::bad_request("This member has not published a public key yet");
      } else if (!a.team_members.contains(*team_id) &&
                 !tx.query_one("SELECT 1 FROM org_teams WHERE id = ? AND org_id = ?",
                               {*team_id, v.org_id})) {
        http::not_found("Team not found");
      }
      GrantInfo g;
      for (const auto& e : a.grants)
        if (e.vault_id == v.id && ((user_id && e.user_id == *user_id) ||
                                   (team_id && e.team_id == *team_id)))
          g = e;
      if (!g.id.empty() && user_id && *permission < g.permission)
        require_may_reduce(a, auth.user_id, *user_id);
      std::int64_t rev = bump_org_revision(tx, v.org_id);
      if (g.id.empty()) {
        g.id = random_id();
        g.vault_id = v.id;
        g.user_id = user_id.value_or("");
        g.team_id = team_id.value_or("");
        g.permission = *permission;
        tx.exec(
            "INSERT INTO vault_grants (id, vault_id, org_id, user_id, team_id, permission, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {g.id, v.id, v.org_id, store::opt(user_id), store::opt(team_id),
             std::string(permission_name(*permission)), now_ms()});
      } else {
        g.permission = *permission;
        tx.exec("UPDATE vault_grants SET permission = ? WHERE id = ?",
                {std::string(permission_name(*permission)), g.id});
      }
      for (const auto& u : grant_users(a, g)) mark(tx, v.org_id, v.id, u, rev);
      // A member who already holds the key keeps theirs; the one sent here is used only when
      // they have none.
      if (key_sealed) store_sealed_key(tx, v.org_id, v.id, *user_id, *key_sealed, rev);
      org_event(tx, v.org_id, "vault_grant_changed");
      return grant_record(g);
    });
    return Response::json(out);
  });

  r.del("/v1/vaults/{vaultId}/grants/{grantId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    app.store->write([&](Tx& tx) {
      auto v = require_shared_vault(tx, req.param("vaultId"));
      OrgAccess a = require_manage(tx, v, auth.user_id);
      const GrantInfo* g = nullptr;
      for (const auto& e : a.grants)
        if (e.vault_id == v.id && e.id == req.param("grantId")) g = &e;
      if (!g) http::not_found("Grant not found");
      if (!g->user_id.empty()) require_may_reduce(a, auth.user_id, g->user_id);
      std::int64_t rev = bump_org_revision(tx, v.org_id);
      for (const auto& u : grant_users(a, *g)) mark(tx, v.org_id, v.id, u, rev);
      tx.exec("DELETE FROM vault_grants WHERE id = ?", {g->id});
      org_event(tx, v.org_id, "vault_grant_revoked");
    });
    return Response::no_content();
  });

  r.get("/v1/orgs/{orgId}/pending-keys", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::array list;
    app.store->read([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      OrgAccess a = load_access(tx, m.org.id);
      // Owners and admins see every waiting member (they may reseal from the recovery kit);
      // others see what they could deliver themselves.
      for (const auto& p : a.pending(auth.user_id, m.role != Role::member))
        list.push_back(json::object{
            {"vaultId", p.vault_id}, {"userId", p.user_id}, {"encPublicKey", p.enc_public_key}});
    });
    return Response::json(json::object{{"pending", std::move(list)}});
  });

  r.post("/v1/orgs/{orgId}/key-deliveries", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    auto it = body.find("deliveries");
    if (it == body.end() || !it->value().is_array())
      http::bad_request("Field 'deliveries' must be a list");
    const auto& arr = it->value().as_array();
    if (arr.size() > kMaxDeliveries) http::bad_request("Too many deliveries at once");
    struct Delivery {
      std::string vault_id, user_id, key_sealed;
    };
    std::vector<Delivery> deliveries;
    for (const auto& e : arr) {
      if (!e.is_object()) http::bad_request("Each delivery must be an object");
      api::Fields f(e.as_object());
      Delivery d{f.str("vaultId", 100), f.str("userId", 100), f.str("keySealed", 1024)};
      require_sealed_key(d.key_sealed, "keySealed");
      deliveries.push_back(std::move(d));
    }
    std::int64_t delivered = app.store->write([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      OrgAccess a = load_access(tx, m.org.id);
      bool admin = m.role != Role::member;
      std::vector<const Delivery*> accepted;
      std::set<std::pair<std::string, std::string>> seen;
      for (const auto& d : deliveries) {
        if (!a.vault_ids.contains(d.vault_id)) continue;
        // The deliverer must be able to hold the key: someone who opens the vault, or an
        // owner or admin resealing from the organisation's recovery key.
        bool may_deliver = admin || (a.effective(d.vault_id, auth.user_id) != Permission::none &&
                                     a.has_key(d.vault_id, auth.user_id));
        if (!may_deliver) continue;
        if (a.effective(d.vault_id, d.user_id) == Permission::none) continue;
        const auto* target = a.member(d.user_id);
        if (!target || target->enc_public_key.empty()) continue;
        // A key already in place is never overwritten by a delivery.
        if (a.has_key(d.vault_id, d.user_id)) continue;
        if (!seen.emplace(d.vault_id, d.user_id).second) continue;
        accepted.push_back(&d);
      }
      if (accepted.empty()) return std::int64_t{0};
      std::int64_t rev = bump_org_revision(tx, m.org.id);
      for (const auto* d : accepted)
        store_sealed_key(tx, m.org.id, d->vault_id, d->user_id, d->key_sealed, rev);
      org_event(tx, m.org.id, "vault_keys_delivered");
      return static_cast<std::int64_t>(accepted.size());
    });
    return Response::json(json::object{{"delivered", delivered}});
  });
}

}  // namespace qx::orgs
