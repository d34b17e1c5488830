#pragma once
// Who may act on a vault, and the revision counter a change to it counts in.
#include <cstdint>
#include <optional>
#include <string>

#include "orgs/access.hpp"
#include "store/store.hpp"

namespace qx::api {

using store::Tx;

// A vault as access checks see it: whose it is, and (once checked) what the caller may do.
struct VaultAccess {
  std::string id;
  std::optional<std::string> owner_user_id;  // personal vaults
  std::optional<std::string> org_id;         // shared vaults
  bool deleted = false;
  orgs::Permission permission = orgs::Permission::none;  // manage for a personal vault's owner

  // The columns read(): SELECT list with table alias `v`, in this order, from `first`.
  static constexpr const char* kColumns = "v.id, v.owner_user_id, v.org_id, v.deleted_at";
  static constexpr std::size_t kColumnCount = 4;
  static VaultAccess read(const store::Row& r, std::size_t first = 0);
};

// 404 when the vault does not exist or the user may not see it (others' vaults look absent);
// 403 when the user sees it but holds less than `need`.
VaultAccess require_vault(Tx& tx, const std::string& user_id, const std::string& vault_id,
                          orgs::Permission need);
// The same checks for a vault whose row the caller already read; fills in the permission.
VaultAccess check_vault_access(Tx& tx, const std::string& user_id, VaultAccess vault,
                               orgs::Permission need);

// Raises the account's revision by one and returns the new value; call inside the write
// transaction of the change it counts.
std::int64_t bump_account_revision(Tx& tx, const std::string& user_id);
std::int64_t current_account_revision(Tx& tx, const std::string& user_id);
// Raises the revision counter that a change to this vault counts in: the owner's for a personal
// vault, the organisation's for a shared one.
std::int64_t bump_vault_revision(Tx& tx, const VaultAccess& vault);

}  // namespace qx::api
