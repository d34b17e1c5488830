// Members (roles, suspension, removal, reset links) and teams.
#include "orgs/internal.hpp"
#include "orgs/orgs.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qx::orgs {

namespace {

struct Target {
  Role role;
  bool active;
  std::string email;
};

Target require_target(Tx& tx, const std::string& org_id, const std::string& user_id) {
  auto r = tx.query_one(
      "SELECT m.role, m.status, u.email FROM org_members m JOIN users u ON u.id = m.user_id WHERE "
      "m.org_id = ? AND m.user_id = ?",
      {org_id, user_id});
  if (!r) http::not_found("Member not found");
  return Target{parse_role(r->text(0)).value_or(Role::member), r->text(1) == "active", r->text(2)};
}

[[noreturn]] void last_owner() {
  http::conflict("last_owner", "An organization needs at least one active owner");
}

// Admins act on members and admins; an owner's row is for owners only.
void require_may_act_on(const Membership& caller, const Target& target) {
  if (caller.role == Role::member) http::forbidden("Only owners and admins may do this");
  if (target.role == Role::owner && caller.role != Role::owner)
    http::forbidden("Only owners may change an owner");
}

std::vector<std::string> team_vaults(Tx& tx, const std::string& team_id) {
  std::vector<std::string> out;
  tx.each("SELECT vault_id FROM vault_grants WHERE team_id = ?", {team_id},
          [&](const store::Row& r) { out.push_back(r.text(0)); });
  return out;
}

std::string require_team(Tx& tx, const std::string& org_id, const std::string& team_id) {
  auto r = tx.query_one("SELECT id FROM org_teams WHERE id = ? AND org_id = ?", {team_id, org_id});
  if (!r) http::not_found("Team not found");
  return team_id;
}

std::string team_name_field(const api::Fields& f) {
  std::string name = trimmed(f.str("name", 100, 0));
  if (name.empty()) http::bad_request("Field 'name' must not be empty");
  // Shown to every member beside the organisation's name, under the same rule.
  if (has_layout_controls(name))
    http::bad_request("Field 'name' must not contain line breaks or other control characters");
  return name;
}

std::string mask_email(const std::string& email) {
  auto at = email.find('@');
  if (at == std::string::npos) return "***";
  std::string local = email.substr(0, at);
  std::size_t keep = local.size() <= 2 ? 1 : 2;
  return local.substr(0, keep) + "***" + email.substr(at);
}

}  // namespace

