// Enrolling, confirming, regenerating and removing the second factor.
#include <sodium.h>

#include "api/auth_support.hpp"
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"
#include "util/qr.hpp"
#include "util/time.hpp"
#include "util/totp.hpp"

namespace qx::api {

using namespace std::chrono_literals;

namespace {

// Reads the code field, up to 64 characters, from the JSON body.
std::string code_from(Request& req) {
  auto body = req.json_object();
  return Fields(body).str("code", 64);
}

[[noreturn]] void too_many_codes() {
  http::ApiError e(429, "rate_limited", "Too many attempts. Try again later.");
  // Retry-After is a fixed 900 seconds here, not taken from the counter.
  e.headers.emplace_back("Retry-After", "900");
  throw e;
}

[[noreturn]] void wrong_code() { throw http::ApiError(400, "invalid_mfa_code", "That code is not correct"); }

json::array codes_json(const std::vector<std::string>& codes) {
  json::array a;
  for (auto& c : codes) a.push_back(json::string(c));
  return a;
}

}  // namespace

void register_mfa_routes(http::Router& r, App& app) {
  r.post("/v1/mfa/setup", [&app](Request& req) {
    auto auth = require_auth(app, req);
    // The 20-byte secret is sent back once in base32 and stored only sealed with the server key as
    // the pending secret; the plain bytes are wiped.
    Bytes secret = random_bytes(20);
    std::string b32 = totp::base32_encode(secret);
    std::string sealed = seal_with_key(app.server_key, std::string(secret.begin(), secret.end()));
    sodium_memzero(secret.data(), secret.size());
    auto email = app.store->write([&](Tx& tx) {
      require_recent_sign_in(tx, auth);
      auto u = tx.query_one("SELECT email, mfa_enabled FROM users WHERE id = ?", {auth.user_id});
      if (!u) http::unauthorized();
      if (u->i64(1) != 0)
        http::conflict("mfa_already_enabled", "Two-factor authentication is already on");
      // A new setup replaces any earlier pending secret; only an already enabled account is
      // refused.
      tx.exec("UPDATE users SET mfa_pending_secret = ? WHERE id = ?", {sealed, auth.user_id});
      return u->text(0);
    });
    std::string uri = totp::otpauth_uri("Quillox", email, b32);
    json::object o{{"secret", b32}, {"qrDataUri", qr_svg_data_uri(uri)}, {"otpauthUri", uri}};
    return Response::json(o);
  });

  r.post("/v1/mfa/enable", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto code = code_from(req);
    // Failures are noted in status and thrown only after the write returns, so the transaction
    // that counted a wrong code finishes normally.
    enum { Ok, NotSetUp, Wrong, Locked } status = Ok;
    std::vector<std::string> codes;
    const FailureCounter failures = mfa_code_failures(auth.user_id);
    app.store->write([&](Tx& tx) {
      require_recent_sign_in(tx, auth);
      // The lock is checked before the secret is read, so a locked account gets no check at all.
      if (failures.blocked(tx)) {
        status = Locked;
        return;
      }
      auto u = tx.query_one("SELECT mfa_pending_secret, mfa_enabled FROM users WHERE id = ?",
                            {auth.user_id});
      // No pending secret, or two-factor already on, both mean setup must be started first.
      if (!u || u->is_null(0) || u->i64(1) != 0) {
        status = NotSetUp;
        return;
      }
      auto secret_text = open_with_key(app.server_key, u->text(0));
      if (!secret_text) {
        status = NotSetUp;
        return;
      }
      Bytes secret(secret_text->begin(), secret_text->end());
      sodium_memzero(secret_text->data(), secret_text->size());
      std::string digits;
      // Spaces are dropped so codes typed in groups still match.
      for (char c : code)
        if (c != ' ') digits += c;
      auto step = totp::match(secret, digits, totp::step_of(now_ms()), 0);
      sodium_memzero(secret.data(), secret.size());
      if (!step) {
        failures.count(tx);
        status = Wrong;
        return;
      }
      // The matched step is stored as the last used one and the pending secret becomes the active
      // secret in one statement.
      tx.exec(
          "UPDATE users SET mfa_enabled = 1, mfa_secret = mfa_pending_secret, mfa_pending_secret "
          "= NULL, mfa_last_step = ?, updated_at = ? WHERE id = ?",
          {*step, now_ms(), auth.user_id});
      // Backup codes are first created when two-factor is enabled.
      codes = new_backup_codes(tx, auth.user_id);
      audit(tx, auth.user_id, std::nullopt, "mfa_enabled");
    });
    if (status == Locked) too_many_codes();
    if (status == NotSetUp)
      throw http::ApiError(400, "mfa_not_set_up", "Start two-factor setup first");
    if (status == Wrong) wrong_code();
    return Response::json(json::object{{"backupCodes", codes_json(codes)}});
  });

  // Shared by disable and regenerate: fn runs in the same transaction only after a valid code;
  // unlike enable, no recent sign-in is required.
  auto with_code = [&app](Request& req, const std::function<json::object(Tx&, const AuthContext&)>& fn) {
    auto auth = require_auth(app, req);
    auto code = code_from(req);
    enum { Ok, NotEnabled, Wrong, Locked } status = Ok;
    json::object out;
    const FailureCounter failures = mfa_code_failures(auth.user_id);
    app.store->write([&](Tx& tx) {
      if (failures.blocked(tx)) {
        status = Locked;
        return;
      }
      auto u = tx.query_one("SELECT mfa_enabled FROM users WHERE id = ?", {auth.user_id});
      if (!u || u->i64(0) == 0) {
        status = NotEnabled;
        return;
      }
      // check_mfa_code also accepts a backup code, which it spends.
      if (!check_mfa_code(tx, app, auth.user_id, code)) {
        failures.count(tx);
        status = Wrong;
        return;
      }
      out = fn(tx, auth);
    });
    if (status == Locked) too_many_codes();
    if (status == NotEnabled)
      throw http::ApiError(400, "mfa_not_enabled", "Two-factor authentication is off");
    if (status == Wrong) wrong_code();
    return Response::json(out);
  };

  // Clears both secrets and deletes all backup codes, so enabling again needs a new setup.
  r.post("/v1/mfa/disable", [with_code](Request& req) {
    return with_code(req, [](Tx& tx, const AuthContext& auth) {
      tx.exec(
          "UPDATE users SET mfa_enabled = 0, mfa_secret = NULL, mfa_pending_secret = NULL, "
          "updated_at = ? WHERE id = ?",
          {now_ms(), auth.user_id});
      tx.exec("DELETE FROM backup_codes WHERE user_id = ?", {auth.user_id});
      audit(tx, auth.user_id, std::nullopt, "mfa_disabled");
      return json::object{{"ok", true}};
    });
  });

  // Replaces the old backup codes; only the new ones are returned.
  r.post("/v1/mfa/backup-codes/regenerate", [with_code](Request& req) {
    return with_code(req, [](Tx& tx, const AuthContext& auth) {
      auto codes = new_backup_codes(tx, auth.user_id);
      audit(tx, auth.user_id, std::nullopt, "mfa_backup_codes_regenerated");
      return json::object{{"backupCodes", codes_json(codes)}};
    });
  });
}

}  // namespace qx::api
