#pragma once
// The service key, DATA/server.key: 32 random bytes that seal TOTP seeds at rest and key the
// decoy parameters prelogin gives unknown addresses. Losing it loses every second factor.
#include <filesystem>

#include "store/store.hpp"
#include "util/crypto.hpp"

namespace qx {

// Reads the key, or creates it (readable by this user only) on the first start.
Bytes load_or_create_server_key(const std::filesystem::path& path);

// Instances sharing a database must share server.key too (TOTP seeds are sealed with it): the
// first instance records a hash of its key, and a later one with another key refuses to start
// rather than fail second-factor checks at random behind the load balancer.
void check_shared_server_key(store::Store& store, const Bytes& key);

}  // namespace qx
