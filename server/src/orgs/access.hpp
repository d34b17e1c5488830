// Who may open which shared vault, computed from one organisation's membership, teams and
// grants. Kept free of storage so the rules read in one place.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qx::orgs {

enum class Permission { none = 0, read = 1, write = 2, manage = 3 };
enum class Role { member = 0, admin = 1, owner = 2 };

std::optional<Permission> parse_permission(std::string_view s);
std::string_view permission_name(Permission p);
std::optional<Role> parse_role(std::string_view s);
std::string_view role_name(Role r);

// Whether a member of role `actor` may lower or revoke the direct vault access of a member of
// role `target`. Holding "manage" on a vault does not reach above one's own role, as with
// members' rows: admins do not cut an owner off, members do not cut an admin or an owner off.
bool may_reduce_access_of(Role actor, Role target);

struct MemberInfo {
  Role role = Role::member;
  bool active = true;
  std::string email;
  std::string enc_public_key;  // empty until the user published keys
};

struct GrantInfo {
  std::string id;
  std::string vault_id;
  std::string user_id;  // exactly one of user_id / team_id is set
  std::string team_id;
  Permission permission = Permission::read;
};

// Snapshot of one organisation's access data.
struct OrgAccess {
  std::map<std::string, MemberInfo> members;                 // user id → member
  std::map<std::string, std::set<std::string>> team_members;  // team id → user ids
  std::vector<GrantInfo> grants;
  std::set<std::string> vault_ids;                            // live shared vaults
  std::set<std::pair<std::string, std::string>> sealed;      // (vault, user) with a sealed key

  const MemberInfo* member(const std::string& user_id) const;
  bool is_active_member(const std::string& user_id) const;
  bool is_admin(const std::string& user_id) const;  // active owner or admin

  // The higher of the direct grant and every team grant; none for inactive or non-members.
  Permission effective(const std::string& vault_id, const std::string& user_id) const;
  // Users who may open the vault now, with their effective permission.
  std::map<std::string, Permission> users_with_access(const std::string& vault_id) const;
  bool has_key(const std::string& vault_id, const std::string& user_id) const;
  // Vaults the user may open now.
  std::vector<std::string> accessible_vaults(const std::string& user_id) const;

  struct Pending {
    std::string vault_id, user_id, enc_public_key;
  };
  // Users with access and a published key but no sealed key; when `deliverer` is given, only
  // for vaults that user could deliver (may open and holds a key), unless `all` is set.
  std::vector<Pending> pending(const std::string& deliverer, bool all) const;
};

}  // namespace qx::orgs
