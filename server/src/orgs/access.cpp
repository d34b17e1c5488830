#include "orgs/access.hpp"

#include <algorithm>

namespace qx::orgs {

std::optional<Permission> parse_permission(std::string_view s) {
  if (s == "read") return Permission::read;
  if (s == "write") return Permission::write;
  if (s == "manage") return Permission::manage;
  return std::nullopt;
}

std::string_view permission_name(Permission p) {
  switch (p) {
    case Permission::read: return "read";
    case Permission::write: return "write";
    case Permission::manage: return "manage";
    case Permission::none: break;
  }
  return "none";
}

std::optional<Role> parse_role(std::string_view s) {
  if (s == "owner") return Role::owner;
  if (s == "admin") return Role::admin;
  if (s == "member") return Role::member;
  return std::nullopt;
}

std::string_view role_name(Role r) {
  switch (r) {
    case Role::owner: return "owner";
    case Role::admin: return "admin";
    case Role::member: break;
  }
  return "member";
}

bool may_reduce_access_of(Role actor, Role target) { return actor >= target; }

const MemberInfo* OrgAccess::member(const std::string& user_id) const {
  auto it = members.find(user_id);
  return it == members.end() ? nullptr : &it->second;
}

bool OrgAccess::is_active_member(const std::string& user_id) const {
  const auto* m = member(user_id);
  return m && m->active;
}

bool OrgAccess::is_admin(const std::string& user_id) const {
  const auto* m = member(user_id);
  return m && m->active && m->role != Role::member;
}

Permission OrgAccess::effective(const std::string& vault_id, const std::string& user_id) const {
  if (!is_active_member(user_id) || !vault_ids.contains(vault_id)) return Permission::none;
  Permission best = Permission::none;
  for (const auto& g : grants) {
    if (g.vault_id != vault_id) continue;
    bool applies = false;
    if (!g.user_id.empty()) {
      applies = g.user_id == user_id;
    } else {
      auto t = team_members.find(g.team_id);
      applies = t != team_members.end() && t->second.contains(user_id);
    }
    if (applies && g.permission > best) best = g.permission;
  }
  return best;
}

std::map<std::string, Permission> OrgAccess::users_with_access(const std::string& vault_id) const {
  std::map<std::string, Permission> out;
  if (!vault_ids.contains(vault_id)) return out;
  auto raise = [&](const std::string& user, Permission p) {
    if (!is_active_member(user)) return;
    auto& slot = out[user];
    if (p > slot) slot = p;
  };
  for (const auto& g : grants) {
    if (g.vault_id != vault_id) continue;
    if (!g.user_id.empty()) {
      raise(g.user_id, g.permission);
    } else if (auto t = team_members.find(g.team_id); t != team_members.end()) {
      for (const auto& u : t->second) raise(u, g.permission);
    }
  }
  return out;
}

bool OrgAccess::has_key(const std::string& vault_id, const std::string& user_id) const {
  return sealed.contains({vault_id, user_id});
}

std::vector<std::string> OrgAccess::accessible_vaults(const std::string& user_id) const {
  std::vector<std::string> out;
  if (!is_active_member(user_id)) return out;
  for (const auto& v : vault_ids)
    if (effective(v, user_id) != Permission::none) out.push_back(v);
  return out;
}

std::vector<OrgAccess::Pending> OrgAccess::pending(const std::string& deliverer, bool all) const {
  std::vector<Pending> out;
  for (const auto& v : vault_ids) {
    if (!all && (effective(v, deliverer) == Permission::none || !has_key(v, deliverer))) continue;
    for (const auto& [user, perm] : users_with_access(v)) {
      (void)perm;
      if (has_key(v, user)) continue;
      const auto* m = member(user);
      if (!m || m->enc_public_key.empty()) continue;
      out.push_back({v, user, m->enc_public_key});
    }
  }
  return out;
}

}  // namespace qx::orgs
