#pragma once
// What every handler can reach: configuration, the store, mail, rate limits and the service key.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/client_address.hpp"
#include "mail/mailer.hpp"
#include "ratelimit.hpp"
#include "store/store.hpp"
#include "util/crypto.hpp"

namespace qx {

namespace api {
class SendPurger;
}

// How long sessions last. An access token stays valid while it is used: each use pushes its idle
// expiry out again, up to the absolute limit after it was issued. `--session-idle` and
// `--session-max` change the two (tests use short ones); the refresh token's lifetime is fixed.
struct SessionPolicy {
  std::int64_t access_idle_seconds = 7 * 24 * 3600;
  std::int64_t access_absolute_seconds = 30 * 24 * 3600;

  // What a session answer tells the client as `expiresIn`.
  std::int64_t expires_in() const { return std::min(access_idle_seconds, access_absolute_seconds); }
};

struct Config {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string data_dir = "./var";
  std::string database;  // empty: SQLite in data_dir
  std::string web_root;
  std::string public_url;  // empty: the bound listen URL
  SmtpSettings smtp;
  http::ClientAddressPolicy client_address;  // trusted proxies and the header they use
  std::vector<std::string> cors_origins;  // besides quillox://localhost
  std::size_t body_limit = 1024 * 1024;
  SessionPolicy sessions;
  std::size_t max_connections = 0;              // 0: derived from the open-file limit
  std::size_t max_connections_per_address = 0;  // 0: half of max_connections
};

struct App {
  Config config;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<Mailer> mailer;
  RateLimiter limiter;
  // 32 random bytes kept in DATA/server.key: seals TOTP seeds at rest and keys the decoy
  // parameters that prelogin gives unknown addresses.
  Bytes server_key;

  // Erases sends' ciphertext as they expire; told about each new send. Declared after the
  // store, so it stops before the store closes.
  std::unique_ptr<api::SendPurger> send_purger;

  // The public origin without a trailing "/", for links in mail.
  const std::string& public_url() const { return config.public_url; }
};

}  // namespace qx
