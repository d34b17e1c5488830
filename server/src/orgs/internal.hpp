#pragma once
// Shared pieces of the organisation handlers.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "api/common.hpp"
#include "api/validate.hpp"
#include "app.hpp"
#include "http/router.hpp"
#include "orgs/access.hpp"
#include "store/store.hpp"

namespace qx::orgs {

namespace json = boost::json;
using http::Request;
using http::Response;
using store::Tx;

// Invitation and reset links stay usable this long.
constexpr std::int64_t kInvitationLifetimeMs = 7LL * 24 * 3600 * 1000;
constexpr std::int64_t kResetLifetimeMs = 24LL * 3600 * 1000;

struct OrgRow {
  std::string id, name, type, recovery_public_key;
  bool member_vault_creation = false;
  std::int64_t revision = 0;
};
std::optional<OrgRow> find_org(Tx& tx, const std::string& org_id);

struct Membership {
  OrgRow org;
  Role role = Role::member;
};
// The caller's active membership. Outsiders get 404 (they learn nothing of the organisation);
// suspended members get 403.
Membership require_member(Tx& tx, const std::string& org_id, const std::string& user_id);
// Owners and admins only (403 otherwise).
Membership require_admin(Tx& tx, const std::string& org_id, const std::string& user_id);

OrgAccess load_access(Tx& tx, const std::string& org_id);

// Records that the user's view of a shared vault changed at organisation revision `rev`: the
// user's next sync from below `rev` carries the vault and all of its items.
void mark(Tx& tx, const std::string& org_id, const std::string& vault_id,
          const std::string& user_id, std::int64_t rev);
void mark_all_vaults(Tx& tx, const std::string& org_id, const std::string& user_id,
                     std::int64_t rev);
// Stores a sealed key for (vault, user) unless one is already there, and marks the vault for that
// user. A key in place is never overwritten, whoever sends another (a grant, a delivery): the
// member's client could not tell a vault key sealed by an attacker from the real one, and only
// an account reset (which drops the member's keys) makes room for a new one.
void store_sealed_key(Tx& tx, const std::string& org_id, const std::string& vault_id,
                      const std::string& user_id, const std::string& key_sealed, std::int64_t rev);

// Organisation audit entry; names start with "org_" or "vault_" and never carry a secret.
void org_event(Tx& tx, const std::string& org_id, const std::string& event);

// Active owners other than `except`.
std::int64_t other_active_owners(Tx& tx, const std::string& org_id, const std::string& except);

// A sealed vault key: unpadded base64url of a sealed box around a 32-byte key.
void require_sealed_key(const std::string& value, const char* name);

std::string trimmed(const std::string& s);

// Removes an organisation with its shared vaults (and their items, grants and keys).
void delete_org_rows(Tx& tx, const std::string& org_id);

// Vault record of a shared vault for one user: the vault columns plus the user's sealed key and
// effective permission.
json::object shared_vault_record(const api::VaultRow& vault_row, const std::optional<std::string>& key_sealed,
                                 Permission permission, const std::string& org_id);

void register_org_routes(http::Router& r, App& app);
void register_member_routes(http::Router& r, App& app);
void register_vault_routes(http::Router& r, App& app);
void register_reset_routes(http::Router& r, App& app);

}  // namespace qx::orgs
