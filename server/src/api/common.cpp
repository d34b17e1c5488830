/*
 * Authenticates requests by bearer token, issues and revokes sessions, checks vault permissions,
 * and renders stored rows as JSON for the endpoint handlers. require_auth hands the header to
 * bearer_token, then lookup hashes the token and reads the session joined with its device. lookup
 * rejects a revoked device, an absolute age past the limit or an idle gap past the limit. Those
 * limits live in two process-wide atomics that set_session_policy replaces and that lookup and
 * issue_session read on every call. The rest turns rows into JSON in fixed column orders, bumps
 * revision counters, appends audit entries and throws rate-limit errors.
 */
#include "api/common.hpp"

#include <atomic>

#include "orgs/orgs.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

using http::ApiError;

namespace {

// Limits in seconds, atomic so set_session_policy can replace them while requests read them;
// sessions store only timestamps, so a new policy applies at once to existing sessions too.
std::atomic<std::int64_t> g_idle{kAccessIdleSeconds};
std::atomic<std::int64_t> g_absolute{kAccessAbsoluteSeconds};

// Idle expiry and "last seen" are written at most once a minute (or a tenth of a short idle
// period), so ordinary reads stay reads.
std::int64_t touch_interval_ms() { return std::min<std::int64_t>(60'000, g_idle.load() * 100); }

// present reports whether any Authorization header came at all, so the caller can tell a missing
// header from a malformed one.
std::optional<std::string> bearer_token(const Request& req, bool& present) {
  auto h = req.header("Authorization");
  present = h.has_value();
  if (!h) return std::nullopt;
  constexpr std::string_view prefix = "Bearer ";
  // The prefix is case-sensitive and must be followed by at least one character, so "Bearer "
  // alone is rejected.
  if (h->size() <= prefix.size() || h->substr(0, prefix.size()) != prefix) return std::nullopt;
  auto tok = h->substr(prefix.size());
  // Over-long tokens are refused before any hashing or lookup.
  if (tok.size() > 200) return std::nullopt;
  return std::string(tok);
}

// Only hashes of tokens are stored, so the presented token is hashed and matched against
// access_hash.
std::optional<AuthContext> lookup(App& app, const std::string& token) {
  const std::string hash = token_hash(token);
  const std::int64_t now = now_ms();
  auto row = app.store->read_one(
      "SELECT s.id, s.user_id, s.device_id, s.access_issued_at, s.access_last_used_at, "
      "d.revoked_at FROM sessions s JOIN devices d ON d.id = s.device_id WHERE s.access_hash = ?",
      {hash});
  // A non-null revoked_at on the device voids every session on it, even one that was not deleted.
  if (!row || !row->is_null(5)) return std::nullopt;
  std::int64_t issued = row->i64(3), last_used = row->i64(4);
  if (now >= issued + g_absolute.load() * 1000) return std::nullopt;
  // Both bounds use >=, so with an idle limit of 900 s a token last used at t fails at exactly t +
  // 900000 ms.
  if (now >= last_used + g_idle.load() * 1000) return std::nullopt;
  AuthContext ctx{row->text(1), row->text(2), row->text(0)};
  // With a 900 s idle limit the interval is min(60000, 90000) = 60000 ms, so at most one write a
  // minute per session; this write is a separate transaction after the read.
  if (now - last_used >= touch_interval_ms()) {
    app.store->write([&](Tx& tx) {
      tx.exec("UPDATE sessions SET access_last_used_at = ? WHERE id = ?", {now, ctx.session_id});
      tx.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now, ctx.device_id});
    });
  }
  return ctx;
}

}  // namespace

void set_session_policy(const SessionPolicy& policy) {
  g_idle = policy.access_idle_seconds;
  g_absolute = policy.access_absolute_seconds;
}

SessionPolicy session_policy() { return {g_idle.load(), g_absolute.load()}; }

// A missing header, a malformed header and a well-formed but unknown, revoked or expired token
// each get their own unauthorized message.
AuthContext require_auth(App& app, const Request& req) {
  bool present = false;
  auto tok = bearer_token(req, present);
  if (!tok) http::unauthorized(present ? "Invalid access token" : "Authentication required");
  auto ctx = lookup(app, *tok);
  if (!ctx) http::unauthorized("Access token is invalid or expired");
  return *ctx;
}

// Only a request with no Authorization header at all is anonymous; a bad header still fails as in
// require_auth.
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

// Returns an empty object when no device has this id.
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

