#pragma once
// Sessions: who a request's bearer token belongs to, the devices sessions run on, and issuing
// and ending sessions. How long they last is the application's SessionPolicy (app.hpp).
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace qx::api {

namespace json = boost::json;
using http::Request;
using http::Response;
using store::Tx;

// The refresh token lives this long and is replaced by every refresh; presenting a replaced one
// ends the session.
constexpr std::int64_t kRefreshLifetimeSeconds = 30 * 24 * 3600;

struct AuthContext {
  std::string user_id;
  std::string device_id;
  std::string session_id;
};

// The account and device behind the request's bearer token; 401 when it is missing, unknown,
// expired or its device has been revoked.
AuthContext require_auth(App& app, const Request& req);
// As require_auth when an Authorization header is present; nullopt when there is none.
std::optional<AuthContext> optional_auth(App& app, const Request& req);

// A new device record for the account.
std::string create_device(Tx& tx, const std::string& user_id, const std::string& name,
                          const std::string& platform);
json::object device_record(Tx& tx, const std::string& device_id);

// Creates a session (fresh access and refresh tokens) for the device and returns the session
// response: accessToken, refreshToken, expiresIn.
json::object issue_session(Tx& tx, const SessionPolicy& policy, const std::string& user_id,
                           const std::string& device_id);

// Ends every session of the device and marks it revoked.
void revoke_device(Tx& tx, const std::string& device_id);

// Turning two-factor on binds the account to an authenticator and hands out backup codes, so it
// takes more than a token lifted from a device: the session must come from a full sign-in (the
// master password, and the second factor when on) made at most this long ago. Ten minutes lets a
// user unlock, open the settings, scan the code and type it. A session continued with a refresh
// token never counts, whatever its age: a refresh proves possession of a token, not of the
// password.
constexpr std::int64_t kRecentSignInSeconds = 10 * 60;
// 403 "recent_sign_in_required" unless the request's session is such a one.
void require_recent_sign_in(Tx& tx, const AuthContext& auth);

}  // namespace qx::api
