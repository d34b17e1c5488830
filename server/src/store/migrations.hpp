#pragma once
#include <string>
#include <vector>

namespace qx::store {

struct Migration {
  int version;        // the file's number; applied in ascending order, each exactly once
  std::string name;   // the file name, for the record
  std::string sql;    // one or more statements separated by ";" at line ends
};

// Every src/**/migrations/NNNN_name.sql file, compiled in by the build.
const std::vector<Migration>& all_migrations();

// Guess counters shared by every instance on one database (see FailureCounter). They are not
// the deployment's data, so they stay outside the migrations that copy-store moves and compares.
inline constexpr const char* kRateLimitsTable =
    "CREATE TABLE IF NOT EXISTS rate_limits (key TEXT PRIMARY KEY, window_start BIGINT NOT NULL, "
    "count INTEGER NOT NULL)";

// Splits a migration into statements (";" at the end of a line ends one; "--" comments dropped).
std::vector<std::string> split_statements(const std::string& sql);

}  // namespace qx::store
