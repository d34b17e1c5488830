#pragma once
// Credentials: the stored form of auth keys, second-factor checks and backup codes.
#include <optional>
#include <string>
#include <vector>

#include "api/common.hpp"

namespace qx::api {

struct StoredAuthKey {
  std::string salt;  // base64url
  std::string hash;  // hex
};
StoredAuthKey hash_auth_key(const std::string& auth_key);
bool verify_auth_key(const std::string& auth_key, const std::string& salt_b64, const std::string& hash);
// What an address without an account is checked against: a stored credential of the same shape
// as a real one (made once per process from a random key), so the check runs the same code over
// the same sizes and simply never matches.
const StoredAuthKey& decoy_auth_key();

// Wire KDF parameters of an account, or the stable decoy for an address without one.
json::object kdf_params_for(Tx& tx, App& app, const std::string& email);

// Checks a second-factor code for the account: a TOTP code (one step of drift, each step usable
// once) or an unused backup code, which is then spent. Must run in a write transaction.
bool check_mfa_code(Tx& tx, App& app, const std::string& user_id, const std::string& code);

// Wrong second-factor codes for one account, counted together wherever a code is checked
// (sign-in, two-factor settings, account deletion).
FailureCounter mfa_code_failures(const std::string& user_id);

// Replaces the account's backup codes with fresh ones and returns them (shown once).
std::vector<std::string> new_backup_codes(Tx& tx, const std::string& user_id);

}  // namespace qx::api
