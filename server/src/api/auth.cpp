// Sign-up, sign-in, second factor, refresh and sign-out.
#include "api/auth_support.hpp"
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMfaChallengeMs = 5 * 60 * 1000;
constexpr int kMfaAttemptsPerChallenge = 5;
// Failed sign-ins per address before it is locked for the rest of the window.
constexpr int kLoginFailuresPerEmail = 10;
// New accounts per client address and hour. A household or an office behind one address signs
// up a few people at a time, and a team being onboarded together still fits; a script that
// creates accounts to send invitations and Send notices from them does not. Attempts that end
// in 409 count too, so probing which addresses have accounts is held to the same pace.
constexpr int kSignUpsPerAddress = 20;
constexpr std::chrono::seconds kSignUpWindow = 3600s;

std::string device_name_of(const Fields& f) {
  auto n = f.opt_str("deviceName", 200);
  return n && !n->empty() ? *n : "Unknown device";
}
std::string platform_of(const Fields& f) {
  auto p = f.opt_str("platform", 50);
  return p && !p->empty() ? *p : "web";
}

json::object validated_kdf(const Fields& f) {
  Fields k(f.object("kdfParams"));
  auto algorithm = k.str("algorithm", 32);
  if (algorithm != "argon2id") http::bad_request("Field 'kdfParams.algorithm' must be argon2id");
  // The floor the clients enforce: refusing weaker parameters here keeps an account from being
  // created that its own clients would later refuse to sign in to.
  auto memory = k.integer("memory", 19456, 4 * 1024 * 1024);
  auto iterations = k.integer("iterations", 2, 64);
  auto parallelism = k.integer("parallelism", 1, 16);
  auto salt = k.str("salt", 64);
  auto decoded = b64std_decode(salt);
  if (!decoded || decoded->size() != 16)
    http::bad_request("Field 'kdfParams.salt' must be 16 bytes in standard base64");
  return {{"algorithm", algorithm},
          {"memory", memory},
          {"iterations", iterations},
          {"parallelism", parallelism},
          {"salt", salt}};
}

void invalid_credentials() {
  throw http::ApiError(401, "invalid_credentials", "Incorrect email or credentials");
}

}  // namespace

