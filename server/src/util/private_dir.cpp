/*
 * Creates the data directory, then walks it and everything under it, removing group and other
 * access; permission failures are logged, not thrown.
 */
#include "util/private_dir.hpp"

#include <string>

#include "util/log.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

// Directories become exactly 0700; regular files only lose group and other bits; other types are
// left alone.
void tighten(const fs::path& path, fs::file_type type) {
  std::error_code ec;
  if (type == fs::file_type::directory)
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  else if (type == fs::file_type::regular)
    fs::permissions(path, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                    ec);
  if (ec)
    log_line("warn", "cannot make " + path.string() + " private to this user: " + ec.message());
}

}  // namespace

void make_private_dir(const fs::path& dir) {
  fs::create_directories(dir);
  tighten(dir, fs::file_type::directory);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status, so a link is classified as a link and never followed.
    auto type = it->symlink_status(ec).type();
    if (!ec) tighten(it->path(), type);
  }
  if (ec) log_line("warn", "cannot look through " + dir.string() + ": " + ec.message());
}

}  // namespace qx
