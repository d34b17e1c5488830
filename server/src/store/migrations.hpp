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

// Splits a migration into statements (";" at the end of a line ends one; "--" comments dropped).
std::vector<std::string> split_statements(const std::string& sql);

}  // namespace qx::store
