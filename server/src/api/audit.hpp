#pragma once
// The audit log: one row per security-relevant event of an account or an organisation.
#include <optional>
#include <string>

#include "store/store.hpp"

namespace qx::api {

// Call inside the transaction of the change it records, so the entry and the change commit
// together.
void audit(store::Tx& tx, const std::optional<std::string>& user_id,
           const std::optional<std::string>& org_id, const std::string& event);

}  // namespace qx::api
