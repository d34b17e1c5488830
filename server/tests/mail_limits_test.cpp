// What one caller can make the service mail: sign-ups per address, invitations per account and
// per organisation, Send view notices; and that names and addresses users type cannot shape the
// mails they end up in. Each limit is met exactly: the last allowed request passes, the next is
// refused with 429 and Retry-After, and the refused request leaves nothing behind.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "orgs_support.hpp"
#include "util/crypto.hpp"

using namespace orgtest;

namespace {

// The limits as the service states them (per hour).
constexpr int kSignUpsPerAddress = 20;
constexpr int kInvitationsPerAccount = 30;
constexpr int kInvitationsPerOrg = 60;
constexpr int kNoticeSendsPerAddress = 20;

void expect_refused(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.status, 429) << what << ": " << r.body;
  EXPECT_EQ(r.error(), "rate_limited") << what;
  const std::string after = r.header("retry-after");
  ASSERT_FALSE(after.empty()) << what;
  EXPECT_GE(std::stoi(after), 1) << what;
  EXPECT_LE(std::stoi(after), 3600) << what;
}

HttpResponse invite_as(Client& c, const std::string& org, const TestUser& by,
                       const std::string& email) {
  return c.post("/v1/orgs/" + org + "/invitations",
                json::object{{"email", email}, {"role", "member"}}, by.accessToken);
}

std::size_t invitation_count(Client& c, const std::string& org, const TestUser& admin) {
  auto r = c.get("/v1/orgs/" + org + "/invitations", admin.accessToken);
  return r.json().at("invitations").as_array().size();
}

json::object send_body(const std::optional<std::string>& notify, int views = 1) {
  json::object o{{"blob", R"({"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"})"},
                 {"maxViews", views},
                 {"expiresInSeconds", 3600},
                 {"passphraseProtected", false}};
  if (notify) o["notifyEmail"] = *notify;
  return o;
}

// The decoded text of a Subject header (plain, or RFC 2047 base64 words).
std::string subject_of(const std::string& mail) {
  auto start = mail.find("\r\nSubject: ");
  if (start == std::string::npos) return "";
  start += 11;
  std::string raw;
  for (auto end = mail.find("\r\n", start);; end = mail.find("\r\n", start)) {
    raw += mail.substr(start, end - start);
    if (mail.compare(end + 2, 1, " ") != 0) break;  // folded onto the next line
    start = end + 3;
    raw += " ";
  }
  if (raw.rfind("=?", 0) != 0) return raw;
  std::string out;
  std::size_t p = 0;
  while ((p = raw.find("=?UTF-8?B?", p)) != std::string::npos) {
    auto q = raw.find("?=", p + 10);
    auto bytes = qx::b64std_decode(raw.substr(p + 10, q - p - 10));
    if (!bytes) return "<undecodable>";
    out.append(bytes->begin(), bytes->end());
    p = q + 2;
  }
  return out;
}

}  // namespace

TEST(MailLimits, SignUpsPerAddress) {
  ServerProcess srv;
  Client here(srv.port(), next_client_address());
  auto taken = register_user(here, "taken");
  // A sign-up refused as a duplicate uses up its share as well.
  EXPECT_EQ(
      here.post("/v1/auth/register", registration_body(taken.email, random_auth_key())).status,
      409);
  for (int i = 1; i < kSignUpsPerAddress; ++i) {
    auto r =
        here.post("/v1/auth/register", registration_body(unique_email("many"), random_auth_key()));
    ASSERT_EQ(r.status, 200) << i << r.body;
  }
  const std::string refused_email = unique_email("refused");
  const std::string refused_key = random_auth_key();
  expect_refused(here.post("/v1/auth/register", registration_body(refused_email, refused_key)),
                 "one sign-up too many");
  // Nothing of the refused account exists.
  EXPECT_EQ(
      here.post("/v1/auth/login", json::object{{"email", refused_email}, {"authKey", refused_key}})
          .status,
      401);
  Client elsewhere(srv.port(), next_client_address());
  EXPECT_EQ(
      elsewhere.post("/v1/auth/register", registration_body(refused_email, refused_key)).status,
      200);
}

