#include "store/open.hpp"

#include <filesystem>
#include <stdexcept>

#include "store/sqlite_store.hpp"

namespace qx::store {

std::unique_ptr<Store> open_store(const Config& config) {
  if (!config.database.empty())
    throw std::runtime_error("unsupported --database URL (only the built-in SQLite store is available)");
  return open_sqlite((std::filesystem::path(config.data_dir) / "quillox.db").string());
}

}  // namespace qx::store
