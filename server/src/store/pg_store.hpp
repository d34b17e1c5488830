#pragma once
#include <memory>
#include <string>

#include "store/store.hpp"

namespace qx::store {

// PostgreSQL through libpq, for several service instances sharing one database.
//
// Every statement is prepared once per connection ("?" rewritten to "$n") and run with bound
// parameters. Write transactions take one transaction-scoped advisory lock, so writes from all
// instances are serialised exactly as SQLite serialises them on one machine: the version and
// revision checks a handler makes stay true until it commits. Reads run in REPEATABLE READ and
// see one snapshot. Connections are pooled; a connection lost to a database restart is dropped
// and replaced, and while no connection can be made requests fail with 503 "unavailable".
// Opening the store applies pending migrations (under the same lock, so instances starting
// together do not race).
std::unique_ptr<Store> open_postgres(const std::string& url);

// Whether a --database value names PostgreSQL.
bool is_postgres_url(const std::string& url);

// "?" placeholders to "$1", "$2", ...; quoted text, quoted names and comments are left alone.
std::string pg_placeholders(std::string_view sql);

}  // namespace qx::store
