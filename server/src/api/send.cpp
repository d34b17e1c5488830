#include "api/common.hpp"
#include "api/routes.hpp"

namespace qx::api {

void register_send_routes(http::Router&, App&) {}

}  // namespace qx::api