// Only hashes of the two tokens are stored, so the raw tokens returned here cannot be read back
// later.
json::object issue_session(Tx& tx, const std::string& user_id, const std::string& device_id) {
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
  // An unused token lapses at the sooner of the two limits, e.g. idle 900 and absolute 3600 give
  // 900.
  o["expiresIn"] = std::min(g_idle.load(), g_absolute.load());
  return o;
}

// Deleting the sessions ends every token on the device; the IS NULL guard keeps the first
// revocation time when this runs twice.
void revoke_device(Tx& tx, const std::string& device_id) {
  tx.exec("DELETE FROM sessions WHERE device_id = ?", {device_id});
  tx.exec("UPDATE devices SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
          {now_ms(), device_id});
}

// Passes only for a session created within kRecentSignInSeconds that has never been refreshed (no
// spent refresh token recorded for it); otherwise 403.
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

std::int64_t bump_account_revision(Tx& tx, const std::string& user_id) {
  // RETURNING yields the incremented value in the same statement; a missing account throws a plain
  // runtime_error, not an API error.
  auto r = tx.query_one("UPDATE users SET revision = revision + 1 WHERE id = ? RETURNING revision",
                        {user_id});
  if (!r) throw std::runtime_error("revision of a missing account");
  return r->i64(0);
}

std::int64_t current_account_revision(Tx& tx, const std::string& user_id) {
  auto r = tx.query_one("SELECT revision FROM users WHERE id = ?", {user_id});
  // An account that does not exist reads as revision 0.
  return r ? r->i64(0) : 0;
}

std::int64_t bump_vault_revision(Tx& tx, const VaultAccess& vault) {
  // Personal vaults advance the owner's account revision; organisation vaults advance the
  // organisation's.
  if (vault.owner_user_id) return bump_account_revision(tx, *vault.owner_user_id);
  if (vault.org_id) return orgs::bump_org_revision(tx, *vault.org_id);
  throw std::runtime_error("revision of a vault without owner");
}

void audit(Tx& tx, const std::optional<std::string>& user_id,
           const std::optional<std::string>& org_id, const std::string& event) {
  // seq is one more than the highest existing seq, computed inside the insert; the first entry
  // gets 1.
  tx.exec(
      "INSERT INTO audit_log (id, user_id, org_id, event, created_at, seq) VALUES (?, ?, ?, ?, ?, "
      "(SELECT COALESCE(MAX(seq), 0) + 1 FROM audit_log))",
      {random_id(), store::opt(user_id), store::opt(org_id), event, now_ms()});
}

VaultAccess require_vault(Tx& tx, const std::string& user_id, const std::string& vault_id,
                          Need need) {
  auto v = tx.query_one("SELECT id, owner_user_id, org_id, deleted_at FROM vaults WHERE id = ?",
                        {vault_id});
  if (!v) http::not_found("Vault not found");
  // The permission is left empty here and filled in by check_vault_access; deleted comes from
  // deleted_at being set.
  return check_vault_access(tx, user_id, {v->text(0), v->opt_text(1), v->opt_text(2), "", !v->is_null(3)},
                            need);
}

// Another user's vault, a vault the caller has no organisation permission for, a vault with
// neither owner nor organisation and a deleted vault all give the same not-found answer.
VaultAccess check_vault_access(Tx& tx, const std::string& user_id, VaultAccess a, Need need) {
  if (a.owner_user_id) {
    if (*a.owner_user_id != user_id) http::not_found("Vault not found");
    a.permission = "manage";
  } else if (a.org_id) {
    auto p = orgs::vault_permission(tx, user_id, a.id, *a.org_id);
    if (!p) http::not_found("Vault not found");
    a.permission = *p;
  } else {
    http::not_found("Vault not found");
  }
  if (a.deleted) http::not_found("Vault not found");
  // Any permission string other than manage or write ranks as read; e.g. "write" checked against
  // Need::Manage gives 2 < 3, so forbidden.
  auto rank = [](const std::string& p) { return p == "manage" ? 3 : p == "write" ? 2 : 1; };
  int needed = need == Need::Manage ? 3 : need == Need::Write ? 2 : 1;
  if (rank(a.permission) < needed) http::forbidden("You do not have permission for this vault");
  return a;
}

// Order must match the indices vault_record reads; v.org_id at index 7 is not read there.
const char* const kVaultColumns =
    "v.id, v.position, v.revision, v.name_ct, v.key_wrapped, v.recovery_key_sealed, "
    "v.deleted_at, v.org_id";

