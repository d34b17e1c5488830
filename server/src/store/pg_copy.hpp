#pragma once
// Moving a deployment between stores and backing up the SQLite store while the service runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace qx::store {

struct TableCopy {
  std::string table;
  std::int64_t rows = 0;
  std::string checksum;  // order-independent digest of every row, equal on both sides
};

// Opens a store named on the command line: "postgresql://..." or a SQLite file path
// (optionally "sqlite:PATH"). Pending migrations are applied.
std::unique_ptr<Store> open_store_url(const std::string& db);

// Copies every table of `from` into `to` in one transaction on the target, then compares row
// counts and checksums table by table. Throws when the target already holds data or when the
// comparison fails (the target transaction is then not committed).
std::vector<TableCopy> copy_store(const std::string& from, const std::string& to,
                                  const std::function<void(const std::string&)>& progress);

// The checksums of one store, as copy_store compares them.
std::vector<TableCopy> store_checksums(const std::string& db);

// A consistent copy of a live SQLite database file (SQLite's online backup API), written to a
// temporary file beside `to` and renamed into place when complete.
void backup_sqlite(const std::string& db_path, const std::string& to);

}  // namespace qx::store
