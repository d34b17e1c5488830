// Organisations themselves, their audit log and invitations.
#include "orgs/internal.hpp"
#include "orgs/orgs.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qx::orgs {

namespace {

json::object org_record(const OrgRow& o) {
  json::object r;
  r["id"] = o.id;
  r["name"] = o.name;
  r["type"] = o.type;
  r["memberVaultCreation"] = o.member_vault_creation;
  return r;
}

// The name goes into invitation and reset mails and onto every member's screen: a line break
// in it could pass for a line of the mail's own text, a bidirectional override could turn a
// link around.
void require_plain_name(const std::string& name) {
  if (has_layout_controls(name))
    http::bad_request("Field 'name' must not contain line breaks or other control characters");
}

std::string org_name_field(const api::Fields& f) {
  std::string name = trimmed(f.str("name", 200, 0));
  if (name.empty()) http::bad_request("Field 'name' must not be empty");
  require_plain_name(name);
  return name;
}

// Invitations per inviting account, and per organisation whoever invites, in an hour. Each one
// mails an address the inviter chooses, with the organisation's name in it. An admin bringing
// a team in types addresses one at a time and stays well inside; the organisation's budget
// caps what several admins, or a stolen admin session, can send together.
constexpr int kInvitationsPerAccount = 30;
constexpr int kInvitationsPerOrg = 60;
constexpr std::chrono::seconds kInvitationWindow{3600};

struct InvitationRow {
  std::string id, org_id, email, role;
  std::optional<std::string> inviter_user_id;
};

// A pending, unexpired invitation for the token; consumed, revoked, expired and unknown tokens
// all answer the same 404.
InvitationRow require_invitation(Tx& tx, const std::string& token) {
  auto r = tx.query_one(
      "SELECT id, org_id, email, role, inviter_user_id FROM org_invitations WHERE token_hash = ? "
      "AND consumed_at IS NULL AND revoked_at IS NULL AND expires_at > ?",
      {token_hash(token), now_ms()});
  if (!r) {
    http::ApiError e(404, "invalid_invitation", "This invitation is not valid");
    throw e;
  }
  return InvitationRow{r->text(0), r->text(1), r->text(2), r->text(3), r->opt_text(4)};
}

json::object invitation_record(const store::Row& r) {
  json::object o;
  o["id"] = r.text(0);
  o["email"] = r.text(1);
  o["role"] = r.text(2);
  o["createdAt"] = api::time_or_null(r.opt_i64(3));
  o["expiresAt"] = api::time_or_null(r.opt_i64(4));
  o["consumedAt"] = api::time_or_null(r.opt_i64(5));
  o["revokedAt"] = api::time_or_null(r.opt_i64(6));
  return o;
}

}  // namespace

