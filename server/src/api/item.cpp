// Items: create, read, update with optimistic concurrency, trash and restore.
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

using orgs::Permission;

namespace {

// 768 KiB, i.e. 786432 characters of content.
constexpr std::size_t kContentMax = 768 * 1024;
constexpr std::size_t kCategoryMax = 64;

// An item and the vault it lives in, as the caller may act on them.
struct ItemInVault {
  // The item's stored columns as read back from the joined query.
  ItemRow item;
  // The vault with the caller's permission already filled in.
  VaultAccess vault;
};

// The item when the caller may act on its vault with `need`; others' items look absent.
ItemInVault require_item(Tx& tx, const std::string& user_id, const std::string& id,
                         Permission need) {
  // The item and its vault in one query: writes run this while holding the write lock.
  auto row = tx.query_one(std::string("SELECT ") + kItemColumns + ", " + VaultAccess::kColumns +
                              " FROM items i JOIN vaults v ON v.id = i.vault_id WHERE i.id = ?",
                          {id});
  // An unknown item id and an item in a vault the caller cannot see give the same not-found
  // answer.
  if (!row) http::not_found("Item not found");
  try {
    // The vault columns follow the item columns in the row, so they are read from index
    // kItemColumnCount on.
    auto vault = check_vault_access(tx, user_id, VaultAccess::read(*row, kItemColumnCount), need);
    return {ItemRow::read(*row), std::move(vault)};
  } catch (const http::ApiError& e) {
    // A vault not-found is reported as item not-found; a forbidden answer passes through
    // unchanged.
    if (e.status == 404) http::not_found("Item not found");
    throw;
  }
}

// Applies a change to an item: new version, the vault owner's next revision, updated time.
json::object touch_item(Tx& tx, const ItemInVault& found, const std::string& set_sql,
                        store::Params params) {
  // Params keep the order of the placeholders: the caller's set_sql values first, then revision,
  // time and id; a trash call gives [deleted_at, rev, now, id].
  std::int64_t rev = bump_vault_revision(tx, found.vault);
  params.push_back(rev);
  params.push_back(now_ms());
  params.push_back(found.item.id);
  auto row = tx.query_one("UPDATE items SET " + set_sql +
                              "version = version + 1, revision = ?, updated_at = ? WHERE id = ?" +
                              kItemReturning,
                          params);
  return item_record(ItemRow::read(*row));
}

// "If-Match: 3", also accepting the quoted entity-tag forms "\"3\"" and W/"3".
std::optional<std::int64_t> parse_if_match(std::optional<std::string_view> h) {
  // E.g. W/"3" loses W/, then its quotes, leaving 3; an empty or non-numeric value yields nullopt.
  if (!h) return std::nullopt;
  std::string_view v = *h;
  if (v.substr(0, 2) == "W/") v.remove_prefix(2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // At most 18 digits keeps n below 10^18, inside the int64 range.
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void register_item_routes(http::Router& r, App& app) {
  r.get("/v1/items", [&app](Request& req) {
    auto auth = require_auth(app, req);
    // Only the exact value "true" includes trashed items.
    bool include_deleted = req.query_param("includeDeleted").value_or("") == "true";
    auto vault_id = req.query_param("vaultId");
    std::int64_t inc = include_deleted ? 1 : 0;
    Response res;
    // user_id and vault_id are copied into the stream callback because it runs after the handler
    // has returned.
    res.stream = [&app, user_id = auth.user_id, vault_id, inc](http::StreamOut& w) {
      app.store->read([&](Tx& tx) {
        // Settled before any of the answer is written, so a refusal is still an answer of its own.
        if (vault_id) require_vault(tx, user_id, *vault_id, Permission::read);
        std::string& out = w.text;
        out += "{\"items\":[";
        bool first = true;
        auto add = [&](const store::Row& row) {
          if (!first) out += ',';
          first = false;
          out += json::serialize(item_record(ItemRow::read(row)));
          w.boundary();
        };
        if (vault_id) {
          // Access was checked above by require_vault, so this query filters by vault only; (? = 1
          // OR ...) lets one statement serve both settings of includeDeleted.
          tx.each(std::string("SELECT ") + kItemColumns +
                      " FROM items i WHERE i.vault_id = ? AND (? = 1 OR i.deleted_at IS NULL) "
                      "ORDER BY i.created_at, i.id",
                  {*vault_id, inc}, add);
        } else {
          // Without vaultId only vaults the caller owns personally and that are not deleted are
          // searched; organisation vaults are not included.
          tx.each(std::string("SELECT ") + kItemColumns +
                      " FROM items i JOIN vaults v ON v.id = i.vault_id WHERE v.owner_user_id = ? "
                      "AND v.deleted_at IS NULL AND (? = 1 OR i.deleted_at IS NULL) ORDER BY "
                      "i.created_at, i.id",
                  {user_id, inc}, add);
        }
        out += "]}";
        return 0;
      });
    };
    return res;
  });

  r.post("/v1/items", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object();
    Fields f(body);
    auto vault_id = f.str("vaultId", 200);
    auto category = f.opt_str("category", kCategoryMax);
    auto content = f.str("contentCt", kContentMax);
    auto out = app.store->write([&](Tx& tx) {
      auto access = require_vault(tx, auth.user_id, vault_id, Permission::write);
      std::string id = random_id();
      std::int64_t now = now_ms();
      // The new item takes the vault owner's next revision and starts at version 1.
      std::int64_t rev = bump_vault_revision(tx, access);
      auto row = tx.query_one(
          std::string("INSERT INTO items (id, vault_id, category, content_ct, version, revision, "
                      "created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, ?, ?)") +
              kItemReturning,
          {id, access.id, store::opt(category), content, rev, now, now});
      return item_record(ItemRow::read(*row));
    });
    return Response::json(out);
  });

  r.get("/v1/items/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto found = app.store->read(
        [&](Tx& tx) { return require_item(tx, auth.user_id, req.param("id"), Permission::read); });
    return Response::json(item_record(found.item));
  });

