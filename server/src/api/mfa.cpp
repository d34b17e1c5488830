#include "api/common.hpp"
#include "api/routes.hpp"

namespace qx::api {

void register_mfa_routes(http::Router&, App&) {}

}  // namespace qx::api
