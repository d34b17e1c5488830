/*
 * Wraps the organisation endpoints of the running service in helpers that throw, so a test can
 * build a scenario in a few calls. create_org makes an organisation. invite issues an invitation
 * and returns the token found after '#' in its URL. join accepts that token with the invitee's
 * session, then reads the new member's id from the member list. create_vault and create_item add a
 * shared vault and an item in it. Each of these checks one expected status and throws
 * std::runtime_error carrying the response body on any other. grant returns the raw response so
 * tests can assert on refusals too. sync always asks from revision 0, and org_entry and ids_of
 * pick its answers apart.
 */
#pragma once
// Shared steps of the organisation suites: organisations, members joining by invitation, shared
// vaults, items and sync, all through the HTTP API of the real service.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "util/crypto.hpp"

namespace orgtest {

using namespace qxtest;
namespace json = boost::json;

// Throws if v is not an object, if key is missing or if its value is not a string, so a malformed
// answer fails the test loudly.
inline std::string str(const json::value& v, const char* key) {
  return std::string(v.as_object().at(key).as_string());
}

// Stand-ins for client-side key material: the service only checks their form.
inline std::string fake_sealed_key() { return qx::b64url_encode(qx::random_bytes(80)); }
inline std::string fake_public_key() { return qx::b64url_encode(qx::random_bytes(32)); }

// Returns everything after the first '#'. With no '#', find gives npos, npos + 1 wraps to 0, and
// the whole URL comes back.
inline std::string fragment_of(const std::string& url) { return url.substr(url.find('#') + 1); }

// ASSERT_EQ inside a void helper returns only from this helper on failure, so the calling test
// keeps running. The message shows the label and the response body next to the status.
inline void expect_status(const HttpResponse& r, int status, const std::string& what) {
  ASSERT_EQ(r.status, status) << what << ": " << r.body;
}

inline std::string create_org(Client& c, const TestUser& owner, const std::string& type = "company",
                              const std::string& name = "Acme") {
  auto r = c.post("/v1/orgs",
                  json::object{{"name", name}, {"type", type}, {"recoveryPublicKey", fake_public_key()}},
                  owner.accessToken);
  // These helpers return a value, so they throw instead of using ASSERT_*, which only works in
  // functions returning void.
  if (r.status != 201) throw std::runtime_error("create org failed: " + r.body);
  return str(r.json(), "id");
}

inline std::string user_id_in(Client& c, const std::string& org, const TestUser& viewer,
                              const std::string& email) {
  // The list is read with viewer's token, so viewer must be allowed to list members. The email is
  // matched exactly, with no case folding.
  auto r = c.get("/v1/orgs/" + org + "/members", viewer.accessToken);
  if (r.status != 200) throw std::runtime_error("list members failed: " + r.body);
  auto body = r.json();
  for (const auto& m : body.as_object().at("members").as_array())
    if (str(m, "email") == email) return str(m, "userId");
  throw std::runtime_error("no member " + email);
}

inline std::string invite(Client& c, const std::string& org, const TestUser& admin,
                          const std::string& email, const std::string& role = "member") {
  auto r = c.post("/v1/orgs/" + org + "/invitations", json::object{{"email", email}, {"role", role}},
                  admin.accessToken);
  if (r.status != 201) throw std::runtime_error("invite failed: " + r.body);
  // The token to accept with is the part of inviteUrl after '#'.
  return fragment_of(str(r.json(), "inviteUrl"));
}

// Invites `who` and accepts with their session; returns their user id.
inline std::string join(Client& c, const std::string& org, const TestUser& admin, const TestUser& who,
                        const std::string& role = "member") {
  auto token = invite(c, org, admin, who.email, role);
  auto r = c.post("/v1/invitations/accept", json::object{{"token", token}}, who.accessToken);
  if (r.status != 200) throw std::runtime_error("accept failed: " + r.body);
  // The accept answer is not used for the id. It is read back from the member list as admin, so
  // the new member must already be listed once the accept returns 200.
  return user_id_in(c, org, admin, who.email);
}

inline std::string create_vault(Client& c, const std::string& org, const TestUser& who) {
  auto r = c.post("/v1/orgs/" + org + "/vaults",
                  json::object{{"nameCt", "name-ct"},
                               {"keySealed", fake_sealed_key()},
                               {"recoveryKeySealed", fake_sealed_key()}},
                  who.accessToken);
  if (r.status != 201) throw std::runtime_error("create vault failed: " + r.body);
  return str(r.json(), "id");
}

inline std::string create_item(Client& c, const std::string& vault, const TestUser& who,
                               const std::string& content = "item-ct") {
  auto r = c.post("/v1/items",
                  json::object{{"vaultId", vault}, {"category", "login"}, {"contentCt", content}},
                  who.accessToken);
  // Item creation is expected to answer 200, while organisations and vaults answer 201.
  if (r.status != 200) throw std::runtime_error("create item failed: " + r.body);
  return str(r.json(), "id");
}

// Returns the response unchecked so a test can expect either a grant or a refusal.
inline HttpResponse grant(Client& c, const std::string& vault, const TestUser& by, json::object body) {
  return c.put("/v1/vaults/" + vault + "/grants", body, by.accessToken);
}

inline json::object sync(Client& c, const TestUser& who, const json::object& cursors = {}) {
  // since 0 asks for everything. cursors is passed as orgCursors and is empty by default.
  auto r = c.post("/v1/sync", json::object{{"since", 0}, {"orgCursors", cursors}}, who.accessToken);
  if (r.status != 200) throw std::runtime_error("sync failed: " + r.body);
  return r.json().as_object();
}

// A copy of the organisation's entry in a sync answer (sync answers are often temporaries).
inline std::optional<json::object> org_entry(const json::object& sync_answer, const std::string& org) {
  // Returns a copy, so the result outlives a temporary sync answer. Gives nullopt when org is not
  // listed, and throws if the answer has no orgs array.
  for (const auto& e : sync_answer.at("orgs").as_array())
    if (str(e, "orgId") == org) return e.as_object();
  return std::nullopt;
}

inline std::vector<std::string> ids_of(const json::value& list, const char* key = "id") {
  std::vector<std::string> out;
  // Accepts a list of plain id strings or a list of objects carrying the id under key. Sorting
  // lets results be compared with == whatever order the server used.
  for (const auto& e : list.as_array()) out.push_back(e.is_string() ? std::string(e.as_string()) : str(e, key));
  std::sort(out.begin(), out.end());
  return out;
}

// Linear search, so v need not be sorted.
inline bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace orgtest
