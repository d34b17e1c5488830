// Personal vaults (and renaming or deleting any vault the caller manages).
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

namespace {

// Upper bound, 64 KiB, on each ciphertext string these routes accept (encrypted name, wrapped
// key).
constexpr std::size_t kCtMax = 64 * 1024;

// Reads the row by id and turns it into the answer record; only a shared vault gets a "permission"
// member, named from the access the caller was found to hold. Handlers call it inside their write
// transaction after the change, so the answer carries the new revision.
json::object load_vault(Tx& tx, const std::string& id, const VaultAccess& access) {
  auto row = tx.query_one(std::string("SELECT ") + kVaultColumns + " FROM vaults v WHERE v.id = ?",
                          {id});
  auto o = vault_record(VaultRow::read(*row));
  if (access.org_id) o["permission"] = std::string(orgs::permission_name(access.permission));
  return o;
}

}  // namespace

void register_vault_routes(http::Router& r, App& app) {
  // Only vaults the caller owns personally are listed here; organisation vaults never match the
  // owner filter.
  r.get("/v1/vaults", [&app](Request& req) {
    auto auth = require_auth(app, req);
    // Anything but exactly "true", including no parameter, leaves tombstoned vaults out.
    bool include_deleted = req.query_param("includeDeleted").value_or("") == "true";
    json::array vaults;
    app.store->read([&](Tx& tx) {
      // The "? = 1" flag switches off the deleted_at filter; ordering by position, then creation
      // time, then id keeps the order stable when positions tie.
      tx.each(std::string("SELECT ") + kVaultColumns +
                  " FROM vaults v WHERE v.owner_user_id = ? AND (? = 1 OR v.deleted_at IS NULL) "
                  "ORDER BY v.position, v.created_at, v.id",
              {auth.user_id, std::int64_t{include_deleted ? 1 : 0}},
              [&](const store::Row& row) { vaults.push_back(vault_record(VaultRow::read(row))); });
      return 0;
    });
    return Response::json(json::object{{"vaults", vaults}});
  });

  r.post("/v1/vaults", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object();
    Fields f(body);
    // The body is checked before the write transaction opens, so a malformed request fails with
    // 400 without touching the store.
    auto name_ct = f.str("nameCt", kCtMax);
    auto key_wrapped = f.str("keyWrapped", kCtMax);
    auto position = f.opt_integer("position", 0, 1'000'000);
    auto out = app.store->write([&](Tx& tx) {
      std::string id = random_id();
      std::int64_t now = now_ms();
      // The revision is raised first in the same transaction, so the new row is stored with the
      // value sync clients will see as the change.
      std::int64_t rev = bump_account_revision(tx, auth.user_id);
      // Without a position the vault goes after the live ones: with three non-deleted vaults it
      // gets position 3; tombstones are not counted.
      std::int64_t pos = position ? *position
                                  : tx.query_one("SELECT COUNT(*) FROM vaults WHERE owner_user_id = ? "
                                                 "AND deleted_at IS NULL",
                                                 {auth.user_id})
                                        ->i64(0);
      tx.exec(
          "INSERT INTO vaults (id, owner_user_id, position, revision, name_ct, key_wrapped, "
          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {id, auth.user_id, pos, rev, name_ct, key_wrapped, now, now});
      audit(tx, auth.user_id, std::nullopt, "vault_created");
      // The access is built by hand instead of through require_vault because the creator is the
      // owner; with no org_id the answer has no permission member.
      return load_vault(tx, id, VaultAccess{.id = id,
                                            .owner_user_id = auth.user_id,
                                            .org_id = std::nullopt,
                                            .deleted = false,
                                            .permission = orgs::Permission::manage});
    });
    return Response::json(out);
  });

  r.patch("/v1/vaults/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object();
    Fields f(body);
    // Absent fields stay null, and the COALESCE below then keeps the stored column.
    auto name_ct = f.opt_str("nameCt", kCtMax);
    auto key_wrapped = f.opt_str("keyWrapped", kCtMax);
    auto position = f.opt_integer("position", 0, 1'000'000);
    // An explicitly empty nameCt is refused before the store is touched.
    if (name_ct && name_ct->empty()) http::bad_request("Field 'nameCt' must not be empty");
    auto out = app.store->write([&](Tx& tx) {
      // Needs manage; a vault the caller cannot see answers 404, one seen with less permission
      // 403.
      auto access = require_vault(tx, auth.user_id, req.param("id"), orgs::Permission::manage);
      // A shared vault keeps no wrapped key in its row, so one may not be set.
      if (key_wrapped && access.org_id)
        http::bad_request("Shared vaults have no wrapped key");
      std::int64_t rev = bump_vault_revision(tx, access);
      // Each null parameter keeps its column, so a body with only position changes only position,
      // while revision and updated_at change on every call.
      tx.exec(
          "UPDATE vaults SET name_ct = COALESCE(?, name_ct), key_wrapped = COALESCE(?, "
          "key_wrapped), position = COALESCE(?, position), revision = ?, updated_at = ? WHERE id = ?",
          {store::opt(name_ct), store::opt(key_wrapped), store::opt(position), rev, now_ms(),
           access.id});
      return load_vault(tx, access.id, access);
    });
    return Response::json(out);
  });

  r.del("/v1/vaults/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    app.store->write([&](Tx& tx) {
      auto access = require_vault(tx, auth.user_id, req.param("id"), orgs::Permission::manage);
      std::int64_t rev = bump_vault_revision(tx, access);
      // The vault stays as a tombstone so sync can tell clients; its items go with it.
      tx.exec("DELETE FROM items WHERE vault_id = ?", {access.id});
      // Setting deleted_at makes later require_vault calls on this id answer 404.
      tx.exec("UPDATE vaults SET deleted_at = ?, revision = ?, updated_at = ? WHERE id = ?",
              {now_ms(), rev, now_ms(), access.id});
      // Only personal vault deletions are audited here.
      if (!access.org_id) audit(tx, auth.user_id, std::nullopt, "vault_deleted");
    });
    return Response::json(json::object{{"ok", true}});
  });
}

}  // namespace qx::api
