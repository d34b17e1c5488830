#include "api/auth_support.hpp"

#include <sodium.h>

#include <cctype>

#include "util/crypto.hpp"
#include "util/time.hpp"
#include "util/totp.hpp"

namespace qx::api {

StoredAuthKey hash_auth_key(const std::string& auth_key) {
  Bytes salt = random_bytes(16);
  return {b64url_encode(salt), salted_hash(auth_key, salt)};
}

bool verify_auth_key(const std::string& auth_key, const std::string& salt_b64,
                     const std::string& hash) {
  auto salt = b64url_decode(salt_b64);
  if (!salt) return false;
  return constant_time_equal(salted_hash(auth_key, *salt), hash);
}

const StoredAuthKey& decoy_auth_key() {
  static const StoredAuthKey decoy = hash_auth_key(random_token());
  return decoy;
}

json::object kdf_params_for(Tx& tx, App& app, const std::string& email) {
  auto r = tx.query_one(
      "SELECT kdf_algorithm, kdf_memory, kdf_iterations, kdf_parallelism, kdf_salt FROM users "
      "WHERE email = ?",
      {email});
  json::object o;
  if (r) {
    o["algorithm"] = r->text(0);
    o["memory"] = r->i64(1);
    o["iterations"] = r->i64(2);
    o["parallelism"] = r->i64(3);
    o["salt"] = r->text(4);
    return o;
  }
  // Unknown address: the defaults a new account gets and a salt derived from the address under
  // the service key, so repeated asks give the same answer and nothing tells the two apart.
  Bytes mac = hmac_sha256(app.server_key, "prelogin-decoy-salt:" + email);
  mac.resize(16);
  o["algorithm"] = "argon2id";
  o["memory"] = 65536;
  o["iterations"] = 3;
  o["parallelism"] = 1;
  o["salt"] = b64std_encode(mac);
  return o;
}

namespace {

std::string normalize_backup_code(const std::string& code) {
  std::string out;
  for (unsigned char c : code)
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  return out;
}

std::string backup_code_hash(const std::string& user_id, const std::string& normalized) {
  return token_hash("backup:" + user_id + ":" + normalized);
}

}  // namespace

bool check_mfa_code(Tx& tx, App& app, const std::string& user_id, const std::string& raw_code) {
  std::string code;
  for (char c : raw_code)
    if (!std::isspace(static_cast<unsigned char>(c))) code += c;
  if (code.empty() || code.size() > 32) return false;
  auto u = tx.query_one("SELECT mfa_secret, mfa_last_step FROM users WHERE id = ?", {user_id});
  if (!u || u->is_null(0)) return false;
  bool all_digits = code.size() == 6;
  for (char c : code) all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
  if (all_digits) {
    auto secret_text = open_with_key(app.server_key, u->text(0));
    if (!secret_text) return false;
    Bytes secret(secret_text->begin(), secret_text->end());
    sodium_memzero(secret_text->data(), secret_text->size());
    auto step = totp::match(secret, code, totp::step_of(now_ms()), u->i64(1));
    sodium_memzero(secret.data(), secret.size());
    if (!step) return false;
    tx.exec("UPDATE users SET mfa_last_step = ? WHERE id = ?", {*step, user_id});
    return true;
  }
  std::string normalized = normalize_backup_code(code);
  if (normalized.size() != 8) return false;
  auto spent = tx.exec(
      "UPDATE backup_codes SET used_at = ? WHERE user_id = ? AND code_hash = ? AND used_at IS NULL",
      {now_ms(), user_id, backup_code_hash(user_id, normalized)});
  return spent == 1;
}

FailureCounter mfa_code_failures(const std::string& user_id) {
  return FailureCounter("mfa:user:" + user_id, 10, std::chrono::seconds(900));
}

std::vector<std::string> new_backup_codes(Tx& tx, const std::string& user_id) {
  // No 0/o, 1/l/i: codes are read off paper.
  static const char alphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
  const std::uint32_t n = sizeof(alphabet) - 1;
  tx.exec("DELETE FROM backup_codes WHERE user_id = ?", {user_id});
  std::vector<std::string> codes;
  for (int i = 0; i < 10; ++i) {
    std::string code;
    for (int j = 0; j < 8; ++j) code += alphabet[randombytes_uniform(n)];
    tx.exec("INSERT INTO backup_codes (id, user_id, code_hash) VALUES (?, ?, ?)",
            {random_id(), user_id, backup_code_hash(user_id, code)});
    codes.push_back(code);
  }
  return codes;
}

}  // namespace qx::api
