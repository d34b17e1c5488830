#include "api/common.hpp"
#include "api/routes.hpp"

namespace qx::api {

void register_health_routes(http::Router& r, App& app) {
  r.get("/v1/health", [&app](Request&) {
    // A read proves the store answers, not just the process.
    app.store->read([](Tx& tx) { return tx.query_one("SELECT 1"); });
    json::object o;
    o["status"] = "ok";
    return Response::json(o);
  });
}

}  // namespace qx::api
