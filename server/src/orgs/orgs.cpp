// The seams the core service calls (sync, access to shared vaults, organisation revisions,
// account deletion) and the helpers the organisation handlers share.
#include "orgs/orgs.hpp"

#include <map>
#include <set>

#include "orgs/internal.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::orgs {

// ---- Helpers ----------------------------------------------------------------------------------

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::optional<OrgRow> find_org(Tx& tx, const std::string& org_id) {
  auto r = tx.query_one(
      "SELECT id, name, type, recovery_public_key, member_vault_creation, revision FROM orgs "
      "WHERE id = ?",
      {org_id});
  if (!r) return std::nullopt;
  return OrgRow{r->text(0), r->text(1), r->text(2), r->text(3), r->i64(4) != 0, r->i64(5)};
}

Membership require_member(Tx& tx, const std::string& org_id, const std::string& user_id) {
  auto org = find_org(tx, org_id);
  if (!org) http::not_found("Organization not found");
  auto m = tx.query_one("SELECT role, status FROM org_members WHERE org_id = ? AND user_id = ?",
                        {org_id, user_id});
  if (!m) http::not_found("Organization not found");
  if (m->text(1) != "active") http::forbidden("Your membership in this organization is suspended");
  return Membership{*org, parse_role(m->text(0)).value_or(Role::member)};
}

Membership require_admin(Tx& tx, const std::string& org_id, const std::string& user_id) {
  auto m = require_member(tx, org_id, user_id);
  if (m.role == Role::member) http::forbidden("Only owners and admins may do this");
  return m;
}

OrgAccess load_access(Tx& tx, const std::string& org_id) {
  OrgAccess a;
  tx.each(
      "SELECT m.user_id, m.role, m.status, u.email, u.enc_public_key FROM org_members m JOIN "
      "users u ON u.id = m.user_id WHERE m.org_id = ?",
      {org_id}, [&](const store::Row& r) {
        MemberInfo mi;
        mi.role = parse_role(r.text(1)).value_or(Role::member);
        mi.active = r.text(2) == "active";
        mi.email = r.text(3);
        mi.enc_public_key = r.opt_text(4).value_or("");
        a.members.emplace(r.text(0), std::move(mi));
      });
  tx.each(
      "SELECT tm.team_id, tm.user_id FROM org_team_members tm JOIN org_teams t ON t.id = "
      "tm.team_id WHERE t.org_id = ?",
      {org_id}, [&](const store::Row& r) { a.team_members[r.text(0)].insert(r.text(1)); });
  tx.each("SELECT id, vault_id, user_id, team_id, permission FROM vault_grants WHERE org_id = ?",
          {org_id}, [&](const store::Row& r) {
            GrantInfo g;
            g.id = r.text(0);
            g.vault_id = r.text(1);
            g.user_id = r.opt_text(2).value_or("");
            g.team_id = r.opt_text(3).value_or("");
            g.permission = parse_permission(r.text(4)).value_or(Permission::read);
            a.grants.push_back(std::move(g));
          });
  tx.each("SELECT id FROM vaults WHERE org_id = ? AND deleted_at IS NULL", {org_id},
          [&](const store::Row& r) { a.vault_ids.insert(r.text(0)); });
  tx.each(
      "SELECT vault_id, user_id FROM vault_user_keys WHERE org_id = ? AND key_sealed IS NOT NULL",
      {org_id}, [&](const store::Row& r) { a.sealed.emplace(r.text(0), r.text(1)); });
  return a;
}

void mark(Tx& tx, const std::string& org_id, const std::string& vault_id,
          const std::string& user_id, std::int64_t rev) {
  tx.exec(
      "INSERT INTO vault_user_keys (vault_id, user_id, org_id, key_sealed, mark_rev) VALUES (?, "
      "?, ?, NULL, ?) ON CONFLICT (vault_id, user_id) DO UPDATE SET mark_rev = excluded.mark_rev",
      {vault_id, user_id, org_id, rev});
}

void mark_all_vaults(Tx& tx, const std::string& org_id, const std::string& user_id,
                     std::int64_t rev) {
  std::vector<std::string> ids;
  tx.each("SELECT id FROM vaults WHERE org_id = ? AND deleted_at IS NULL", {org_id},
          [&](const store::Row& r) { ids.push_back(r.text(0)); });
  for (const auto& v : ids) mark(tx, org_id, v, user_id, rev);
}

void store_sealed_key(Tx& tx, const std::string& org_id, const std::string& vault_id,
                      const std::string& user_id, const std::string& key_sealed, std::int64_t rev) {
  tx.exec(
      "INSERT INTO vault_user_keys (vault_id, user_id, org_id, key_sealed, mark_rev) VALUES (?, "
      "?, ?, ?, ?) ON CONFLICT (vault_id, user_id) DO UPDATE SET key_sealed = "
      "COALESCE(vault_user_keys.key_sealed, excluded.key_sealed), mark_rev = excluded.mark_rev",
      {vault_id, user_id, org_id, key_sealed, rev});
}

