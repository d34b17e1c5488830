#include "api/records.hpp"

#include "util/time.hpp"

namespace qx::api {

namespace {

// Positions in kVaultColumns and kItemColumns; the readers below are the only code that knows
// them.
enum VaultColumn : std::size_t {
  kVaultId, kVaultPosition, kVaultRevision, kVaultNameCt, kVaultKeyWrapped,
  kVaultRecoveryKeySealed, kVaultDeletedAt, kVaultOrgId,
};
enum ItemColumn : std::size_t {
  kItemId, kItemVaultId, kItemCategory, kItemContentCt, kItemVersion, kItemRevision,
  kItemCreatedAt, kItemUpdatedAt, kItemDeletedAt,
};
static_assert(kVaultOrgId + 1 == kVaultColumnCount);
static_assert(kItemDeletedAt + 1 == kItemColumnCount);

#define QX_ITEM_COLUMNS(p)                                                                   \
  p "id, " p "vault_id, " p "category, " p "content_ct, " p "version, " p "revision, " p \
    "created_at, " p "updated_at, " p "deleted_at"

}  // namespace

const char* const kVaultColumns =
    "v.id, v.position, v.revision, v.name_ct, v.key_wrapped, v.recovery_key_sealed, "
    "v.deleted_at, v.org_id";

const char* const kItemColumns = QX_ITEM_COLUMNS("i.");
const char* const kItemReturning = " RETURNING " QX_ITEM_COLUMNS("");

#undef QX_ITEM_COLUMNS

VaultRow VaultRow::read(const store::Row& r, std::size_t first) {
  return VaultRow{
      .id = r.text(first + kVaultId),
      .position = r.i64(first + kVaultPosition),
      .revision = r.i64(first + kVaultRevision),
      .name_ct = r.text(first + kVaultNameCt),
      .key_wrapped = r.opt_text(first + kVaultKeyWrapped),
      .recovery_key_sealed = r.opt_text(first + kVaultRecoveryKeySealed),
      .deleted_at = r.opt_i64(first + kVaultDeletedAt),
      .org_id = r.opt_text(first + kVaultOrgId),
  };
}

ItemRow ItemRow::read(const store::Row& r, std::size_t first) {
  return ItemRow{
      .id = r.text(first + kItemId),
      .vault_id = r.text(first + kItemVaultId),
      .category = r.opt_text(first + kItemCategory),
      .content_ct = r.text(first + kItemContentCt),
      .version = r.i64(first + kItemVersion),
      .revision = r.i64(first + kItemRevision),
      .created_at = r.i64(first + kItemCreatedAt),
      .updated_at = r.i64(first + kItemUpdatedAt),
      .deleted_at = r.opt_i64(first + kItemDeletedAt),
  };
}

json::value time_or_null(const std::optional<std::int64_t>& ms) {
  if (!ms) return nullptr;
  return json::string(iso_time(*ms));
}

json::object vault_record(const VaultRow& v) {
  json::object o;
  o["id"] = v.id;
  o["position"] = v.position;
  o["revision"] = v.revision;
  o["nameCt"] = v.name_ct;
  o["keyWrapped"] = v.key_wrapped ? json::value(*v.key_wrapped) : json::value(nullptr);
  if (v.recovery_key_sealed) o["recoveryKeySealed"] = *v.recovery_key_sealed;
  o["deletedAt"] = time_or_null(v.deleted_at);
  return o;
}

json::object item_record(const ItemRow& item) {
  json::object o;
  o["id"] = item.id;
  o["vaultId"] = item.vault_id;
  if (item.category) o["category"] = *item.category;
  o["contentCt"] = item.content_ct;
  o["version"] = item.version;
  o["revision"] = item.revision;
  o["createdAt"] = iso_time(item.created_at);
  o["updatedAt"] = iso_time(item.updated_at);
  o["deletedAt"] = time_or_null(item.deleted_at);
  return o;
}

namespace {

// Stored strings arrived as validated JSON text, so they are valid UTF-8; only quotes,
// backslashes and control characters need escaping. Boost.JSON's serializer would do, but it
// writes 0x08 and 0x0c as \b and \f where this writes \u0008 and \u000c, so sync answers
// would change byte for byte.
void append_json_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_time(std::string& out, const std::optional<std::int64_t>& ms) {
  if (!ms) {
    out += "null";
    return;
  }
  out += '"';
  out += iso_time(*ms);
  out += '"';
}

}  // namespace

// Same members and order as item_record.
void append_item_json(std::string& out, const store::Row& r) {
  out += "{\"id\":";
  append_json_string(out, r.text(kItemId));
  out += ",\"vaultId\":";
  append_json_string(out, r.text(kItemVaultId));
  if (!r.is_null(kItemCategory)) {
    out += ",\"category\":";
    append_json_string(out, r.text(kItemCategory));
  }
  out += ",\"contentCt\":";
  append_json_string(out, r.text(kItemContentCt));
  out += ",\"version\":";
  out += std::to_string(r.i64(kItemVersion));
  out += ",\"revision\":";
  out += std::to_string(r.i64(kItemRevision));
  out += ",\"createdAt\":";
  append_time(out, r.i64(kItemCreatedAt));
  out += ",\"updatedAt\":";
  append_time(out, r.i64(kItemUpdatedAt));
  out += ",\"deletedAt\":";
  append_time(out, r.opt_i64(kItemDeletedAt));
  out += '}';
}

}  // namespace qx::api
