#pragma once
#include <memory>

#include "app.hpp"
#include "store/store.hpp"

namespace qx::store {

// The store the configuration asks for: SQLite in the data directory unless --database names
// another backend.
std::unique_ptr<Store> open_store(const Config& config);

}  // namespace qx::store
