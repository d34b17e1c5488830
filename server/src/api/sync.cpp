// What changed since a revision: personal vaults (deleted ones as tombstones), their items, and
// one entry per organisation.
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"
#include "orgs/orgs.hpp"

namespace qx::api {

namespace {

// Written as it is read: rows are encoded straight into the outgoing text, and the text leaves in
// chunks between records.
void write_sync_answer(http::StreamOut& w, App& app, const std::string& user_id, std::int64_t since,
                       const json::object& cursors) {
  // One read transaction: the revision, the changes and the organisation entries all come from
  // the same snapshot, so nothing can fall between two syncs.
  app.store->read([&](Tx& tx) {
    std::string& out = w.text;
    std::int64_t revision = current_account_revision(tx, user_id);
    out += "{\"revision\":" + std::to_string(revision) + ",\"vaults\":[";
    bool first = true;
    tx.each(std::string("SELECT ") + kVaultColumns +
                " FROM vaults v WHERE v.owner_user_id = ? AND v.revision > ? ORDER BY v.revision",
            {user_id, since}, [&](const store::Row& row) {
              if (!first) out += ',';
              first = false;
              out += json::serialize(vault_record(VaultRow::read(row)));
              w.boundary();
            });
    out += "],\"items\":[";
    first = true;
    // No ORDER BY: the index already yields each vault's items in revision order, and sorting
    // ten thousand ciphertexts would cost more than the rest of the answer.
    tx.each(std::string("SELECT ") + kItemColumns +
                " FROM items i JOIN vaults v ON v.id = i.vault_id WHERE v.owner_user_id = ? AND "
                "i.revision > ? AND v.deleted_at IS NULL",
            {user_id, since}, [&](const store::Row& row) {
              if (!first) out += ',';
              first = false;
              append_item_json(out, row);
              w.boundary();
            });
    out += "],\"orgs\":";
    orgs::append_sync_entries(out, tx, user_id, cursors, [&] { w.boundary(); });
    out += '}';
  });
}

Response sync_stream(App& app, std::string user_id, std::int64_t since, json::object cursors) {
  Response r;
  r.stream = [&app, user_id = std::move(user_id), since,
              cursors = std::move(cursors)](http::StreamOut& w) {
    write_sync_answer(w, app, user_id, since, cursors);
  };
  return r;
}

}  // namespace

void register_sync_routes(http::Router& r, App& app) {
  r.get("/v1/sync", [&app](Request& req) {
    auto auth = require_auth(app, req);
    std::int64_t since = 0;
    if (auto s = req.query_param("since")) {
      try {
        std::size_t used = 0;
        since = std::stoll(*s, &used);
        if (used != s->size() || since < 0) throw std::invalid_argument("since");
      } catch (const std::exception&) {
        http::bad_request("Query parameter 'since' must be a non-negative integer");
      }
    }
    return sync_stream(app, auth.user_id, since, {});
  });

  r.post("/v1/sync", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object_or_empty();
    Fields f(body);
    auto since = f.opt_integer("since", 0, INT64_MAX / 2).value_or(0);
    json::object cursors;
    if (auto c = f.opt_object("orgCursors")) {
      if (c->size() > 1000) http::bad_request("Field 'orgCursors' has too many members");
      for (const auto& [k, v] : *c) {
        if (!v.is_int64() && !v.is_uint64() && !v.is_double())
          http::bad_request("Field 'orgCursors' must map organization ids to revisions");
        if ((v.is_int64() && v.as_int64() < 0) || (v.is_double() && v.as_double() < 0))
          http::bad_request("Field 'orgCursors' must map organization ids to revisions");
      }
      cursors = *c;
    }
    return sync_stream(app, auth.user_id, since, std::move(cursors));
  }, http::Access::reads);
}

}  // namespace qx::api
