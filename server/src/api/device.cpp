// The account's signed-in devices.
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"

namespace qx::api {

namespace {

// The device when it belongs to the caller; others' devices look absent.
void require_own_device(Tx& tx, const std::string& user_id, const std::string& device_id) {
  // A device of another user gives the same not-found answer as a missing one.
  auto d = tx.query_one("SELECT user_id FROM devices WHERE id = ?", {device_id});
  if (!d || d->text(0) != user_id) http::not_found("Device not found");
}

}  // namespace

void register_device_routes(http::Router& r, App& app) {
  // Revoked devices are listed too, with revokedAt set; created_at then id gives a stable order.
  r.get("/v1/devices", [&app](Request& req) {
    auto auth = require_auth(app, req);
    json::array devices;
    app.store->read([&](Tx& tx) {
      tx.each(
          "SELECT id, name, platform, last_seen_at, revoked_at FROM devices WHERE user_id = ? "
          "ORDER BY created_at, id",
          {auth.user_id}, [&](const store::Row& row) {
            devices.push_back(json::object{{"id", row.text(0)},
                                           {"name", row.text(1)},
                                           {"platform", row.text(2)},
                                           {"lastSeenAt", time_or_null(row.opt_i64(3))},
                                           {"revokedAt", time_or_null(row.opt_i64(4))}});
          });
      // The returned value is unused; the list is built through the captured array.
      return 0;
    });
    return Response::json(json::object{{"devices", devices}});
  });

  r.patch("/v1/devices/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object();
    auto name = Fields(body).str("name", 200);
    auto out = app.store->write([&](Tx& tx) {
      require_own_device(tx, auth.user_id, req.param("id"));
      // The rename runs in the same write transaction as the ownership check.
      tx.exec("UPDATE devices SET name = ? WHERE id = ?", {name, req.param("id")});
      return device_record(tx, req.param("id"));
    });
    return Response::json(out);
  });

  // The device row is kept and marked revoked; only its sessions are deleted.
  r.del("/v1/devices/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    const std::string& id = req.param("id");
    app.store->write([&](Tx& tx) {
      require_own_device(tx, auth.user_id, id);
      revoke_device(tx, id);
      audit(tx, auth.user_id, std::nullopt, "device_revoked");
    });
    // Tells the client whether it just revoked the device it is calling from, whose token no
    // longer works.
    return Response::json(json::object{{"revokedSelf", id == auth.device_id}});
  });
}

}  // namespace qx::api