void register_auth_routes(http::Router& r, App& app) {
  // Made now rather than by the first unknown address, whose answer would otherwise stand out.
  (void)decoy_auth_key();
  r.post("/v1/auth/prelogin", [&app](Request& req) {
    rate_limit(app.limiter, "prelogin:ip:" + req.remote_ip, 300, 60s);
    auto body = req.json_object();
    Fields f(body);
    auto email = normalize_email(f.str("email", 320));
    auto kdf = app.store->read([&](Tx& tx) { return kdf_params_for(tx, app, email); });
    return Response::json(json::object{{"kdfParams", kdf}});
  }, http::Access::reads);

  r.post("/v1/auth/register", [&app](Request& req) {
    auto body = req.json_object();
    Fields f(body);
    auto email = normalize_email(f.str("email", 320));
    auto kdf = validated_kdf(f);
    auto auth_key = f.str("authKey", 128);
    require_b64url(auth_key, "authKey", 16, 64);
    auto keyset = f.str("encryptedKeyset", 64 * 1024);
    auto format = f.integer("keysetFormat", 1, 1);
    auto enc_pk = f.opt_str("encPublicKey", 128);
    auto sign_pk = f.opt_str("signPublicKey", 128);
    if (enc_pk) require_b64url(*enc_pk, "encPublicKey", 32, 32);
    if (sign_pk) require_b64url(*sign_pk, "signPublicKey", 32, 32);
    auto device_name = device_name_of(f);
    auto platform = platform_of(f);
    // Counted in a transaction of its own, so that an attempt refused as a duplicate still uses
    // up its share.
    const FailureCounter sign_ups(address_key("signup", req), kSignUpsPerAddress, kSignUpWindow);
    app.store->write([&](Tx& tx) {
      spend(tx, sign_ups, "Too many new accounts from this address. Try again later.");
    });
    auto stored = hash_auth_key(auth_key);
    auto out = app.store->write([&](Tx& tx) {
      std::string user_id = random_id();
      std::int64_t now = now_ms();
      try {
        tx.exec(
            "INSERT INTO users (id, email, auth_salt, auth_hash, kdf_algorithm, kdf_memory, "
            "kdf_iterations, kdf_parallelism, kdf_salt, encrypted_keyset, keyset_format, "
            "enc_public_key, sign_public_key, revision, created_at, updated_at) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
            {user_id, email, stored.salt, stored.hash, std::string(kdf["algorithm"].as_string()),
             kdf["memory"].as_int64(), kdf["iterations"].as_int64(), kdf["parallelism"].as_int64(),
             std::string(kdf["salt"].as_string()), keyset, format, store::opt(enc_pk),
             store::opt(sign_pk), now, now});
      } catch (const store::UniqueViolation&) {
        http::conflict("email_taken", "An account with this email already exists");
      }
      auto device_id = create_device(tx, user_id, device_name, platform);
      auto session = issue_session(tx, app.config.sessions, user_id, device_id);
      session["device"] = device_record(tx, device_id);
      audit(tx, user_id, std::nullopt, "account_created");
      return session;
    });
    return Response::json(out);
  });

  r.post("/v1/auth/login", [&app](Request& req) {
    rate_limit(app.limiter, "login:ip:" + req.remote_ip, 120, 60s);
    auto body = req.json_object();
    Fields f(body);
    auto email = normalize_email(f.str("email", 320));
    auto auth_key = f.str("authKey", 128);
    auto device_name = device_name_of(f);
    auto platform = platform_of(f);
    const FailureCounter failures("login:fail:" + token_hash(email), kLoginFailuresPerEmail, 900s);
    enum class Outcome { Locked, Wrong, Done };
    json::object out;
    // One write transaction per attempt, whether the address has an account or not: the limit
    // check, the key check and the count cannot interleave with a parallel guess (through any
    // instance), and a wrong key for a real account costs what one for an unknown address does.
    auto outcome = app.store->write([&](Tx& tx) {
      if (failures.blocked(tx)) return Outcome::Locked;
      auto user = tx.query_one(
          "SELECT id, auth_salt, auth_hash, mfa_enabled FROM users WHERE email = ?", {email});
      StoredAuthKey stored = user ? StoredAuthKey{user->text(1), user->text(2)} : decoy_auth_key();
      bool right = verify_auth_key(auth_key, stored.salt, stored.hash) && user.has_value();
      if (!right) {
        failures.count(tx);
        if (user) audit(tx, user->text(0), std::nullopt, "login_failed");
        return Outcome::Wrong;
      }
      const std::string user_id = user->text(0);
      if (user->i64(3) != 0) {
        std::string token = random_token();
        tx.exec(
            "INSERT INTO mfa_challenges (token_hash, user_id, device_name, platform, attempts, "
            "expires_at) VALUES (?, ?, ?, ?, 0, ?)",
            {token_hash(token), user_id, device_name, platform, now_ms() + kMfaChallengeMs});
        tx.exec("DELETE FROM mfa_challenges WHERE expires_at < ?", {now_ms()});
        out = json::object{{"mfaToken", token}};
        return Outcome::Done;
      }
      auto device_id = create_device(tx, user_id, device_name, platform);
      out = issue_session(tx, app.config.sessions, user_id, device_id);
      out["device"] = device_record(tx, device_id);
      audit(tx, user_id, std::nullopt, "login");
      return Outcome::Done;
    });
    if (outcome == Outcome::Locked) {
      http::ApiError e(429, "rate_limited", "Too many failed sign-ins. Try again later.");
      e.headers.emplace_back("Retry-After", "900");
      throw e;
    }
    if (outcome == Outcome::Wrong) invalid_credentials();
    return Response::json(out);
  });

  r.post("/v1/auth/mfa/verify", [&app](Request& req) {
    rate_limit(app.limiter, "mfa:ip:" + req.remote_ip, 60, 60s);
    auto body = req.json_object();
    Fields f(body);
    auto token = f.str("mfaToken", 200);
    auto code = f.str("code", 64);
    const std::string hash = token_hash(token);
    struct Outcome {
      int kind = 0;  // 0 ok, 1 bad token, 2 bad code, 3 locked
      json::object session;
    };
    auto outcome = app.store->write([&](Tx& tx) {
      Outcome o;
      auto ch = tx.query_one(
          "SELECT user_id, device_name, platform, attempts, expires_at FROM mfa_challenges WHERE "
          "token_hash = ?",
          {hash});
      if (!ch || ch->i64(4) < now_ms() || ch->i64(3) >= kMfaAttemptsPerChallenge) {
        if (ch) tx.exec("DELETE FROM mfa_challenges WHERE token_hash = ?", {hash});
        o.kind = 1;
        return o;
      }
      const std::string user_id = ch->text(0);
      const FailureCounter code_failures = mfa_code_failures(user_id);
      if (code_failures.blocked(tx)) {
        o.kind = 3;
        return o;
      }
      if (!check_mfa_code(tx, app, user_id, code)) {
        code_failures.count(tx);
        tx.exec("UPDATE mfa_challenges SET attempts = attempts + 1 WHERE token_hash = ?", {hash});
        audit(tx, user_id, std::nullopt, "mfa_failed");
        o.kind = 2;
        return o;
      }
      tx.exec("DELETE FROM mfa_challenges WHERE token_hash = ?", {hash});
      auto device_id = create_device(tx, user_id, ch->text(1), ch->text(2));
      o.session = issue_session(tx, app.config.sessions, user_id, device_id);
      o.session["device"] = device_record(tx, device_id);
      audit(tx, user_id, std::nullopt, "login");
      return o;
    });
    if (outcome.kind == 1)
      throw http::ApiError(401, "invalid_mfa_token", "The sign-in attempt expired. Sign in again.");
    if (outcome.kind == 2) throw http::ApiError(401, "invalid_mfa_code", "That code is not correct");
    if (outcome.kind == 3) {
      http::ApiError e(429, "rate_limited", "Too many attempts. Try again later.");
      e.headers.emplace_back("Retry-After", "900");
      throw e;
    }
    return Response::json(outcome.session);
  });

  r.post("/v1/auth/refresh", [&app](Request& req) {
    rate_limit(app.limiter, "refresh:ip:" + req.remote_ip, 120, 60s);
    auto body = req.json_object();
    Fields f(body);
    auto token = f.str("refreshToken", 200);
    const std::string hash = token_hash(token);
    auto out = app.store->write([&](Tx& tx) -> std::optional<json::object> {
      auto s = tx.query_one(
          "SELECT s.id, s.user_id, s.device_id, s.refresh_expires_at, d.revoked_at FROM sessions s "
          "JOIN devices d ON d.id = s.device_id WHERE s.refresh_hash = ?",
          {hash});
      if (!s) {
        // A refresh token this session already exchanged, however long ago: someone holds a
        // copy. The device's sessions end, the rightful holder's included; it signs in again.
        auto reused = tx.query_one(
            "SELECT s.user_id, s.device_id FROM spent_refresh_tokens t JOIN sessions s ON s.id = "
            "t.session_id WHERE t.token_hash = ?",
            {hash});
        if (reused) {
          revoke_device(tx, reused->text(1));
          audit(tx, reused->text(0), std::nullopt, "refresh_token_reused");
          tx.commit();
        }
        return std::nullopt;
      }
      if (s->i64(3) < now_ms() || !s->is_null(4)) {
        tx.exec("DELETE FROM sessions WHERE id = ?", {s->text(0)});
        tx.commit();
        return std::nullopt;
      }
      std::string access = random_token(), refresh = random_token();
      std::int64_t now = now_ms();
      tx.exec(
          "INSERT INTO spent_refresh_tokens (token_hash, session_id, replaced_at) VALUES (?, ?, ?)",
          {hash, s->text(0), now});
      tx.exec(
          "UPDATE sessions SET access_hash = ?, refresh_hash = ?, access_issued_at = ?, "
          "access_last_used_at = ?, refresh_expires_at = ? WHERE id = ?",
          {token_hash(access), token_hash(refresh), now, now, now + kRefreshLifetimeSeconds * 1000,
           s->text(0)});
      tx.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now, s->text(2)});
      return json::object{{"accessToken", access}, {"refreshToken", refresh},
                          {"expiresIn", app.config.sessions.expires_in()}};
    });
    if (!out) http::unauthorized("Refresh token is invalid or expired");
    return Response::json(*out);
  });

  r.post("/v1/auth/logout", [&app](Request& req) {
    auto auth = require_auth(app, req);
    app.store->write([&](Tx& tx) {
      revoke_device(tx, auth.device_id);
      audit(tx, auth.user_id, std::nullopt, "logout");
    });
    return Response::no_content();
  });
}

}  // namespace qx::api