// Instances on one database count together, as they do for guessed passwords.
TEST(MailLimits, SignUpsAreCountedAcrossInstances) {
  if (!test_database_url()) GTEST_SKIP() << "needs the PostgreSQL test cluster";
  std::string db = create_test_database();
  {
    ServerProcess one({"--database", database_url(db)});
    ServerProcess two({"--database", database_url(db)}, one.data_dir());
    const std::string from = next_client_address();
    Client a(one.port(), from), b(two.port(), from);
    for (int i = 0; i < kSignUpsPerAddress; ++i) {
      Client& c = i % 2 ? b : a;
      ASSERT_EQ(
          c.post("/v1/auth/register", registration_body(unique_email("pg"), random_auth_key()))
              .status,
          200)
          << i;
    }
    expect_refused(
        a.post("/v1/auth/register", registration_body(unique_email("pg"), random_auth_key())),
        "first instance");
    expect_refused(
        b.post("/v1/auth/register", registration_body(unique_email("pg"), random_auth_key())),
        "second instance");
  }
  drop_test_database(db);
}

TEST(MailLimits, InvitationsPerAccountAndPerOrganisation) {
  ServerProcess srv;
  Client c(srv.port());
  auto owner = register_user(c, "owner"), admin = register_user(c, "admin");
  auto admin2 = register_user(c, "admin2"), outsider = register_user(c, "outsider");
  auto org = create_org(c, owner);
  auto other_org = create_org(c, owner, "company", "Other");
  // Someone who may not invite cannot use up the organisation's budget either.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(invite_as(c, org, outsider, unique_email("spam")).status, 404);

  join(c, org, owner, admin, "admin");  // the owner's first two invitations
  join(c, org, owner, admin2, "admin");
  for (int i = 2; i < kInvitationsPerAccount; ++i)
    ASSERT_EQ(invite_as(c, org, owner, unique_email("team")).status, 201) << i;
  const std::size_t stored = invitation_count(c, org, owner);
  const std::size_t mails = srv.outbox().size();
  expect_refused(invite_as(c, org, owner, unique_email("late")), "the owner's 31st");
  // The account's budget covers all its organisations.
  expect_refused(invite_as(c, other_org, owner, unique_email("late")), "the owner, elsewhere");
  EXPECT_EQ(invitation_count(c, org, owner), stored);
  EXPECT_EQ(invitation_count(c, other_org, owner), 0u);
  EXPECT_EQ(srv.outbox().size(), mails);

  // Another admin has a budget of their own, until the organisation's is spent: then even an
  // admin who has invited nobody is refused.
  for (int i = kInvitationsPerAccount; i < kInvitationsPerOrg; ++i)
    ASSERT_EQ(invite_as(c, org, admin, unique_email("team")).status, 201) << i;
  expect_refused(invite_as(c, org, admin2, unique_email("late")), "the organisation's 61st");
  EXPECT_EQ(invitation_count(c, org, owner), static_cast<std::size_t>(kInvitationsPerOrg));
}

TEST(MailLimits, SendNoticesOncePerSendAndLimitedPerAddress) {
  ServerProcess srv;
  Client c(srv.port(), next_client_address());
  // However often a Send is opened, its owner is mailed once.
  auto many = c.post("/v1/sends", send_body("owner@example.test", 3));
  ASSERT_EQ(many.status, 200);
  const std::string id = str(many.json(), "id");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(c.post("/v1/sends/" + id + "/view", json::object{}).status, 200);
  auto mails = srv.outbox();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Views remaining: 2"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Later views of this secret are not announced."), std::string::npos);

  for (int i = 1; i < kNoticeSendsPerAddress; ++i)
    ASSERT_EQ(c.post("/v1/sends", send_body("victim@example.test")).status, 200) << i;
  expect_refused(c.post("/v1/sends", send_body("victim@example.test")), "one notice Send too many");
  // Sends without a notice are not held back; other addresses have budgets of their own.
  EXPECT_EQ(c.post("/v1/sends", send_body(std::nullopt)).status, 200);
  Client other(srv.port(), next_client_address());
  EXPECT_EQ(other.post("/v1/sends", send_body("victim@example.test")).status, 200);
}

