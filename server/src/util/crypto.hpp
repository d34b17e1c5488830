#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

using Bytes = std::vector<unsigned char>;

// Must run once before any other function here (initialises libsodium).
void crypto_init();

Bytes random_bytes(std::size_t n);
// Unpadded base64url of n random bytes: record ids (16 bytes) and bearer tokens (32 bytes).
std::string random_id();
std::string random_token();

std::string b64url_encode(const unsigned char* data, std::size_t len);
inline std::string b64url_encode(const Bytes& b) { return b64url_encode(b.data(), b.size()); }
std::optional<Bytes> b64url_decode(std::string_view s);        // strict, no padding
std::optional<Bytes> b64std_decode(std::string_view s);        // standard alphabet, padded
std::string b64std_encode(const Bytes& b);
std::string hex_encode(const unsigned char* data, std::size_t len);

// Tokens are random 256-bit values, so one SHA-256 is enough to keep them useless if the
// database leaks; the lookup stays an indexed equality on the hash.
std::string token_hash(std::string_view token);

// Keyed BLAKE2b of a secret under a per-record salt (the auth key is itself a 256-bit key
// derived with Argon2id on the client, so a slow hash would add nothing).
std::string salted_hash(std::string_view secret, const Bytes& salt);
bool constant_time_equal(std::string_view a, std::string_view b);

// Authenticated encryption of small server-side secrets (TOTP seeds) under the service key.
std::string seal_with_key(const Bytes& key, std::string_view plain);
std::optional<std::string> open_with_key(const Bytes& key, std::string_view sealed);

// HMAC-SHA-256 (keyed derivations such as the prelogin decoy salt).
Bytes hmac_sha256(const Bytes& key, std::string_view msg);

}  // namespace qx