void org_event(Tx& tx, const std::string& org_id, const std::string& event) {
  // The account audit of the actor lists account events only, so the actor is not recorded.
  api::audit(tx, std::nullopt, org_id, event);
}

std::int64_t other_active_owners(Tx& tx, const std::string& org_id, const std::string& except) {
  auto r = tx.query_one(
      "SELECT COUNT(*) FROM org_members WHERE org_id = ? AND role = 'owner' AND status = "
      "'active' AND user_id <> ?",
      {org_id, except});
  return r ? r->i64(0) : 0;
}

void require_sealed_key(const std::string& value, const char* name) {
  // A sealed box adds 48 bytes to the 32-byte key; allow some room for other key sizes.
  api::require_b64url(value, name, 48, 512);
}

json::object shared_vault_record(const api::VaultRow& vault_row,
                                 const std::optional<std::string>& key_sealed,
                                 Permission permission, const std::string& org_id) {
  json::object o = api::vault_record(vault_row);
  o["orgId"] = org_id;
  if (key_sealed) o["keySealed"] = *key_sealed;
  if (permission != Permission::none) o["permission"] = std::string(permission_name(permission));
  return o;
}

// ---- Seams ------------------------------------------------------------------------------------

void register_routes(http::Router& router, App& app) {
  register_org_routes(router, app);
  register_member_routes(router, app);
  register_vault_routes(router, app);
  register_reset_routes(router, app);
}

std::int64_t bump_org_revision(Tx& tx, const std::string& org_id) {
  auto r = tx.query_one(
      "UPDATE orgs SET revision = revision + 1, updated_at = ? WHERE id = ? RETURNING revision",
      {now_ms(), org_id});
  if (!r) throw std::runtime_error("revision of a missing organisation");
  return r->i64(0);
}

Permission vault_permission(Tx& tx, const std::string& user_id, const std::string& vault_id,
                            const std::string& org_id) {
  auto m = tx.query_one("SELECT status FROM org_members WHERE org_id = ? AND user_id = ?",
                        {org_id, user_id});
  if (!m || m->text(0) != "active") return Permission::none;
  Permission best = Permission::none;
  tx.each(
      "SELECT permission FROM vault_grants WHERE vault_id = ? AND (user_id = ? OR team_id IN "
      "(SELECT team_id FROM org_team_members WHERE user_id = ?))",
      {vault_id, user_id, user_id}, [&](const store::Row& r) {
        auto p = parse_permission(r.text(0)).value_or(Permission::none);
        if (p > best) best = p;
      });
  return best;
}

