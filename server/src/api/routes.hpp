#pragma once
#include "app.hpp"
#include "http/router.hpp"

namespace qx::api {

// Every /v1 endpoint of the core service; one function per area, each in its own file.
void register_health_routes(http::Router& r, App& app);
void register_auth_routes(http::Router& r, App& app);
void register_account_routes(http::Router& r, App& app);
void register_mfa_routes(http::Router& r, App& app);
void register_device_routes(http::Router& r, App& app);
void register_vault_routes(http::Router& r, App& app);
void register_item_routes(http::Router& r, App& app);
void register_sync_routes(http::Router& r, App& app);
void register_send_routes(http::Router& r, App& app);

void register_all_routes(http::Router& r, App& app);

}  // namespace qx::api