json::value time_or_null(const std::optional<std::int64_t>& ms) {
  if (!ms) return nullptr;
  return json::string(iso_time(*ms));
}

json::object vault_record(const store::Row& r) {
  json::object o;
  o["id"] = r.text(0);
  o["position"] = r.i64(1);
  o["revision"] = r.i64(2);
  o["nameCt"] = r.text(3);
  // A null keyWrapped is sent as an explicit null, while a null recoveryKeySealed leaves the
  // member out.
  o["keyWrapped"] = r.is_null(4) ? json::value(nullptr) : json::value(r.text(4));
  if (!r.is_null(5)) o["recoveryKeySealed"] = r.text(5);
  o["deletedAt"] = time_or_null(r.opt_i64(6));
  return o;
}

// Order must match the indices item_record and append_item_json read.
const char* const kItemColumns =
    "i.id, i.vault_id, i.category, i.content_ct, i.version, i.revision, i.created_at, "
    "i.updated_at, i.deleted_at";

json::object item_record(const store::Row& r) {
  json::object o;
  o["id"] = r.text(0);
  o["vaultId"] = r.text(1);
  // A null category leaves the member out rather than sending null.
  if (!r.is_null(2)) o["category"] = r.text(2);
  o["contentCt"] = r.text(3);
  o["version"] = r.i64(4);
  o["revision"] = r.i64(5);
  o["createdAt"] = iso_time(r.i64(6));
  o["updatedAt"] = iso_time(r.i64(7));
  o["deletedAt"] = time_or_null(r.opt_i64(8));
  return o;
}

namespace {

// Stored strings arrived as validated JSON text, so they are valid UTF-8; only quotes,
// backslashes and control characters need escaping.
void append_json_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  // run marks the start of the bytes not yet copied, so unescaped stretches are copied with one
  // append each.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // E.g. for a"b the run "a" is copied, then \" is written and b is copied after the loop; bytes
    // of 0x80 and above pass through as they are.
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_time(std::string& out, const std::optional<std::int64_t>& ms) {
  if (!ms) {
    out += "null";
    return;
  }
  out += '"';
  out += iso_time(*ms);
  out += '"';
}

}  // namespace

// Same members and order as item_record, written straight to text: large sync answers skip
// building a JSON object per item.
void append_item_json(std::string& out, const store::Row& r) {
  // Every value goes through append_json_string or to_string; createdAt and updatedAt are wrapped
  // as optionals so append_time always writes a string for them.
  out += "{\"id\":";
  append_json_string(out, r.text(0));
  out += ",\"vaultId\":";
  append_json_string(out, r.text(1));
  if (!r.is_null(2)) {
    out += ",\"category\":";
    append_json_string(out, r.text(2));
  }
  out += ",\"contentCt\":";
  append_json_string(out, r.text(3));
  out += ",\"version\":";
  out += std::to_string(r.i64(4));
  out += ",\"revision\":";
  out += std::to_string(r.i64(5));
  out += ",\"createdAt\":";
  append_time(out, r.i64(6));
  out += ",\"updatedAt\":";
  append_time(out, r.i64(7));
  out += ",\"deletedAt\":";
  append_time(out, r.opt_i64(8));
  out += '}';
}

void rate_limit(App& app, const std::string& key, int limit, std::chrono::seconds window) {
  if (!app.limiter.hit(key, limit, window)) {
    ApiError e(429, "rate_limited", "Too many attempts. Try again later.");
    // Retry-After is always the whole window, not the time left in it.
    e.headers.emplace_back("Retry-After", std::to_string(window.count()));
    throw e;
  }
}

// An unblocked call is counted before returning, so every call through here uses up the budget,
// whatever the caller does next.
void spend(Tx& tx, const FailureCounter& budget, const std::string& message) {
  if (!budget.blocked(tx)) {
    budget.count(tx);
    return;
  }
  ApiError e(429, "rate_limited", message);
  // Unlike rate_limit, the wait comes from the counter's own retry_after.
  e.headers.emplace_back("Retry-After", std::to_string(budget.retry_after(tx)));
  throw e;
}

std::string address_key(const std::string& purpose, const Request& req) {
  // The address bucket is hashed before it goes into the key, and the purpose prefix keeps
  // separate limits apart.
  return purpose + ":addr:" + token_hash(http::address_bucket(req.remote_ip));
}

}  // namespace qx::api
