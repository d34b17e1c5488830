// Completing an account reset that an owner or admin started for a member.
#include "api/auth_support.hpp"
#include "orgs/internal.hpp"
#include "orgs/orgs.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::orgs {

namespace {

struct Kdf {
  std::string algorithm;
  std::int64_t memory, iterations, parallelism;
  std::string salt;
};

// Same rules as for a new account: the clients refuse weaker parameters at sign-in.
Kdf validated_kdf(const api::Fields& f) {
  api::Fields k(f.object("kdfParams"));
  Kdf out;
  out.algorithm = k.str("algorithm", 32);
  if (out.algorithm != "argon2id")
    http::bad_request("Field 'kdfParams.algorithm' must be argon2id");
  out.memory = k.integer("memory", 19456, 4 * 1024 * 1024);
  out.iterations = k.integer("iterations", 2, 64);
  out.parallelism = k.integer("parallelism", 1, 16);
  out.salt = k.str("salt", 64);
  auto decoded = b64std_decode(out.salt);
  if (!decoded || decoded->size() != 16)
    http::bad_request("Field 'kdfParams.salt' must be 16 bytes in standard base64");
  return out;
}

[[noreturn]] void invalid_reset() {
  throw http::ApiError(404, "invalid_reset", "This reset link is not valid");
}

}  // namespace

void register_reset_routes(http::Router& r, App& app) {
  r.post("/v1/auth/account-reset", [&app](Request& req) {
    rate_limit(app.limiter, "account-reset:" + req.remote_ip, 30, std::chrono::seconds(60));
    auto body = req.json_object();
    api::Fields f(body);
    std::string token = f.str("token", 200);
    Kdf kdf = validated_kdf(f);
    std::string auth_key = f.str("authKey", 128);
    api::require_b64url(auth_key, "authKey", 16, 64);
    std::string keyset = f.str("encryptedKeyset", 64 * 1024);
    std::int64_t format = f.integer("keysetFormat", 1, 1);
    std::string enc_pk = f.str("encPublicKey", 128);
    std::string sign_pk = f.str("signPublicKey", 128);
    api::require_b64url(enc_pk, "encPublicKey", 32, 32);
    api::require_b64url(sign_pk, "signPublicKey", 32, 32);
    auto device_name = f.opt_str("deviceName", 200).value_or("");
    if (device_name.empty()) device_name = "Unknown device";
    auto platform = f.opt_str("platform", 50).value_or("");
    if (platform.empty()) platform = "web";
    auto stored = api::hash_auth_key(auth_key);

    auto out = app.store->write([&](Tx& tx) {
      std::int64_t now = now_ms();
      auto reset = tx.query_one(
          "SELECT r.user_id, r.org_id FROM account_resets r JOIN org_members m ON m.org_id = "
          "r.org_id AND m.user_id = r.user_id WHERE r.token_hash = ? AND r.used_at IS NULL AND "
          "r.expires_at > ? AND m.status = 'active'",
          {token_hash(token), now});
      if (!reset) invalid_reset();
      const std::string user_id = reset->text(0), org_id = reset->text(1);

      tx.exec(
          "UPDATE users SET auth_salt = ?, auth_hash = ?, kdf_algorithm = ?, kdf_memory = ?, "
          "kdf_iterations = ?, kdf_parallelism = ?, kdf_salt = ?, encrypted_keyset = ?, "
          "keyset_format = ?, enc_public_key = ?, sign_public_key = ?, updated_at = ? WHERE id = ?",
          {stored.salt, stored.hash, kdf.algorithm, kdf.memory, kdf.iterations, kdf.parallelism,
           kdf.salt, keyset, format, enc_pk, sign_pk, now, user_id});
      // Every link for this account is spent, whichever organisation sent it.
      tx.exec("UPDATE account_resets SET used_at = ? WHERE user_id = ? AND used_at IS NULL",
              {now, user_id});

      // Old sessions and devices end: they hold keys that no longer exist.
      std::vector<std::string> devices;
      tx.each("SELECT id FROM devices WHERE user_id = ? AND revoked_at IS NULL", {user_id},
              [&](const store::Row& row) { devices.push_back(row.text(0)); });
      for (const auto& d : devices) api::revoke_device(tx, d);
      tx.exec("DELETE FROM sessions WHERE user_id = ?", {user_id});

      // Personal vaults were wrapped under the old user key and can never be opened again; a
      // live one would make the client's first sync under the new keys fail.
      std::int64_t account_rev = api::bump_account_revision(tx, user_id);
      tx.exec(
          "UPDATE vaults SET deleted_at = ?, updated_at = ?, revision = ? WHERE owner_user_id = ? "
          "AND deleted_at IS NULL",
          {now, now, account_rev, user_id});

      // Sealed keys point at the old public key: drop them so the member shows up as waiting
      // for delivery again.
      std::vector<std::string> orgs;
      tx.each("SELECT org_id FROM org_members WHERE user_id = ?", {user_id},
              [&](const store::Row& row) { orgs.push_back(row.text(0)); });
      for (const auto& o : orgs) {
        std::int64_t rev = bump_org_revision(tx, o);
        tx.exec(
            "UPDATE vault_user_keys SET key_sealed = NULL, mark_rev = ? WHERE user_id = ? AND "
            "org_id = ?",
            {rev, user_id, o});
      }
      org_event(tx, org_id, "org_member_reset_completed");
      api::audit(tx, user_id, std::nullopt, "account_reset");

      auto device_id = api::create_device(tx, user_id, device_name, platform);
      auto session = api::issue_session(tx, app.config.sessions, user_id, device_id);
      session["device"] = api::device_record(tx, device_id);
      return session;
    });
    return Response::json(out);
  });
}

}  // namespace qx::orgs
