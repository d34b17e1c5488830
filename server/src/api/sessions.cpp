#include "api/sessions.hpp"

#include <algorithm>

#include "api/records.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

using http::ApiError;

namespace {

// Idle expiry and "last seen" are written at most once a minute (or a tenth of a short idle
// period), so ordinary reads stay reads.
std::int64_t touch_interval_ms(const SessionPolicy& policy) {
  return std::min<std::int64_t>(60'000, policy.access_idle_seconds * 100);
}

std::optional<std::string> bearer_token(const Request& req, bool& present) {
  auto h = req.header("Authorization");
  present = h.has_value();
  if (!h) return std::nullopt;
  constexpr std::string_view prefix = "Bearer ";
  if (h->size() <= prefix.size() || h->substr(0, prefix.size()) != prefix) return std::nullopt;
  auto tok = h->substr(prefix.size());
  if (tok.size() > 200) return std::nullopt;
  return std::string(tok);
}

std::optional<AuthContext> lookup(App& app, const std::string& token) {
  const SessionPolicy& policy = app.config.sessions;
  const std::string hash = token_hash(token);
  const std::int64_t now = now_ms();
  auto row = app.store->read_one(
      "SELECT s.id, s.user_id, s.device_id, s.access_issued_at, s.access_last_used_at, "
      "d.revoked_at FROM sessions s JOIN devices d ON d.id = s.device_id WHERE s.access_hash = ?",
      {hash});
  if (!row || !row->is_null(5)) return std::nullopt;
  std::int64_t issued = row->i64(3), last_used = row->i64(4);
  if (now >= issued + policy.access_absolute_seconds * 1000) return std::nullopt;
  if (now >= last_used + policy.access_idle_seconds * 1000) return std::nullopt;
  AuthContext ctx{row->text(1), row->text(2), row->text(0)};
  if (now - last_used >= touch_interval_ms(policy)) {
    app.store->write([&](Tx& tx) {
      tx.exec("UPDATE sessions SET access_last_used_at = ? WHERE id = ?", {now, ctx.session_id});
      tx.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now, ctx.device_id});
    });
  }
  return ctx;
}

}  // namespace

AuthContext require_auth(App& app, const Request& req) {
  bool present = false;
  auto tok = bearer_token(req, present);
  if (!tok) http::unauthorized(present ? "Invalid access token" : "Authentication required");
  auto ctx = lookup(app, *tok);
  if (!ctx) http::unauthorized("Access token is invalid or expired");
  return *ctx;
}

std::optional<AuthContext> optional_auth(App& app, const Request& req) {
  if (!req.header("Authorization")) return std::nullopt;
  return require_auth(app, req);
}

std::string create_device(Tx& tx, const std::string& user_id, const std::string& name,
                          const std::string& platform) {
  std::string id = random_id();
  std::int64_t now = now_ms();
  tx.exec(
      "INSERT INTO devices (id, user_id, name, platform, created_at, last_seen_at) VALUES (?, ?, "
      "?, ?, ?, ?)",
      {id, user_id, name, platform, now, now});
  return id;
}

json::object device_record(Tx& tx, const std::string& device_id) {
  auto r = tx.query_one(
      "SELECT id, name, platform, last_seen_at, revoked_at FROM devices WHERE id = ?", {device_id});
  json::object o;
  if (!r) return o;
  o["id"] = r->text(0);
  o["name"] = r->text(1);
  o["platform"] = r->text(2);
  o["lastSeenAt"] = time_or_null(r->opt_i64(3));
  o["revokedAt"] = time_or_null(r->opt_i64(4));
  return o;
}

json::object issue_session(Tx& tx, const SessionPolicy& policy, const std::string& user_id,
                           const std::string& device_id) {
  std::string access = random_token(), refresh = random_token();
  std::int64_t now = now_ms();
  tx.exec(
      "INSERT INTO sessions (id, user_id, device_id, access_hash, refresh_hash, access_issued_at, "
      "access_last_used_at, refresh_expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {random_id(), user_id, device_id, token_hash(access), token_hash(refresh), now, now,
       now + kRefreshLifetimeSeconds * 1000, now});
  tx.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now, device_id});
  json::object o;
  o["accessToken"] = access;
  o["refreshToken"] = refresh;
  o["expiresIn"] = policy.expires_in();
  return o;
}

void revoke_device(Tx& tx, const std::string& device_id) {
  tx.exec("DELETE FROM sessions WHERE device_id = ?", {device_id});
  tx.exec("UPDATE devices SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
          {now_ms(), device_id});
}

void require_recent_sign_in(Tx& tx, const AuthContext& auth) {
  auto session = tx.query_one("SELECT created_at FROM sessions WHERE id = ?", {auth.session_id});
  if (!session) http::unauthorized("Access token is invalid or expired");
  bool refreshed =
      tx.query_one("SELECT 1 FROM spent_refresh_tokens WHERE session_id = ? LIMIT 1", {auth.session_id})
          .has_value();
  if (refreshed || now_ms() - session->i64(0) > kRecentSignInSeconds * 1000)
    throw ApiError(403, "recent_sign_in_required",
                   "Unlock again with your master password to change two-factor settings");
}

}  // namespace qx::api
