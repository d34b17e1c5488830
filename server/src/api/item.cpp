#include "api/common.hpp"
#include "api/routes.hpp"

namespace qx::api {

void register_item_routes(http::Router&, App&) {}

}  // namespace qx::api
