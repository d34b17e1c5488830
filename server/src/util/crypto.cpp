#include "util/crypto.hpp"

#include <sodium.h>

#include <stdexcept>

namespace qx {

void crypto_init() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
}

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  randombytes_buf(b.data(), n);
  return b;
}

std::string random_id() { return b64url_encode(random_bytes(16)); }
std::string random_token() { return b64url_encode(random_bytes(32)); }

std::string b64url_encode(const unsigned char* data, std::size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string b64std_encode(const Bytes& b) {
  std::string out(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

static std::optional<Bytes> b64_decode(std::string_view s, int variant) {
  Bytes out(s.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, &end, variant) !=
          0 ||
      end != s.data() + s.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Bytes> b64url_decode(std::string_view s) {
  return b64_decode(s, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::optional<Bytes> b64std_decode(std::string_view s) {
  return b64_decode(s, sodium_base64_VARIANT_ORIGINAL);
}

std::string hex_encode(const unsigned char* data, std::size_t len) {
  std::string out(len * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, len);
  out.pop_back();
  return out;
}

std::string token_hash(std::string_view token) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hex_encode(h, sizeof h);
}

std::string salted_hash(std::string_view secret, const Bytes& salt) {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), salt.data(), salt.size());
  return hex_encode(h, sizeof h);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string seal_with_key(const Bytes& key, std::string_view plain) {
  Bytes nonce = random_bytes(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  Bytes ct(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long ct_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      ct.data(), &ct_len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      nullptr, 0, nullptr, nonce.data(), key.data());
  ct.resize(ct_len);
  return b64url_encode(nonce) + "." + b64url_encode(ct);
}

std::optional<std::string> open_with_key(const Bytes& key, std::string_view sealed) {
  auto dot = sealed.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto nonce = b64url_decode(sealed.substr(0, dot));
  auto ct = b64url_decode(sealed.substr(dot + 1));
  if (!nonce || !ct || nonce->size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
      ct->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return std::nullopt;
  std::string plain(ct->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
                                                 &len, nullptr, ct->data(), ct->size(), nullptr, 0,
                                                 nonce->data(), key.data()) != 0)
    return std::nullopt;
  plain.resize(len);
  return plain;
}

Bytes hmac_sha256(const Bytes& key, std::string_view msg) {
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

}  // namespace qx
