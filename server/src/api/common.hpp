#pragma once
// Building blocks shared by the endpoint handlers (and by the organisation endpoints).
#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "app.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace qx::api {

namespace json = boost::json;
using http::Request;
using http::Response;
using store::Tx;

// ---- Sessions -----------------------------------------------------------------------------
// An access token stays valid while it is used: each use pushes its idle expiry out again
// (kAccessIdle), up to kAccessAbsolute after it was issued. The refresh token lives
// kRefreshLifetime and is replaced by every refresh; presenting a replaced one ends the session.
constexpr std::int64_t kAccessIdleSeconds = 7 * 24 * 3600;
constexpr std::int64_t kAccessAbsoluteSeconds = 30 * 24 * 3600;
constexpr std::int64_t kRefreshLifetimeSeconds = 30 * 24 * 3600;

// The lifetimes in force (the defaults above unless the operator chose others at start).
struct SessionPolicy {
  std::int64_t access_idle_seconds = kAccessIdleSeconds;
  std::int64_t access_absolute_seconds = kAccessAbsoluteSeconds;
};
void set_session_policy(const SessionPolicy& policy);
SessionPolicy session_policy();

struct AuthContext {
  std::string user_id;
  std::string device_id;
  std::string session_id;
};

// The account and device behind the request's bearer token; 401 when it is missing, unknown,
// expired or its device has been revoked.
AuthContext require_auth(App& app, const Request& req);
// As require_auth when an Authorization header is present; nullopt when there is none.
std::optional<AuthContext> optional_auth(App& app, const Request& req);

// A new device record for the account.
std::string create_device(Tx& tx, const std::string& user_id, const std::string& name,
                          const std::string& platform);
json::object device_record(Tx& tx, const std::string& device_id);

// Creates a session (fresh access and refresh tokens) for the device and returns the session
// response: accessToken, refreshToken, expiresIn.
json::object issue_session(Tx& tx, const std::string& user_id, const std::string& device_id);

// Ends every session of the device and marks it revoked.
void revoke_device(Tx& tx, const std::string& device_id);

// Turning two-factor on binds the account to an authenticator and hands out backup codes, so it
// takes more than a token lifted from a device: the session must come from a full sign-in (the
// master password, and the second factor when on) made at most this long ago. Ten minutes lets a
// user unlock, open the settings, scan the code and type it. A session continued with a refresh
// token never counts, whatever its age: a refresh proves possession of a token, not of the
// password.
constexpr std::int64_t kRecentSignInSeconds = 10 * 60;
// 403 "recent_sign_in_required" unless the request's session is such a one.
void require_recent_sign_in(Tx& tx, const AuthContext& auth);

// ---- Revisions, audit ---------------------------------------------------------------------
// Raises the account's revision by one and returns the new value; call inside the write
// transaction of the change it counts.
std::int64_t bump_account_revision(Tx& tx, const std::string& user_id);
std::int64_t current_account_revision(Tx& tx, const std::string& user_id);

void audit(Tx& tx, const std::optional<std::string>& user_id,
           const std::optional<std::string>& org_id, const std::string& event);

// ---- Vault access -------------------------------------------------------------------------
struct VaultAccess {
  std::string id;
  std::optional<std::string> owner_user_id;
  std::optional<std::string> org_id;
  std::string permission;  // "manage" for the owner of a personal vault
  bool deleted = false;
};
enum class Need { Read, Write, Manage };
// Raises the revision counter that a change to this vault counts in: the owner's for a personal
// vault, the organisation's for a shared one.
std::int64_t bump_vault_revision(Tx& tx, const VaultAccess& vault);
// 404 when the vault does not exist or the user may not see it (others' vaults look absent);
// 403 when the user sees it but lacks the permission.
VaultAccess require_vault(Tx& tx, const std::string& user_id, const std::string& vault_id, Need need);
// The same checks for a vault whose row the caller already read (id, owner, organisation,
// deleted); fills in the permission.
VaultAccess check_vault_access(Tx& tx, const std::string& user_id, VaultAccess vault, Need need);

// ---- Records ------------------------------------------------------------------------------
// Column list and mapping for vault and item records, so every endpoint answers the same shape.
extern const char* const kVaultColumns;  // id, position, revision, name_ct, key_wrapped,
                                         // recovery_key_sealed, deleted_at, org_id
json::object vault_record(const store::Row& r);
extern const char* const kItemColumns;  // id, vault_id, category, content_ct, version, revision,
                                        // created_at, updated_at, deleted_at
json::object item_record(const store::Row& r);
// Appends an item record straight to JSON text (large sync answers).
void append_item_json(std::string& out, const store::Row& r);

json::value time_or_null(const std::optional<std::int64_t>& ms);

// 429 with Retry-After once `key` has exceeded `limit` hits in `window`.
void rate_limit(App& app, const std::string& key, int limit, std::chrono::seconds window);

// Spends one use of a budget kept in the store (shared by every instance): 429 "rate_limited"
// with Retry-After once it is used up. Inside the request's write transaction a refusal rolls
// back whatever the request had written, and a use is only counted when the request commits.
void spend(Tx& tx, const FailureCounter& budget, const std::string& message);

// The key a per-client-address budget counts under: the address's bucket (see
// http::address_bucket), hashed so that the store keeps no client addresses.
std::string address_key(const std::string& purpose, const Request& req);

}  // namespace qx::api