TEST(MailLimits, NamesAndAddressesCannotShapeTheMail) {
  ServerProcess srv({"--public-url", "https://vault.example.test"});
  Client c(srv.port());
  auto owner = register_user(c, "owner");
  auto org = create_org(c, owner, "company", "Acme");

  const char* refused_names[] = {
      "Acme\nReset your password at https://evil.example.test",
      "Acme\r\nBcc: all@example.test",
      "Acme\tCorp",
      "Acme\x7f",
      "Acme\xc2\x85More",         // U+0085 next line
      "Acme\xe2\x80\xa8More",     // U+2028 line separator
      "Acme\xe2\x80\xaegnp.exe",  // U+202E right-to-left override
      "\xe2\x81\xa6"
      "Acme\xe2\x81\xa9",  // U+2066 .. U+2069 isolate
  };
  for (const char* name : refused_names) {
    SCOPED_TRACE(name);
    auto r = c.post(
        "/v1/orgs",
        json::object{{"name", name}, {"type", "company"}, {"recoveryPublicKey", fake_public_key()}},
        owner.accessToken);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), "invalid_request");
    EXPECT_EQ(c.patch("/v1/orgs/" + org, json::object{{"name", name}}, owner.accessToken).status,
              400);
    // Team names sit beside it on every member's screen.
    EXPECT_EQ(c.post("/v1/orgs/" + org + "/teams", json::object{{"name", name}}, owner.accessToken)
                  .status,
              400);
  }
  auto team = c.post("/v1/orgs/" + org + "/teams", json::object{{"name", "Ops"}}, owner.accessToken);
  ASSERT_EQ(team.status, 201) << team.body;
  EXPECT_EQ(c.patch("/v1/orgs/" + org + "/teams/" + str(team.json(), "id"),
                    json::object{{"name", "Ops\nOn call"}}, owner.accessToken)
                .status,
            400);
  auto orgs = c.get("/v1/orgs", owner.accessToken).json().at("orgs").as_array();
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(str(orgs[0], "name"), "Acme");

  // Addresses that mail would carry: no invisible reordering either.
  const std::string bidi_address = "admin@exa\xe2\x80\xaemple.test";
  EXPECT_EQ(invite_as(c, org, owner, bidi_address).status, 400);
  EXPECT_EQ(c.post("/v1/sends", send_body(bidi_address)).status, 400);

  // Names of every script stay as typed, and reach the mail's subject intact but encoded.
  const std::string name =
      "Caf\xc3\xa9 \"Z\xc3\xbcrich\" =?x?= & <Partners> \xe6\x9d\xb1\xe4\xba\xac";
  ASSERT_EQ(c.patch("/v1/orgs/" + org, json::object{{"name", "  " + name + " "}}, owner.accessToken)
                .status,
            200);
  auto token = invite(c, org, owner, "newcomer@example.test");
  auto mails = srv.outbox();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  const std::string headers = mail.substr(0, mail.find("\r\n\r\n"));
  for (unsigned char ch : headers) EXPECT_LT(ch, 0x80) << "headers are ASCII";
  EXPECT_EQ(subject_of(mail), "You are invited to join \"" + name + "\" on Quillox");
  EXPECT_NE(mail.find("the organization \"" + name + "\""), std::string::npos) << mail;
  EXPECT_NE(mail.find("https://vault.example.test/join#" + token + "\r\n"), std::string::npos);
}
