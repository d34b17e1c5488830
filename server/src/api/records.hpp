#pragma once
// Vault and item records: the columns every endpoint selects, the rows read from them by name,
// and the JSON every endpoint answers with, so that all of them answer the same shape.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "store/store.hpp"

namespace qx::api {

namespace json = boost::json;

// SELECT list for a vault record, table alias `v`. VaultRow::read takes the columns in this
// order, starting at `first` (queries may select more columns after these).
extern const char* const kVaultColumns;
constexpr std::size_t kVaultColumnCount = 8;

struct VaultRow {
  std::string id;
  std::int64_t position = 0;
  std::int64_t revision = 0;
  std::string name_ct;
  std::optional<std::string> key_wrapped;          // personal vaults only
  std::optional<std::string> recovery_key_sealed;  // shared vaults only
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> org_id;

  static VaultRow read(const store::Row& r, std::size_t first = 0);
};
json::object vault_record(const VaultRow& v);

// SELECT list for an item record, table alias `i`, and the same columns without the alias for
// RETURNING: a write answers with the row it wrote instead of reading it again while it holds
// the write lock.
extern const char* const kItemColumns;
extern const char* const kItemReturning;  // " RETURNING ..."
constexpr std::size_t kItemColumnCount = 9;

struct ItemRow {
  std::string id;
  std::string vault_id;
  std::optional<std::string> category;
  std::string content_ct;
  std::int64_t version = 0;
  std::int64_t revision = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;  // set while the item is in the trash

  static ItemRow read(const store::Row& r, std::size_t first = 0);
};
json::object item_record(const ItemRow& item);
// Appends the record of an item row (kItemColumns) straight to JSON text, without copying the
// row's strings or building a JSON object per item: large sync answers are mostly this.
void append_item_json(std::string& out, const store::Row& r);

json::value time_or_null(const std::optional<std::int64_t>& ms);

}  // namespace qx::api
