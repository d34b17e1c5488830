#include "store/pg_copy.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

#include "store/migrations.hpp"
#include "store/pg_store.hpp"
#include "store/sqlite_store.hpp"
#include "store/store.hpp"
#include "util/crypto.hpp"

namespace qx::store {
namespace {

// Tables in creation order, which is also an order that satisfies every foreign key (a table
// only references tables created before it).
std::vector<std::string> tables_in_order() {
  static const std::regex create(R"(CREATE TABLE\s+(?:IF NOT EXISTS\s+)?([A-Za-z_][A-Za-z0-9_]*))",
                                 std::regex::icase);
  std::vector<std::string> out;
  for (const auto& m : all_migrations())
    for (auto it = std::sregex_iterator(m.sql.begin(), m.sql.end(), create); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
  return out;
}

struct Column {
  std::string name;
  bool integer;
};

std::vector<Column> columns_of(Store& store, const std::string& table) {
  std::vector<Column> cols;
  store.read([&](Tx& tx) {
    if (store.backend() == Backend::postgresql) {
      for (auto& r : tx.query("SELECT column_name, data_type FROM information_schema.columns WHERE "
                              "table_schema = current_schema() AND table_name = ? ORDER BY ordinal_position",
                              {table}))
        cols.push_back({r.text(0), r.text(1).find("int") != std::string::npos});
    } else {
      for (auto& r : tx.query("SELECT name, type FROM pragma_table_info(?) ORDER BY cid", {table})) {
        std::string type = r.text(1);
        for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        cols.push_back({r.text(0), type.find("int") != std::string::npos});
      }
    }
  });
  if (cols.empty()) throw std::runtime_error("table " + table + " is missing");
  return cols;
}

std::string select_all(const std::string& table, const std::vector<Column>& cols) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + cols[i].name;
  return sql + " FROM " + table;
}

Value value_of(const Row& r, std::size_t i, const Column& c) {
  if (r.is_null(i)) return Null{};
  if (c.integer) return r.i64(i);
  return r.text(i);
}

// Sum of the rows' SHA-256 prefixes: independent of row order, which differs between backends.
struct Digest {
  std::uint64_t sum = 0;
  std::int64_t rows = 0;
  void add(const std::vector<Value>& vals) {
    std::string canon;
    for (const auto& v : vals) {
      if (std::holds_alternative<Null>(v)) {
        canon += "N;";
      } else if (auto n = std::get_if<std::int64_t>(&v)) {
        canon += "I" + std::to_string(*n) + ";";
      } else {
        const auto& s = std::get<std::string>(v);
        canon += "T" + std::to_string(s.size()) + ":" + s + ";";
      }
    }
    sum += std::stoull(token_hash(canon).substr(0, 16), nullptr, 16);
    rows++;
  }
  std::string text() const {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
    return buf;
  }
};

TableCopy checksum_table(Tx& tx, const std::string& table, const std::vector<Column>& cols) {
  Digest d;
  tx.each(select_all(table, cols), {}, [&](const Row& r) {
    std::vector<Value> vals;
    for (std::size_t i = 0; i < cols.size(); ++i) vals.push_back(value_of(r, i, cols[i]));
    d.add(vals);
  });
  return {table, d.rows, d.text()};
}

std::vector<TableCopy> checksums(Store& store) {
  std::vector<std::pair<std::string, std::vector<Column>>> tables;
  for (const auto& t : tables_in_order()) tables.emplace_back(t, columns_of(store, t));
  // One snapshot for every table, so the figures describe one moment of a running service.
  return store.read([&](Tx& tx) {
    std::vector<TableCopy> out;
    for (const auto& [t, cols] : tables) out.push_back(checksum_table(tx, t, cols));
    return out;
  });
}

}  // namespace

std::unique_ptr<Store> open_store_url(const std::string& db) {
  if (is_postgres_url(db)) return open_postgres(db);
  std::string path = db.rfind("sqlite:", 0) == 0 ? db.substr(7) : db;
  if (path.empty()) throw std::runtime_error("empty database path");
  return open_sqlite(path);
}

std::vector<TableCopy> store_checksums(const std::string& db) {
  auto store = open_store_url(db);
  return checksums(*store);
}

std::vector<TableCopy> copy_store(const std::string& from, const std::string& to,
                                  const std::function<void(const std::string&)>& progress) {
  auto src = open_store_url(from);
  auto dst = open_store_url(to);
  auto tables = tables_in_order();
  for (const auto& t : tables) {
    auto n = dst->read([&](Tx& tx) { return tx.query_one("SELECT COUNT(*) FROM " + t)->i64(0); });
    if (n > 0) throw std::runtime_error("the target is not empty (table " + t + " has rows); copy only into a new database");
  }
  auto tx = dst->begin_write();
  // Every table is read from one snapshot of the source, so a copy taken while the service runs
  // is still consistent (no item without its vault, no revision ahead of its counter).
  auto stx = src->begin_read();
  std::vector<TableCopy> copied;
  for (const auto& t : tables) {
    auto cols = columns_of(*src, t);
    std::string insert = "INSERT INTO " + t + " (";
    std::string marks;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      insert += (i ? ", " : "") + cols[i].name;
      marks += i ? ", ?" : "?";
    }
    insert += ") VALUES (" + marks + ")";
    Digest d;
    stx->each(select_all(t, cols), {}, [&](const Row& r) {
      Params vals;
      for (std::size_t i = 0; i < cols.size(); ++i) vals.push_back(value_of(r, i, cols[i]));
      tx->exec(insert, vals);
      d.add(vals);
    });
    auto there = checksum_table(*tx, t, cols);
    if (there.rows != d.rows || there.checksum != d.text())
      throw std::runtime_error("verification failed for table " + t + ": nothing was copied");
    copied.push_back({t, d.rows, d.text()});
    if (progress) progress(t + ": " + std::to_string(d.rows) + " rows, checksum " + d.text());
  }
  tx->commit();
  return copied;
}

void backup_sqlite(const std::string& db_path, const std::string& to) {
  namespace fs = std::filesystem;
  if (!fs::exists(db_path)) throw std::runtime_error("no SQLite store at " + db_path);
  fs::path tmp = to;
  tmp += ".partial";
  fs::remove(tmp);
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  auto closer = [&] {
    sqlite3_close(src);
    sqlite3_close(dst);
  };
  if (sqlite3_open_v2(db_path.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    closer();
    throw std::runtime_error("cannot open the database files for the backup");
  }
  sqlite3_busy_timeout(src, 10000);
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
  if (!b) {
    std::string msg = sqlite3_errmsg(dst);
    closer();
    throw std::runtime_error("backup: " + msg);
  }
  // All pages in one step: one read transaction, so the copy is one consistent snapshot. In WAL
  // mode the service keeps writing meanwhile.
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errstr(rc);
    closer();
    fs::remove(tmp);
    throw std::runtime_error("backup: " + msg);
  }
  rc = sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  closer();
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
  fs::rename(tmp, to);
}

}  // namespace qx::store
