#include "store/open.hpp"

#include <filesystem>
#include <stdexcept>

#include "store/pg_store.hpp"
#include "store/sqlite_store.hpp"

namespace qx::store {

std::unique_ptr<Store> open_store(const Config& config) {
  if (is_postgres_url(config.database)) return open_postgres(config.database);
  if (!config.database.empty())
    throw std::runtime_error("unsupported --database URL (expected postgresql://...)");
  return open_sqlite((std::filesystem::path(config.data_dir) / "quillox.db").string());
}

}  // namespace qx::store