void register_member_routes(http::Router& r, App& app) {
  r.get("/v1/orgs/{orgId}/members", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::array list;
    app.store->read([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      tx.each(
          "SELECT m.user_id, u.email, m.role, m.status, u.enc_public_key FROM org_members m JOIN "
          "users u ON u.id = m.user_id WHERE m.org_id = ? ORDER BY m.created_at, u.email",
          {m.org.id}, [&](const store::Row& row) {
            json::object o;
            o["userId"] = row.text(0);
            o["email"] = row.text(1);
            o["role"] = row.text(2);
            o["status"] = row.text(3);
            if (!row.is_null(4)) o["encPublicKey"] = row.text(4);
            list.push_back(std::move(o));
          });
    });
    return Response::json(json::object{{"members", std::move(list)}});
  });

  r.patch("/v1/orgs/{orgId}/members/{userId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    auto role_text = f.opt_str("role", 20);
    auto status_text = f.opt_str("status", 20);
    if (role_text.has_value() == status_text.has_value())
      http::bad_request("Send either 'role' or 'status'");
    std::optional<Role> new_role;
    if (role_text) {
      new_role = parse_role(*role_text);
      if (!new_role) http::bad_request("Field 'role' must be owner, admin or member");
    }
    if (status_text && *status_text != "active" && *status_text != "suspended")
      http::bad_request("Field 'status' must be active or suspended");
    const std::string& target_id = req.param("userId");
    app.store->write([&](Tx& tx) {
      auto caller = require_member(tx, req.param("orgId"), auth.user_id);
      const std::string& org_id = caller.org.id;
      auto target = require_target(tx, org_id, target_id);
      if (new_role) {
        if (caller.role != Role::owner) http::forbidden("Only owners may change roles");
        if (*new_role == target.role) return;
        if (target.role == Role::owner && target.active &&
            other_active_owners(tx, org_id, target_id) == 0)
          last_owner();
        tx.exec("UPDATE org_members SET role = ? WHERE org_id = ? AND user_id = ?",
                {std::string(role_name(*new_role)), org_id, target_id});
        bump_org_revision(tx, org_id);
        org_event(tx, org_id, "org_member_role_changed");
        return;
      }
      require_may_act_on(caller, target);
      bool suspend = *status_text == "suspended";
      if (suspend == !target.active) return;
      if (suspend && target.role == Role::owner && other_active_owners(tx, org_id, target_id) == 0)
        last_owner();
      tx.exec("UPDATE org_members SET status = ? WHERE org_id = ? AND user_id = ?",
              {*status_text, org_id, target_id});
      // A reset link this organisation sent is spent: it must not come back to life with a
      // reactivation, which is for access, not for resetting the account.
      if (suspend)
        tx.exec(
            "UPDATE account_resets SET used_at = ? WHERE user_id = ? AND org_id = ? AND used_at IS "
            "NULL",
            {now_ms(), target_id, org_id});
      std::int64_t rev = bump_org_revision(tx, org_id);
      // On reactivation every vault the member can open again comes back whole.
      mark_all_vaults(tx, org_id, target_id, rev);
      org_event(tx, org_id, suspend ? "org_member_suspended" : "org_member_reactivated");
    });
    return Response::no_content();
  });

  r.del("/v1/orgs/{orgId}/members/{userId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    const std::string& target_id = req.param("userId");
    app.store->write([&](Tx& tx) {
      auto caller = require_member(tx, req.param("orgId"), auth.user_id);
      const std::string& org_id = caller.org.id;
      auto target = require_target(tx, org_id, target_id);
      // Anyone may leave; removing someone else takes an admin, and an owner for an owner.
      if (target_id != auth.user_id) require_may_act_on(caller, target);
      if (target.role == Role::owner && other_active_owners(tx, org_id, target_id) == 0)
        last_owner();
      tx.exec(
          "DELETE FROM org_team_members WHERE user_id = ? AND team_id IN (SELECT id FROM "
          "org_teams WHERE org_id = ?)",
          {target_id, org_id});
      tx.exec("DELETE FROM vault_grants WHERE org_id = ? AND user_id = ?", {org_id, target_id});
      tx.exec("DELETE FROM vault_user_keys WHERE org_id = ? AND user_id = ?", {org_id, target_id});
      tx.exec("DELETE FROM account_resets WHERE org_id = ? AND user_id = ?", {org_id, target_id});
      tx.exec("DELETE FROM org_members WHERE org_id = ? AND user_id = ?", {org_id, target_id});
      bump_org_revision(tx, org_id);
      org_event(tx, org_id, target_id == auth.user_id ? "org_member_left" : "org_member_removed");
    });
    return Response::no_content();
  });

  r.post("/v1/orgs/{orgId}/members/{userId}/reset", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    const std::string& target_id = req.param("userId");
    std::string token = random_token();
    std::string email, org_name;
    app.store->write([&](Tx& tx) {
      auto caller = require_admin(tx, req.param("orgId"), auth.user_id);
      const std::string& org_id = caller.org.id;
      org_name = caller.org.name;
      if (target_id == auth.user_id)
        http::bad_request("You cannot start an account reset for yourself");
      auto target = require_target(tx, org_id, target_id);
      require_may_act_on(caller, target);
      if (!target.active) http::conflict("member_suspended", "This member is suspended");
      email = target.email;
      std::int64_t now = now_ms();
      // Only the newest link of this organisation works.
      tx.exec(
          "UPDATE account_resets SET used_at = ? WHERE user_id = ? AND org_id = ? AND used_at IS "
          "NULL",
          {now, target_id, org_id});
      tx.exec(
          "INSERT INTO account_resets (token_hash, user_id, org_id, started_by, created_at, "
          "expires_at) VALUES (?, ?, ?, ?, ?, ?)",
          {token_hash(token), target_id, org_id, auth.user_id, now, now + kResetLifetimeMs});
      org_event(tx, org_id, "org_member_reset_started");
    });
    app.mailer->send(MailMessage{
        email, "Reset your Quillox account",
        "An administrator of the organization \"" + without_layout_controls(org_name) +
            "\" started an account reset for you on Quillox.\r\n\r\nIf you lost your master "
            "password or Secret Key, open this link to set new credentials:\r\n" +
            app.public_url() + "/reset#" + token +
            "\r\n\r\nA reset makes your personal vaults permanently unreadable; shared vaults "
            "come back once their keys are delivered again. The link works once and expires in "
            "24 hours. If you did not ask for this, ignore this message.\r\n"});
    return Response::no_content();
  });

  r.get("/v1/account-resets/{token}", [&app](Request& req) {
    rate_limit(app.limiter, "reset-meta:" + req.remote_ip, 60, std::chrono::seconds(60));
    json::object o = app.store->read([&](Tx& tx) {
      auto row = tx.query_one(
          "SELECT u.email, o.name FROM account_resets r JOIN users u ON u.id = r.user_id JOIN "
          "orgs o ON o.id = r.org_id WHERE r.token_hash = ? AND r.used_at IS NULL AND "
          "r.expires_at > ?",
          {token_hash(req.param("token")), now_ms()});
      if (!row) throw http::ApiError(404, "invalid_reset", "This reset link is not valid");
      return json::object{{"email", mask_email(row->text(0))}, {"orgName", row->text(1)}};
    });
    return Response::json(o);
  });

  // ---- Teams ----------------------------------------------------------------------------------

  r.get("/v1/orgs/{orgId}/teams", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::array list;
    app.store->read([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      OrgAccess a = load_access(tx, m.org.id);
      tx.each("SELECT id, name FROM org_teams WHERE org_id = ? ORDER BY created_at, id",
              {m.org.id}, [&](const store::Row& row) {
                json::array ids;
                if (auto it = a.team_members.find(row.text(0)); it != a.team_members.end())
                  for (const auto& u : it->second) ids.emplace_back(u);
                list.push_back(json::object{
                    {"id", row.text(0)}, {"name", row.text(1)}, {"memberIds", std::move(ids)}});
              });
    });
    return Response::json(json::object{{"teams", std::move(list)}});
  });

  r.post("/v1/orgs/{orgId}/teams", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    std::string name = team_name_field(api::Fields(body));
    std::string id = random_id();
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      tx.exec("INSERT INTO org_teams (id, org_id, name, created_at) VALUES (?, ?, ?, ?)",
              {id, m.org.id, name, now_ms()});
      bump_org_revision(tx, m.org.id);
      org_event(tx, m.org.id, "org_team_created");
    });
    return Response::json(json::object{{"id", id}, {"name", name}, {"memberIds", json::array{}}},
                          201);
  });

  r.patch("/v1/orgs/{orgId}/teams/{teamId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    std::optional<std::string> name;
    if (f.has("name")) name = team_name_field(f);
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      require_team(tx, m.org.id, req.param("teamId"));
      if (!name) return;
      tx.exec("UPDATE org_teams SET name = ? WHERE id = ?", {*name, req.param("teamId")});
      bump_org_revision(tx, m.org.id);
      org_event(tx, m.org.id, "org_team_renamed");
    });
    return Response::no_content();
  });

  r.del("/v1/orgs/{orgId}/teams/{teamId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      const std::string& team_id = require_team(tx, m.org.id, req.param("teamId"));
      std::int64_t rev = bump_org_revision(tx, m.org.id);
      auto vaults = team_vaults(tx, team_id);
      std::vector<std::string> users;
      tx.each("SELECT user_id FROM org_team_members WHERE team_id = ?", {team_id},
              [&](const store::Row& row) { users.push_back(row.text(0)); });
      for (const auto& v : vaults)
        for (const auto& u : users) mark(tx, m.org.id, v, u, rev);
      tx.exec("DELETE FROM org_teams WHERE id = ?", {team_id});
      org_event(tx, m.org.id, "org_team_deleted");
    });
    return Response::no_content();
  });

  r.post("/v1/orgs/{orgId}/teams/{teamId}/members", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    std::string user_id = api::Fields(body).str("userId", 100);
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      const std::string& team_id = require_team(tx, m.org.id, req.param("teamId"));
      require_target(tx, m.org.id, user_id);
      if (tx.query_one("SELECT 1 FROM org_team_members WHERE team_id = ? AND user_id = ?",
                       {team_id, user_id}))
        return;
      tx.exec("INSERT INTO org_team_members (team_id, user_id) VALUES (?, ?)", {team_id, user_id});
      std::int64_t rev = bump_org_revision(tx, m.org.id);
      for (const auto& v : team_vaults(tx, team_id)) mark(tx, m.org.id, v, user_id, rev);
      org_event(tx, m.org.id, "org_team_member_added");
    });
    return Response::no_content();
  });

  r.del("/v1/orgs/{orgId}/teams/{teamId}/members/{userId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    const std::string& user_id = req.param("userId");
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      const std::string& team_id = require_team(tx, m.org.id, req.param("teamId"));
      if (tx.exec("DELETE FROM org_team_members WHERE team_id = ? AND user_id = ?",
                  {team_id, user_id}) == 0)
        return;
      std::int64_t rev = bump_org_revision(tx, m.org.id);
      for (const auto& v : team_vaults(tx, team_id)) mark(tx, m.org.id, v, user_id, rev);
      org_event(tx, m.org.id, "org_team_member_removed");
    });
    return Response::no_content();
  });
}

}  // namespace qx::orgs
