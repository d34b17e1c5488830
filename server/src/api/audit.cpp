#include "api/audit.hpp"

#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

void audit(store::Tx& tx, const std::optional<std::string>& user_id,
           const std::optional<std::string>& org_id, const std::string& event) {
  tx.exec(
      "INSERT INTO audit_log (id, user_id, org_id, event, created_at, seq) VALUES (?, ?, ?, ?, ?, "
      "(SELECT COALESCE(MAX(seq), 0) + 1 FROM audit_log))",
      {random_id(), store::opt(user_id), store::opt(org_id), event, now_ms()});
}

}  // namespace qx::api
