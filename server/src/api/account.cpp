// The account record, public keys, the account's audit trail and account deletion.
#include "api/auth_support.hpp"
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/validate.hpp"
#include "orgs/orgs.hpp"
#include "util/time.hpp"

namespace qx::api {

using namespace std::chrono_literals;

void register_account_routes(http::Router& r, App& app) {
  r.get("/v1/account", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto u = app.store->read([&](Tx& tx) {
      return tx.query_one(
          "SELECT id, email, mfa_enabled, encrypted_keyset, enc_public_key, sign_public_key, "
          "created_at FROM users WHERE id = ?",
          {auth.user_id});
    });
    if (!u) http::unauthorized();
    json::object o;
    o["id"] = u->text(0);
    o["email"] = u->text(1);
    o["mfaEnabled"] = u->i64(2) != 0;
    o["encryptedKeyset"] = u->text(3);
    if (!u->is_null(4)) o["encPublicKey"] = u->text(4);
    if (!u->is_null(5)) o["signPublicKey"] = u->text(5);
    o["createdAt"] = iso_time(u->i64(6));
    return Response::json(o);
  });

  r.post("/v1/account/public-keys", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto body = req.json_object();
    Fields f(body);
    auto enc = f.str("encPublicKey", 128);
    auto sign = f.str("signPublicKey", 128);
    require_b64url(enc, "encPublicKey", 32, 32);
    require_b64url(sign, "signPublicKey", 32, 32);
    // Keys are published once, by the first client that opens the keyset. Replacing them would
    // let whoever holds a token have vault keys sealed to a key of their own, so new keys come
    // only with an account reset, which replaces the whole keyset. Sending the keys
    // already on record changes nothing and succeeds, so a client that repeats itself (two
    // devices unlocking at once, a lost answer) keeps working.
    bool published = app.store->write([&](Tx& tx) {
      if (tx.exec("UPDATE users SET enc_public_key = ?, sign_public_key = ?, updated_at = ? WHERE "
                  "id = ? AND enc_public_key IS NULL AND sign_public_key IS NULL",
                  {enc, sign, now_ms(), auth.user_id}) == 1) {
        audit(tx, auth.user_id, std::nullopt, "public_keys_published");
        return true;
      }
      auto u = tx.query_one("SELECT enc_public_key, sign_public_key FROM users WHERE id = ?",
                            {auth.user_id});
      if (!u) http::unauthorized();
      return u->opt_text(0) == enc && u->opt_text(1) == sign;
    });
    if (!published)
      http::conflict("public_keys_exist",
                     "This account already has public keys; only an account reset replaces them");
    return Response::json(json::object{{"ok", true}});
  });

  r.get("/v1/audit", [&app](Request& req) {
    auto auth = require_auth(app, req);
    auto num = [&](const char* name, std::int64_t def, std::int64_t min, std::int64_t max) {
      auto v = req.query_param(name);
      if (!v) return def;
      try {
        std::size_t used = 0;
        auto n = std::stoll(*v, &used);
        if (used != v->size() || n < min || n > max) throw std::out_of_range(name);
        return static_cast<std::int64_t>(n);
      } catch (const std::exception&) {
        http::bad_request(std::string("Query parameter '") + name + "' is invalid");
      }
    };
    auto limit = num("limit", 50, 1, 500);
    auto offset = num("offset", 0, 0, 1'000'000'000);
    json::array entries;
    app.store->read([&](Tx& tx) {
      tx.each(
          "SELECT id, event, created_at FROM audit_log WHERE user_id = ? AND org_id IS NULL ORDER "
          "BY seq DESC LIMIT ? OFFSET ?",
          {auth.user_id, limit, offset}, [&](const store::Row& row) {
            entries.push_back(json::object{
                {"id", row.text(0)}, {"event", row.text(1)}, {"createdAt", iso_time(row.i64(2))}});
          });
      return 0;
    });
    return Response::json(json::object{{"entries", entries}});
  });

  r.post("/v1/account/delete", [&app](Request& req) {
    auto auth = require_auth(app, req);
    rate_limit(app.limiter, "delete:user:" + auth.user_id, 10, 900s);
    auto body = req.json_object();
    Fields f(body);
    auto auth_key = f.str("authKey", 128);
    auto mfa_code = f.opt_str("mfaCode", 64);
    enum class Result { Deleted, BadKey, MfaRequired, BadCode, SoleOwner, Locked };
    std::vector<std::string> sole;
    // A stolen session must not become a way to guess the master password or the second factor.
    const FailureCounter key_failures("delete:key:" + auth.user_id, 10, 900s);
    const FailureCounter code_failures = mfa_code_failures(auth.user_id);
    auto result = app.store->write([&](Tx& tx) {
      if (key_failures.blocked(tx)) return Result::Locked;
      auto u = tx.query_one("SELECT auth_salt, auth_hash, mfa_enabled FROM users WHERE id = ?",
                            {auth.user_id});
      if (!u || !verify_auth_key(auth_key, u->text(0), u->text(1))) {
        key_failures.count(tx);
        audit(tx, auth.user_id, std::nullopt, "account_delete_failed");
        return Result::BadKey;
      }
      if (u->i64(2) != 0) {
        if (!mfa_code || mfa_code->find_first_not_of(" \t") == std::string::npos)
          return Result::MfaRequired;
        if (code_failures.blocked(tx)) return Result::Locked;
        if (!check_mfa_code(tx, app, auth.user_id, *mfa_code)) {
          code_failures.count(tx);
          audit(tx, auth.user_id, std::nullopt, "account_delete_failed");
          return Result::BadCode;
        }
      }
      sole = orgs::sole_owner_orgs(tx, auth.user_id);
      if (!sole.empty()) return Result::SoleOwner;
      orgs::on_account_deleted(tx, auth.user_id);
      const store::Params uid{auth.user_id};
      tx.exec("DELETE FROM sends WHERE owner_user_id = ?", uid);
      tx.exec("DELETE FROM items WHERE vault_id IN (SELECT id FROM vaults WHERE owner_user_id = ?)",
              uid);
      tx.exec("DELETE FROM vaults WHERE owner_user_id = ?", uid);
      tx.exec("DELETE FROM sessions WHERE user_id = ?", uid);
      tx.exec("DELETE FROM devices WHERE user_id = ?", uid);
      tx.exec("DELETE FROM mfa_challenges WHERE user_id = ?", uid);
      tx.exec("DELETE FROM backup_codes WHERE user_id = ?", uid);
      tx.exec("DELETE FROM audit_log WHERE user_id = ? AND org_id IS NULL", uid);
      tx.exec("DELETE FROM users WHERE id = ?", uid);
      return Result::Deleted;
    });
    switch (result) {
      case Result::Deleted:
        return Response::no_content();
      case Result::BadKey:
        throw http::ApiError(403, "invalid_credentials", "Master password or Secret Key is incorrect");
      case Result::MfaRequired:
        throw http::ApiError(403, "mfa_required", "A two-factor code is required");
      case Result::BadCode:
        throw http::ApiError(403, "invalid_mfa_code", "That two-factor code is not correct");
      case Result::Locked: {
        http::ApiError e(429, "rate_limited", "Too many attempts. Try again later.");
        e.headers.emplace_back("Retry-After", "900");
        throw e;
      }
      case Result::SoleOwner: {
        http::ApiError e(409, "sole_owner",
                         "You are the only owner of an organization with other members");
        json::array names;
        for (auto& n : sole) names.push_back(json::string(n));
        e.extra["detail"] = json::object{{"orgs", names}};
        throw e;
      }
    }
    return Response::no_content();
  });
}

}  // namespace qx::api
