#pragma once
#include <memory>
#include <string>

#include "store/store.hpp"

namespace qx::store {

// SQLite in WAL mode: readers run in parallel on pooled connections, writers are serialised on
// one connection (BEGIN IMMEDIATE under a mutex), synchronous=FULL so an acknowledged change
// survives a crash. Opening the store applies pending migrations.
std::unique_ptr<Store> open_sqlite(const std::string& path);

}  // namespace qx::store