void register_org_routes(http::Router& r, App& app) {
  r.post("/v1/orgs", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    std::string name = org_name_field(f);
    std::string type = f.str("type", 20);
    if (type != "family" && type != "company" && type != "government")
      http::bad_request("Field 'type' must be family, company or government");
    std::string recovery = f.str("recoveryPublicKey", 100);
    api::require_b64url(recovery, "recoveryPublicKey", 32, 32);
    OrgRow org{random_id(), name, type, recovery, type == "family", 1};
    app.store->write([&](Tx& tx) {
      std::int64_t now = now_ms();
      tx.exec(
          "INSERT INTO orgs (id, name, type, recovery_public_key, member_vault_creation, revision, "
          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {org.id, org.name, org.type, org.recovery_public_key,
           std::int64_t{org.member_vault_creation ? 1 : 0}, org.revision, now, now});
      tx.exec(
          "INSERT INTO org_members (org_id, user_id, role, status, created_at) VALUES (?, ?, "
          "'owner', 'active', ?)",
          {org.id, auth.user_id, now});
      org_event(tx, org.id, "org_created");
    });
    return Response::json(org_record(org), 201);
  });

  r.get("/v1/orgs", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::array orgs;
    app.store->read([&](Tx& tx) {
      tx.each(
          "SELECT o.id, o.name, o.type, o.member_vault_creation, o.revision, m.role, m.status "
          "FROM org_members m JOIN orgs o ON o.id = m.org_id WHERE m.user_id = ? ORDER BY "
          "o.created_at, o.id",
          {auth.user_id}, [&](const store::Row& row) {
            json::object o;
            o["id"] = row.text(0);
            o["name"] = row.text(1);
            o["type"] = row.text(2);
            o["memberVaultCreation"] = row.i64(3) != 0;
            o["revision"] = row.i64(4);
            o["role"] = row.text(5);
            o["status"] = row.text(6);
            orgs.push_back(std::move(o));
          });
    });
    return Response::json(json::object{{"orgs", std::move(orgs)}});
  });

  r.get("/v1/orgs/{orgId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto m = app.store->read(
        [&](Tx& tx) { return require_member(tx, req.param("orgId"), auth.user_id); });
    json::object o = org_record(m.org);
    o["recoveryPublicKey"] = m.org.recovery_public_key;
    o["role"] = std::string(role_name(m.role));
    o["revision"] = m.org.revision;
    return Response::json(o);
  });

  r.patch("/v1/orgs/{orgId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    std::optional<std::string> name;
    if (f.has("name")) {
      // A blank name keeps the current one (the settings form sends it that way).
      std::string n = trimmed(f.str("name", 200, 0));
      if (!n.empty()) name = n;
      if (name) require_plain_name(*name);
    }
    auto mvc = f.opt_boolean("memberVaultCreation");
    auto org = app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      OrgRow o = m.org;
      if (name) o.name = *name;
      if (mvc) o.member_vault_creation = *mvc;
      tx.exec("UPDATE orgs SET name = ?, member_vault_creation = ? WHERE id = ?",
              {o.name, std::int64_t{o.member_vault_creation ? 1 : 0}, o.id});
      o.revision = bump_org_revision(tx, o.id);
      org_event(tx, o.id, "org_settings_changed");
      return o;
    });
    return Response::json(org_record(org));
  });

  r.del("/v1/orgs/{orgId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    app.store->write([&](Tx& tx) {
      auto m = require_member(tx, req.param("orgId"), auth.user_id);
      if (m.role != Role::owner) http::forbidden("Only owners may delete the organization");
      delete_org_rows(tx, m.org.id);
    });
    return Response::no_content();
  });

  r.get("/v1/orgs/{orgId}/audit", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto num = [&](const char* name, std::int64_t def, std::int64_t max) {
      auto q = req.query_param(name);
      if (!q) return def;
      try {
        std::size_t used = 0;
        long long v = std::stoll(*q, &used);
        if (used != q->size() || v < 0 || v > max) throw std::out_of_range(name);
        return static_cast<std::int64_t>(v);
      } catch (const std::exception&) {
        http::bad_request(std::string("Query parameter '") + name + "' is not valid");
      }
    };
    std::int64_t limit = num("limit", 50, 500), offset = num("offset", 0, 1'000'000'000);
    json::array entries;
    app.store->read([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      tx.each(
          "SELECT id, event, created_at FROM audit_log WHERE org_id = ? ORDER BY seq DESC LIMIT ? "
          "OFFSET ?",
          {m.org.id, limit, offset}, [&](const store::Row& row) {
            entries.push_back(json::object{
                {"id", row.text(0)}, {"event", row.text(1)}, {"createdAt", iso_time(row.i64(2))}});
          });
    });
    return Response::json(json::object{{"entries", std::move(entries)}});
  });

  // ---- Invitations ----------------------------------------------------------------------------

  r.post("/v1/orgs/{orgId}/invitations", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    api::Fields f(body);
    std::string email = api::normalize_email(f.str("email", 320));
    std::string role = f.str("role", 20);
    if (role != "member" && role != "admin")
      http::bad_request("Field 'role' must be member or admin");
    std::string token = random_token();
    std::string id = random_id();
    std::string org_name, inviter_email;
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      org_name = m.org.name;
      // Counted only once the caller is known to be an admin (no outsider can use up an
      // organisation's budget), and kept only when the invitation is.
      const char* too_many = "Too many invitations. Try again later.";
      spend(tx, FailureCounter("invite:user:" + auth.user_id, kInvitationsPerAccount,
                               kInvitationWindow),
            too_many);
      spend(tx, FailureCounter("invite:org:" + m.org.id, kInvitationsPerOrg, kInvitationWindow),
            too_many);
      auto existing = tx.query_one(
          "SELECT 1 FROM org_members om JOIN users u ON u.id = om.user_id WHERE om.org_id = ? AND "
          "u.email = ?",
          {m.org.id, email});
      if (existing) http::conflict("already_member", "This person is already a member");
      auto me = tx.query_one("SELECT email FROM users WHERE id = ?", {auth.user_id});
      inviter_email = me ? me->text(0) : "";
      std::int64_t now = now_ms();
      tx.exec(
          "INSERT INTO org_invitations (id, org_id, email, role, token_hash, inviter_user_id, "
          "created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {id, m.org.id, email, role, token_hash(token), auth.user_id, now,
           now + kInvitationLifetimeMs});
      org_event(tx, m.org.id, "org_member_invited");
    });
    std::string url = app.public_url() + "/join#" + token;
    // Quoted and stripped of controls: names stored before they were checked reach mail too.
    const std::string quoted = "\"" + without_layout_controls(org_name) + "\"";
    app.mailer->send(MailMessage{
        email, "You are invited to join " + quoted + " on Quillox",
        without_layout_controls(inviter_email) + " invited you to join the organization " +
            quoted + " on Quillox as " + (role == "admin" ? "an admin" : "a member") +
            ".\r\n\r\nOpen this link to accept the invitation:\r\n" + url +
            "\r\n\r\nThe link works once and expires in 7 days. If you did not expect this "
            "invitation, ignore this message.\r\n"});
    return Response::json(json::object{{"id", id}, {"inviteUrl", url}}, 201);
  });

  r.get("/v1/orgs/{orgId}/invitations", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    json::array list;
    app.store->read([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      tx.each(
          "SELECT id, email, role, created_at, expires_at, consumed_at, revoked_at FROM "
          "org_invitations WHERE org_id = ? ORDER BY created_at DESC, id",
          {m.org.id}, [&](const store::Row& row) { list.push_back(invitation_record(row)); });
    });
    return Response::json(json::object{{"invitations", std::move(list)}});
  });

  r.del("/v1/orgs/{orgId}/invitations/{invitationId}", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    app.store->write([&](Tx& tx) {
      auto m = require_admin(tx, req.param("orgId"), auth.user_id);
      auto inv = tx.query_one("SELECT consumed_at, revoked_at FROM org_invitations WHERE id = ? "
                              "AND org_id = ?",
                              {req.param("invitationId"), m.org.id});
      if (!inv) http::not_found("Invitation not found");
      if (inv->is_null(0) && inv->is_null(1)) {
        tx.exec("UPDATE org_invitations SET revoked_at = ? WHERE id = ?",
                {now_ms(), req.param("invitationId")});
        org_event(tx, m.org.id, "org_invitation_revoked");
      }
    });
    return Response::no_content();
  });

  r.get("/v1/invitations/{token}", [&app](Request& req) {
    rate_limit(app.limiter, "invitation-meta:" + req.remote_ip, 60, std::chrono::seconds(60));
    json::object o = app.store->read([&](Tx& tx) {
      auto inv = require_invitation(tx, req.param("token"));
      auto org = find_org(tx, inv.org_id);
      if (!org) http::not_found("Organization not found");
      json::object meta;
      meta["email"] = inv.email;
      if (inv.inviter_user_id) {
        auto u = tx.query_one("SELECT email FROM users WHERE id = ?", {*inv.inviter_user_id});
        if (u) meta["inviterEmail"] = u->text(0);
      }
      meta["orgName"] = org->name;
      meta["orgType"] = org->type;
      meta["role"] = inv.role;
      return meta;
    });
    return Response::json(o);
  });

  r.post("/v1/invitations/accept", [&app](Request& req) {
    auto auth = api::require_auth(app, req);
    auto body = req.json_object();
    std::string token = api::Fields(body).str("token", 200);
    std::string org_id = app.store->write([&](Tx& tx) {
      auto inv = require_invitation(tx, token);
      auto me = tx.query_one("SELECT email FROM users WHERE id = ?", {auth.user_id});
      // The link alone must not let anyone in: only the invited address may use it.
      if (!me || me->text(0) != inv.email)
        throw http::ApiError(403, "invitation_email_mismatch",
                             "This invitation was sent to another email address");
      tx.exec("UPDATE org_invitations SET consumed_at = ? WHERE id = ?", {now_ms(), inv.id});
      auto already = tx.query_one(
          "SELECT 1 FROM org_members WHERE org_id = ? AND user_id = ?", {inv.org_id, auth.user_id});
      if (!already) {
        tx.exec(
            "INSERT INTO org_members (org_id, user_id, role, status, created_at) VALUES (?, ?, ?, "
            "'active', ?)",
            {inv.org_id, auth.user_id, inv.role, now_ms()});
        bump_org_revision(tx, inv.org_id);
        org_event(tx, inv.org_id, "org_member_joined");
      }
      return inv.org_id;
    });
    return Response::json(json::object{{"orgId", org_id}});
  });
}

}  // namespace qx::orgs