namespace {

// A cursor the service never issued (ahead of the organisation, negative, not a number) is
// treated as none, so the client gets everything again rather than nothing.
std::int64_t cursor_for(const json::object& org_cursors, const OrgRow& org) {
  auto it = org_cursors.find(org.id);
  if (it == org_cursors.end()) return 0;
  const auto& v = it->value();
  std::int64_t c = -1;
  if (v.is_int64()) c = v.as_int64();
  else if (v.is_uint64() && v.as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    c = static_cast<std::int64_t>(v.as_uint64());
  else if (v.is_double() && v.as_double() >= 0 && v.as_double() < 9e15)
    c = static_cast<std::int64_t>(v.as_double());
  return c >= 0 && c <= org.revision ? c : 0;
}

}  // namespace

void append_sync_entries(std::string& out, Tx& tx, const std::string& user_id,
                         const json::object& org_cursors, const std::function<void()>& between) {
  std::vector<std::pair<OrgRow, std::string>> orgs;  // org, caller's role
  tx.each(
      "SELECT o.id, o.name, o.type, o.recovery_public_key, o.member_vault_creation, o.revision, "
      "m.role FROM org_members m JOIN orgs o ON o.id = m.org_id WHERE m.user_id = ? ORDER BY "
      "o.created_at, o.id",
      {user_id}, [&](const store::Row& r) {
        orgs.emplace_back(
            OrgRow{r.text(0), r.text(1), r.text(2), r.text(3), r.i64(4) != 0, r.i64(5)}, r.text(6));
      });
  out += '[';
  bool first_org = true;
  for (const auto& [org, role] : orgs) {
    std::int64_t cursor = cursor_for(org_cursors, org);
    OrgAccess access = load_access(tx, org.id);
    std::map<std::string, std::pair<std::optional<std::string>, std::int64_t>> mine;  // key, mark
    tx.each("SELECT vault_id, key_sealed, mark_rev FROM vault_user_keys WHERE user_id = ? AND "
            "org_id = ?",
            {user_id, org.id}, [&](const store::Row& r) {
              mine[r.text(0)] = {r.opt_text(1), r.i64(2)};
            });

    json::array vaults, accessible;
    std::vector<std::pair<std::string, bool>> item_plan;  // vault, everything (else: since cursor)
    tx.each(std::string("SELECT ") + api::kVaultColumns +
                " FROM vaults v WHERE v.org_id = ? AND v.deleted_at IS NULL ORDER BY "
                "v.position, v.created_at, v.id",
            {org.id}, [&](const store::Row& row) {
              auto v = api::VaultRow::read(row);
              const std::string& vid = v.id;
              Permission p = access.effective(vid, user_id);
              if (p == Permission::none) return;
              accessible.emplace_back(vid);
              std::optional<std::string> key;
              std::int64_t mark_rev = 0;
              if (auto it = mine.find(vid); it != mine.end()) {
                key = it->second.first;
                mark_rev = it->second.second;
              }
              // Access gained or regained, or a key delivered, since the cursor: the client may
              // have dropped this vault's items before, so all of them go again.
              bool everything = cursor == 0 || mark_rev > cursor;
              if (everything || v.revision > cursor)
                vaults.push_back(shared_vault_record(v, key, p, org.id));
              // Without a key the client cannot read items and drops them; they follow the key.
              if (key) item_plan.emplace_back(vid, everything);
            });

    json::object head;
    head["orgId"] = org.id;
    head["name"] = org.name;
    head["type"] = org.type;
    head["role"] = role;
    head["memberVaultCreation"] = org.member_vault_creation;
    head["revision"] = org.revision;
    head["pendingDeliveries"] = static_cast<std::int64_t>(access.pending(user_id, false).size());
    head["vaults"] = std::move(vaults);
    head["accessibleVaultIds"] = std::move(accessible);
    std::string head_text = json::serialize(head);
    head_text.pop_back();  // reopen the object for the items

    if (!first_org) out += ',';
    first_org = false;
    out += head_text;
    if (between) between();
    out += ",\"items\":[";
    bool first_item = true;
    for (const auto& [vid, everything] : item_plan) {
      std::string q = std::string("SELECT ") + api::kItemColumns +
                      " FROM items i WHERE i.vault_id = ?" +
                      (everything ? "" : " AND i.revision > ?") + " ORDER BY i.revision, i.id";
      store::Params params{vid};
      if (!everything) params.emplace_back(cursor);
      tx.each(q, params, [&](const store::Row& r) {
        if (!first_item) out += ',';
        first_item = false;
        api::append_item_json(out, r);
        if (between) between();
      });
    }
    out += "]}";
  }
  out += ']';
}

json::array sync_entries(Tx& tx, const std::string& user_id, const json::object& org_cursors) {
  std::string text;
  append_sync_entries(text, tx, user_id, org_cursors);
  return json::parse(text).as_array();
}

std::vector<std::string> sole_owner_orgs(Tx& tx, const std::string& user_id) {
  std::vector<std::string> names;
  tx.each(
      "SELECT o.name FROM org_members m JOIN orgs o ON o.id = m.org_id WHERE m.user_id = ? AND "
      "m.role = 'owner' AND NOT EXISTS (SELECT 1 FROM org_members x WHERE x.org_id = m.org_id "
      "AND x.user_id <> m.user_id AND x.role = 'owner' AND x.status = 'active') AND EXISTS "
      "(SELECT 1 FROM org_members y WHERE y.org_id = m.org_id AND y.user_id <> m.user_id) ORDER "
      "BY o.name",
      {user_id}, [&](const store::Row& r) { names.push_back(r.text(0)); });
  return names;
}

void delete_org_rows(Tx& tx, const std::string& org_id) {
  // Shared vaults are not tied to the organisation row by a foreign key; their items, grants and
  // sealed keys go with them.
  tx.exec("DELETE FROM vaults WHERE org_id = ?", {org_id});
  tx.exec("DELETE FROM audit_log WHERE org_id = ?", {org_id});
  tx.exec("DELETE FROM orgs WHERE id = ?", {org_id});
}

void on_account_deleted(Tx& tx, const std::string& user_id) {
  std::vector<std::pair<std::string, std::int64_t>> orgs;  // org, other members
  tx.each(
      "SELECT m.org_id, (SELECT COUNT(*) FROM org_members x WHERE x.org_id = m.org_id AND "
      "x.user_id <> m.user_id) FROM org_members m WHERE m.user_id = ?",
      {user_id}, [&](const store::Row& r) { orgs.emplace_back(r.text(0), r.i64(1)); });
  for (const auto& [org_id, others] : orgs) {
    if (others == 0) {
      delete_org_rows(tx, org_id);
      continue;
    }
    tx.exec(
        "DELETE FROM org_team_members WHERE user_id = ? AND team_id IN (SELECT id FROM org_teams "
        "WHERE org_id = ?)",
        {user_id, org_id});
    tx.exec("DELETE FROM vault_grants WHERE org_id = ? AND user_id = ?", {org_id, user_id});
    tx.exec("DELETE FROM vault_user_keys WHERE org_id = ? AND user_id = ?", {org_id, user_id});
    tx.exec("DELETE FROM org_members WHERE org_id = ? AND user_id = ?", {org_id, user_id});
    bump_org_revision(tx, org_id);
    org_event(tx, org_id, "org_member_deleted_account");
  }
}

}  // namespace qx::orgs
