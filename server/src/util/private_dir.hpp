#pragma once
// The data directory holds the database, the service key and mail carrying live reset and
// invitation links: nobody but the service's own user may read any of it.
#include <filesystem>

namespace qx {

// Creates `dir` if need be and makes it and everything under it owner-only: directories 0700,
// files without any group or other permission (0600). A directory left readable by an older
// version is fixed this way at start; what the service writes later stays private by its umask.
// Symbolic links and what they point to are left alone. A change that is not allowed (the
// directory belongs to someone else) is logged, not fatal.
void make_private_dir(const std::filesystem::path& dir);

}  // namespace qx
