#include "server_key.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace qx {

Bytes load_or_create_server_key(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (fs::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto key = b64url_decode(text);
    if (!key || key->size() != 32) throw std::runtime_error("server.key is damaged");
    return *key;
  }
  Bytes key = random_bytes(32);
  fs::path tmp = path;
  tmp += ".tmp";
  {
    mode_t old = umask(077);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    umask(old);
    out << b64url_encode(key) << "\n";
    out.flush();
    if (!out) throw std::runtime_error("cannot write server.key");
  }
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
  // Written aside and renamed, so a crash never leaves a half-written key behind.
  fs::rename(tmp, path);
  return key;
}

void check_shared_server_key(store::Store& store, const Bytes& key) {
  std::string check = token_hash(b64url_encode(key));
  bool same = store.write([&](store::Tx& tx) {
    tx.exec("INSERT INTO server_meta (name, value) VALUES ('server_key_check', ?) ON CONFLICT (name) DO NOTHING",
            {check});
    auto row = tx.query_one("SELECT value FROM server_meta WHERE name = 'server_key_check'");
    return row && row->text(0) == check;
  });
  if (!same)
    throw std::runtime_error(
        "server.key differs from the one this database was set up with; copy server.key from an "
        "existing instance's data directory");
}

}  // namespace qx
