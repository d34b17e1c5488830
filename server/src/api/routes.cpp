#include "api/routes.hpp"

#include "orgs/orgs.hpp"

namespace qx::api {

void register_all_routes(http::Router& r, App& app) {
  register_health_routes(r, app);
  register_auth_routes(r, app);
  register_account_routes(r, app);
  register_mfa_routes(r, app);
  register_device_routes(r, app);
  register_vault_routes(r, app);
  register_item_routes(r, app);
  register_sync_routes(r, app);
  register_send_routes(r, app);
  orgs::register_routes(r, app);
}

}  // namespace qx::api
