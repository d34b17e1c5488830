// Send: one encrypted blob handed out a limited number of times until it expires.
#include "api/common.hpp"
#include "api/routes.hpp"
#include "api/send_purger.hpp"
#include "api/validate.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx::api {

using namespace std::chrono_literals;

namespace {

// A 100 KB secret in base64url plus the envelope and pass-phrase parameters fits easily.
constexpr std::size_t kBlobMax = 200 * 1024;
constexpr std::int64_t kMaxViews = 10;
constexpr std::int64_t kMaxLifetimeSeconds = 7 * 24 * 3600;
// Sends that ask for a view notice, per client address and hour. The notice goes to an address
// the creator types, signed in or not, so each such Send is a mail to anyone; the owner is told
// once per Send (its first view), which makes this the cap on notices one address can cause. A
// person shares a handful of secrets a day; a mail cannon wants thousands.
constexpr int kNoticeSendsPerAddress = 20;
constexpr std::chrono::seconds kNoticeSendWindow = 3600s;

[[noreturn]] void gone() { throw http::ApiError(410, "gone", "This secret is no longer available."); }
[[noreturn]] void unknown() { throw http::ApiError(404, "not_found", "This secret does not exist."); }

}  // namespace

void register_send_routes(http::Router& r, App& app) {
  r.post("/v1/sends", [&app](Request& req) {
    auto auth = optional_auth(app, req);
    rate_limit(app.limiter, "send:create:" + (auth ? auth->user_id : req.remote_ip), 60, 60s);
    auto body = req.json_object();
    Fields f(body);
    auto blob = f.str("blob", kBlobMax);
    auto max_views = f.integer("maxViews", 1, kMaxViews);
    auto lifetime = f.integer("expiresInSeconds", 1, kMaxLifetimeSeconds);
    bool protected_ = f.opt_boolean("passphraseProtected").value_or(false);
    std::optional<std::string> notify;
    if (auto n = f.opt_str("notifyEmail", 320); n && n->find_first_not_of(" \t") != std::string::npos) {
      notify = try_normalize_email(*n);
      if (!notify) http::bad_request("Field 'notifyEmail' must be an email address");
    }
    std::string id = random_id();
    std::int64_t now = now_ms();
    std::int64_t expires = now + lifetime * 1000;
    app.store->write([&](Tx& tx) {
      if (notify)
        spend(tx,
              FailureCounter(address_key("send-notice", req), kNoticeSendsPerAddress,
                             kNoticeSendWindow),
              "Too many Sends with view notices from this address. Try again later.");
      tx.exec(
          "INSERT INTO sends (id, owner_user_id, blob, max_views, views_used, "
          "passphrase_protected, notify_email, expires_at, created_at) VALUES (?, ?, ?, ?, 0, ?, "
          "?, ?, ?)",
          {id, auth ? store::Value(auth->user_id) : store::Value(store::Null{}), blob, max_views,
           std::int64_t{protected_ ? 1 : 0}, store::opt(notify), expires, now});
      if (auth) audit(tx, auth->user_id, std::nullopt, "send_created");
    });
    if (app.send_purger) app.send_purger->wake();
    return Response::json(json::object{{"id", id}, {"expiresAt", iso_time(expires)}});
  });

  r.get("/v1/sends/{id}/meta", [&app](Request& req) {
    rate_limit(app.limiter, "send:meta:" + req.remote_ip, 120, 60s);
    auto row = app.store->read([&](Tx& tx) {
      return tx.query_one(
          "SELECT max_views, views_used, expires_at, passphrase_protected FROM sends WHERE id = ?",
          {req.param("id")});
    });
    if (!row) unknown();
    std::int64_t remaining = std::max<std::int64_t>(0, row->i64(0) - row->i64(1));
    bool consumed = remaining == 0;
    if (consumed || row->i64(2) <= now_ms()) gone();
    return Response::json(json::object{{"exists", true},
                                       {"consumed", false},
                                       {"viewsRemaining", remaining},
                                       {"expiresAt", iso_time(row->i64(2))},
                                       {"passphraseProtected", row->i64(3) != 0}});
  });

  r.post("/v1/sends/{id}/view", [&app](Request& req) {
    rate_limit(app.limiter, "send:view:" + req.remote_ip, 60, 60s);
    (void)req.json_object_or_empty();
    const std::string& id = req.param("id");
    struct Viewed {
      bool exists = false;
      bool ok = false;
      std::string blob;
      std::int64_t remaining = 0;
      std::optional<std::string> notify;
    };
    auto v = app.store->write([&](Tx& tx) {
      Viewed out;
      std::int64_t now = now_ms();
      // The condition and the increment are one statement inside the serialised write, so two
      // viewers can never both spend the last view.
      auto row = tx.query_one(
          "UPDATE sends SET views_used = views_used + 1 WHERE id = ? AND views_used < max_views "
          "AND expires_at > ? AND blob IS NOT NULL RETURNING blob, max_views - views_used, "
          "notify_email",
          {id, now});
      if (!row) {
        out.exists = tx.query_one("SELECT 1 FROM sends WHERE id = ?", {id}).has_value();
        // Expired a moment ago and not yet swept: its ciphertext goes now.
        tx.exec("UPDATE sends SET blob = NULL WHERE id = ? AND expires_at <= ? AND blob IS NOT NULL",
                {id, now});
        return out;
      }
      out.exists = out.ok = true;
      out.blob = row->text(0);
      out.remaining = row->i64(1);
      out.notify = row->opt_text(2);
      // The last view takes the ciphertext with it.
      if (out.remaining == 0) tx.exec("UPDATE sends SET blob = NULL WHERE id = ?", {id});
      // The owner hears of the first view only: later ones would let whoever holds the link
      // mail the owner again at will.
      if (out.notify) tx.exec("UPDATE sends SET notify_email = NULL WHERE id = ?", {id});
      return out;
    });
    if (!v.exists) unknown();
    if (!v.ok) gone();
    if (v.notify) {
      std::string text =
          "Someone just opened a secret you shared with Quillox Send.\n\n" +
          std::string(v.remaining == 0
                          ? "That was its last view; the secret is now gone.\n"
                          : "Views remaining: " + std::to_string(v.remaining) +
                                "\nLater views of this secret are not announced.\n") +
          "\nIf you did not expect this, assume the secret is known to someone else and change it.\n\n"
          "Quillox\n" + app.public_url() + "\n";
      app.mailer->send({*v.notify, "Your Quillox Send was viewed", text});
    }
    return Response::json(json::object{{"blob", v.blob}, {"viewsRemaining", v.remaining}});
  });
}

}  // namespace qx::api
