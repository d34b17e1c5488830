// Placeholder implementations until the organisation module lands: no organisations exist, so
// nobody has access through one and nothing blocks account deletion.
#include "orgs/orgs.hpp"

#include <stdexcept>

namespace qx::orgs {

void register_routes(http::Router&, App&) {}

boost::json::array sync_entries(store::Tx&, const std::string&, const boost::json::object&) {
  return {};
}

std::vector<std::string> sole_owner_orgs(store::Tx&, const std::string&) { return {}; }

void on_account_deleted(store::Tx&, const std::string&) {}

std::optional<std::string> vault_permission(store::Tx&, const std::string&, const std::string&,
                                            const std::string&) {
  return std::nullopt;
}

std::int64_t bump_org_revision(store::Tx&, const std::string&) {
  throw std::logic_error("organisations are not available");
}

}  // namespace qx::orgs
