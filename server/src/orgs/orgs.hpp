#pragma once
// The seams between the core service and the organisation features. The core calls these; the
// organisation module implements them (routes, membership, shared vault access, org revisions).
#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "http/router.hpp"
#include "orgs/access.hpp"
#include "store/store.hpp"

namespace qx::orgs {

// Adds the /v1/orgs..., /v1/invitations..., /v1/vaults/{id}/grants... endpoints.
void register_routes(http::Router& router, App& app);

// One organisation entry per organisation the user belongs to now, for POST /sync;
// `org_cursors` maps organisation id → the revision the client holds (absent: 0).
boost::json::array sync_entries(store::Tx& tx, const std::string& user_id,
                                const boost::json::object& org_cursors);
// The same entries written straight to JSON text (a JSON array) at the end of `out`: large
// answers skip building a JSON value per item. `between` runs after each record, where a streamed
// answer may hand on what has gathered in `out`.
void append_sync_entries(std::string& out, store::Tx& tx, const std::string& user_id,
                         const boost::json::object& org_cursors,
                         const std::function<void()>& between = {});

// Names of organisations the user owns alone while other members remain; a non-empty answer
// blocks account deletion with 409 "sole_owner".
std::vector<std::string> sole_owner_orgs(store::Tx& tx, const std::string& user_id);

// Runs inside the account deletion transaction before the account row goes.
void on_account_deleted(store::Tx& tx, const std::string& user_id);

// The user's permission on an organisation vault; none when the user may not open it.
Permission vault_permission(store::Tx& tx, const std::string& user_id,
                                            const std::string& vault_id, const std::string& org_id);

// Raises the organisation's revision by one and returns the new value.
std::int64_t bump_org_revision(store::Tx& tx, const std::string& org_id);

}  // namespace qx::orgs
