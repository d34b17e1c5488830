/*
 * Decides what a user may do with a vault and which revision counter a change to it raises.
 * require_vault loads the four access columns, read turns them into a VaultAccess with no
 * permission yet, and check_vault_access fills in the permission or ends the request with a 404 or
 * 403. Revision bumps go to the owner's account row for a personal vault or to the organisation's
 * counter for a shared one, inside the caller's write transaction.
 */
#include "api/vault_access.hpp"

#include <stdexcept>

#include "http/types.hpp"
#include "orgs/orgs.hpp"

namespace qx::api {

using orgs::Permission;

// Offsets count from `first`, so a query that selects other columns before kColumns can pass how
// many there are; any non-null deleted_at marks the vault deleted.
VaultAccess VaultAccess::read(const store::Row& r, std::size_t first) {
  return VaultAccess{
      .id = r.text(first),
      .owner_user_id = r.opt_text(first + 1),
      .org_id = r.opt_text(first + 2),
      .deleted = !r.is_null(first + 3),
      .permission = Permission::none,
  };
}

VaultAccess require_vault(Tx& tx, const std::string& user_id, const std::string& vault_id,
                          Permission need) {
  auto v = tx.query_one(std::string("SELECT ") + VaultAccess::kColumns + " FROM vaults v WHERE v.id = ?",
                        {vault_id});
  if (!v) http::not_found("Vault not found");
  return check_vault_access(tx, user_id, VaultAccess::read(*v), need);
}

VaultAccess check_vault_access(Tx& tx, const std::string& user_id, VaultAccess a, Permission need) {
  // The owner column is tested first, so a row carrying both an owner and an org is treated as
  // personal.
  if (a.owner_user_id) {
    if (*a.owner_user_id != user_id) http::not_found("Vault not found");
    a.permission = Permission::manage;
  } else if (a.org_id) {
    a.permission = orgs::vault_permission(tx, user_id, a.id, *a.org_id);
    if (a.permission == Permission::none) http::not_found("Vault not found");
  } else {
    http::not_found("Vault not found");
  }
  // Every failure up to here is the same 404, so a tombstone looks like a vault the caller cannot
  // see.
  if (a.deleted) http::not_found("Vault not found");
  // Relies on Permission values being ordered from none upward.
  if (a.permission < need) http::forbidden("You do not have permission for this vault");
  return a;
}

std::int64_t bump_account_revision(Tx& tx, const std::string& user_id) {
  auto r = tx.query_one("UPDATE users SET revision = revision + 1 WHERE id = ? RETURNING revision",
                        {user_id});
  if (!r) throw std::runtime_error("revision of a missing account");
  return r->i64(0);
}

std::int64_t current_account_revision(Tx& tx, const std::string& user_id) {
  auto r = tx.query_one("SELECT revision FROM users WHERE id = ?", {user_id});
  // A missing user reads as revision 0, whereas bumping one throws.
  return r ? r->i64(0) : 0;
}

std::int64_t bump_vault_revision(Tx& tx, const VaultAccess& vault) {
  if (vault.owner_user_id) return bump_account_revision(tx, *vault.owner_user_id);
  if (vault.org_id) return orgs::bump_org_revision(tx, *vault.org_id);
  throw std::runtime_error("revision of a vault without owner");
}

}  // namespace qx::api
