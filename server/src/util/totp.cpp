/*
 * Provides base32 conversion of the shared secret, RFC 6238 codes and the otpauth link that
 * authenticator apps scan. match checks code_at for three neighbouring steps and refuses steps at
 * or below last_used_step, so a code is one-time only if callers advance that value to the step
 * returned.
 */
#include "util/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdio>

namespace qx::totp {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Eight bits go in and five come out; leftover bits are zero-padded into a last character.
// Unsigned overflow only drops bits already used. Example: 0xFF gives "74" (11111, then 111 padded
// to 11100).
std::string base32_encode(const Bytes& data) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

// Decoding ignores case, skips '=' and spaces, and rejects any other character outside the
// alphabet. Trailing bits short of a byte are dropped, so 32 characters give 20 bytes.
std::optional<Bytes> base32_decode(std::string_view s) {
  Bytes out;
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : s) {
    if (ch == '=' || ch == ' ') continue;
    char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return std::nullopt;
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<unsigned char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

std::string code_at(const Bytes& secret, std::int64_t step) {
  unsigned char msg[8];
  auto counter = static_cast<std::uint64_t>(step);
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), msg, sizeof msg, mac, &mac_len);
  // Dynamic truncation: the last byte's low nibble picks a four-byte window within SHA-1's 20
  // bytes, the top bit is masked off, and six digits remain.
  int offset = mac[mac_len - 1] & 0x0f;
  std::uint32_t bin = ((mac[offset] & 0x7fu) << 24) | (mac[offset + 1] << 16) |
                      (mac[offset + 2] << 8) | mac[offset + 3];
  char buf[8];
  // Leading zeros are kept: 4321 becomes "004321".
  std::snprintf(buf, sizeof buf, "%06u", bin % 1000000u);
  return buf;
}

std::optional<std::int64_t> match(const Bytes& secret, std::string_view code, std::int64_t now_step,
                                  std::int64_t last_used_step) {
  if (code.size() != 6) return std::nullopt;
  std::optional<std::int64_t> found;
  // Every candidate is computed and compared so timing does not tell which step matched.
  for (std::int64_t step = now_step - 1; step <= now_step + 1; ++step) {
    // Example: now_step 100 and last_used_step 100 leave only step 101 acceptable.
    if (constant_time_equal(code_at(secret, step), code) && step > last_used_step && !found)
      found = step;
  }
  return found;
}

static std::string uri_escape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string otpauth_uri(const std::string& issuer, const std::string& account,
                        const std::string& base32_secret) {
  // The secret is inserted unescaped, so it must already be base32.
  return "otpauth://totp/" + uri_escape(issuer) + ":" + uri_escape(account) +
         "?secret=" + base32_secret + "&issuer=" + uri_escape(issuer) +
         "&algorithm=SHA1&digits=6&period=30";
}

}  // namespace qx::totp