  r.put("/v1/items/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object();
    Fields f(body);
    auto content = f.str("contentCt", kContentMax);
    auto category = f.opt_str("category", kCategoryMax);
    auto expected = parse_if_match(req.header("If-Match"));
    auto out = app.store->write([&](Tx& tx) {
      auto found = require_item(tx, auth.user_id, req.param("id"), Permission::write);
      // A missing or unparseable If-Match counts as a conflict; the 409 carries the current item
      // and version so the client can merge.
      if (!expected || *expected != found.item.version) {
        http::ApiError e(409, "version_conflict", "Version conflict");
        e.extra["serverItem"] = item_record(found.item);
        e.extra["currentVersion"] = found.item.version;
        throw e;
      }
      // COALESCE keeps the stored category when the request omits it.
      return touch_item(tx, found, "content_ct = ?, category = COALESCE(?, category), ",
                        {content, store::opt(category)});
    });
    return Response::json(out);
  });

  r.del("/v1/items/{id}", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto out = app.store->write([&](Tx& tx) {
      auto found = require_item(tx, auth.user_id, req.param("id"), Permission::write);
      // Trashing an item that is already trashed changes nothing: no new version or revision.
      if (found.item.deleted_at) return item_record(found.item);  // already in the trash
      return touch_item(tx, found, "deleted_at = ?, ", {now_ms()});
    });
    return Response::json(out);
  });

  r.post("/v1/items/{id}/restore", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto out = app.store->write([&](Tx& tx) {
      auto found = require_item(tx, auth.user_id, req.param("id"), Permission::write);
      // Restoring an item that is not in the trash likewise returns it unchanged.
      if (!found.item.deleted_at) return item_record(found.item);
      return touch_item(tx, found, "deleted_at = NULL, ", {});
    });
    return Response::json(out);
  });
}

}  // namespace qx::api
