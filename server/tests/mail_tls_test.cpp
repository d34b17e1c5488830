// Mail over SMTP: reset and invitation links travel encrypted unless the operator explicitly
// allows plain text, and only to a server whose certificate is trusted. A small SMTP server
// (tests/smtp_test_server.py) plays the mail server, with a CA and a certificate for 127.0.0.1
// made here for each run.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "harness.hpp"

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes a fresh P-256 elliptic-curve key that the unique_ptr frees. Each call gives a new key, so
// the CA and the server never share one.
KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Turns a config-style value such as "critical,CA:TRUE" into an X.509 v3 extension and appends it
// to `cert`. The context names `issuer` as the signer, so extensions that refer to the issuer can
// be built. Throws if OpenSSL rejects the value.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // Index -1 appends at the end. The extension is freed right after, once it has been added to
  // `cert`.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by the issuer (itself when issuer is null).
CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  CertPtr cert(X509_new(), &X509_free);
  // Versions are zero-based in OpenSSL, so 2 makes an X.509 v3 certificate, which the extensions
  // below need.
  X509_set_version(cert.get(), 2);
  // Distinct serials: 1 for the CA and 2 for the server certificate, so the two certificates from
  // one issuer are never confused.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca ? 1 : 2);
  // Valid from one hour in the past to 24 hours ahead. A small clock difference between the test
  // and the TLS peer therefore cannot make the certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // When there is no issuer the certificate signs itself: its issuer name becomes its own subject,
  // and it is signed below with its own key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    // The CA certificate is marked critical CA:TRUE with key usages for signing certificates and
    // CRLs. Verifiers accept it as an issuer only with these.
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signs with SHA-256 using the issuer's key. A null issuer_key falls back to `key`, the
  // self-signed case.
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// Opens `path` for writing and hands the FILE to `write`. Throws with the path when the file
// cannot be opened or `write` returns false.
template <typename Write>
void write_pem(const std::string& path, Write write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f || !write(f)) throw std::runtime_error("cannot write " + path);
  std::fclose(f);
}

// A throwaway CA and the mail server's certificate it signed, as PEM files.
struct TestPki {
  // The temporary directory and the paths of the CA certificate, the server certificate and the
  // server's private key, all inside `dir`.
  std::string dir, ca, cert, key;
  TestPki() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array, not
    // a string literal.
    char tmpl[] = "/tmp/quillox-pki-XXXXXX";
    dir = mkdtemp(tmpl);
    ca = dir + "/ca.pem", cert = dir + "/server.pem", key = dir + "/server.key";
    auto ca_key = new_key(), server_key = new_key();
    auto ca_cert = make_cert(ca_key.get(), "Quillox test CA", nullptr, nullptr, true);
    // The server certificate is signed by the CA's key. A client that trusts ca.pem therefore
    // accepts it, and any other client rejects it.
    auto server_cert = make_cert(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), false);
    // PEM_write_X509 returns 1 on success. Anything else makes write_pem throw.
    write_pem(ca, [&](FILE* f) { return PEM_write_X509(f, ca_cert.get()) == 1; });
    write_pem(cert, [&](FILE* f) { return PEM_write_X509(f, server_cert.get()) == 1; });
    write_pem(key, [&](FILE* f) {
      // The server key is written unencrypted (no cipher, no passphrase), so the test SMTP server
      // can load it without a prompt.
      return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
  }
  ~TestPki() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the directory is already
    // gone.
    fs::remove_all(dir, ec);
  }
};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The SMTP test server in one of its modes ("plain", "starttls", "tls").
class SmtpServer {
 public:
  // Starts the Python SMTP server in `mode` in a child process. It waits until the script writes
  // its port into the private directory, then reads that port.
  SmtpServer(const std::string& mode, const TestPki& pki) {
    char tmpl[] = "/tmp/quillox-smtp-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string script = std::string(QX_SERVER_TESTS_DIR) + "/smtp_test_server.py";
    const std::string log = dir_ + "/log";
    pid_ = fork();
    if (pid_ == 0) {
      // Makes the kernel send SIGTERM to the child if the test process dies, so a crashed test
      // leaves no SMTP server running.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      FILE* out = std::fopen(log.c_str(), "w");
      if (out) {
        // Redirects the child's stdout and stderr to the log file. Its contents become the error
        // message when startup fails.
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      // -u keeps Python's output unbuffered, so the log is up to date when read. The arguments are
      // the mode, the directory for the port and .eml files, and the certificate and key.
      execlp("python3", "python3", "-u", script.c_str(), mode.c_str(), dir_.c_str(),
             pki.cert.c_str(), pki.key.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit leaves the child without running the parent's
      // destructors or test framework code.
      _exit(127);
    }
    // Python takes a while to start on a busy machine.
    for (int i = 0; i < 300 && !fs::exists(dir_ + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(dir_ + "/port"))
      throw std::runtime_error("SMTP test server did not start: " + read_file(log));
    // The port file holds the port number as text, for example "40123", which stoi turns into
    // 40123.
    port_ = std::stoi(read_file(dir_ + "/port"));
  }
  ~SmtpServer() {
    // Stops the script and reaps it before removing its directory, so no zombie process remains.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Collects every .eml file the SMTP server stored, sorted by path, and returns their contents.
  // An empty vector means nothing was delivered.
  std::vector<std::string> messages() const {
    std::vector<std::string> names, out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".eml") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out.push_back(read_file(n));
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Waits (a bounded time) until `done` holds.
template <typename Pred>
bool eventually(Pred done) {
  // Checks up to 150 times, 100 ms apart (about 15 seconds), then once more after the last sleep.
  for (int i = 0; i < 150; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Creates a company organisation named Acme with a fixed recovery key and returns its id. Throws
// with the response body unless the status is 201.
std::string create_org(Client& c, const TestUser& owner) {
  auto r =
      c.post("/v1/orgs",
             json::object{{"name", "Acme"},
                          {"type", "company"},
                          {"recoveryPublicKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
             owner.accessToken);
  if (r.status != 201) throw std::runtime_error("create org: " + r.body);
  return std::string(r.json().at("id").as_string());
}

// The token of an invitation link (the part after "#").
std::string token_of(const std::string& url) { return url.substr(url.find('#') + 1); }

// Built once, on first use, and shared by every test in the process. Its destructor at exit
// removes the PKI directory.
TestPki& pki() {
  static TestPki p;
  return p;
}

}  // namespace

TEST(MailTls, InvitationLinksGoOutOnlyOverTrustedTlsUnlessPlainTextIsChosen) {
  // One delivery scenario: how the mail server speaks, how the service is configured, and what
  // must arrive or be logged.
  struct Case {
    const char* name;
    const char* mode;    // the mail server's
    const char* scheme;  // of --smtp-url
    bool trust_ca;       // --smtp-ca-file with the test CA
    bool allow_plaintext;
    const char* arrives_over;  // "tls", "plain", or nullptr: refused
    const char* logged;        // in the service's output
  };
  const Case cases[] = {
      {"STARTTLS, private CA", "starttls", "smtp", true, false, "tls", nullptr},
      {"TLS from the first byte", "tls", "smtps", true, false, "tls", nullptr},
      {"no STARTTLS offered", "plain", "smtp", true, false, nullptr, "did not offer STARTTLS"},
      {"certificate not trusted", "starttls", "smtp", false, false, nullptr, "not trusted"},
      {"plain text chosen", "plain", "smtp", false, true, "plain",
       "warning --smtp-allow-plaintext"},
      {"plain text allowed, STARTTLS offered", "starttls", "smtp", true, true, "tls",
       "warning --smtp-allow-plaintext"},
  };
  // Each case gets its own SMTP server and service process, so no mail or log line from an earlier
  // case can satisfy a later one.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SmtpServer smtp(tc.mode, pki());
    // The scheme decides how the connection starts: smtps uses TLS from the first byte, smtp
    // starts plain and may upgrade with STARTTLS.
    std::vector<std::string> args = {"--smtp-url", std::string(tc.scheme) + "://" + smtp.address(),
                                     "--public-url", "https://vault.example.test"};
    // Only with the test CA does the service trust the server certificate. Without it, the
    // "certificate not trusted" case must be refused.
    if (tc.trust_ca) args.insert(args.end(), {"--smtp-ca-file", pki().ca});
    if (tc.allow_plaintext) args.push_back("--smtp-allow-plaintext");
    ServerProcess srv(args);
    Client c(srv.port());
    auto owner = register_user(c, "owner");
    auto org = create_org(c, owner);
    auto r = c.post("/v1/orgs/" + org + "/invitations",
                    json::object{{"email", "newcomer@example.test"}, {"role", "member"}},
                    owner.accessToken);
    // Delivery happens after the answer; the answer is the same either way.
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string url(r.json().at("inviteUrl").as_string());
    const std::string token = token_of(url);
    // Either outcome ends the wait: a stored message or a logged delivery failure. Only a timeout
    // fails here.
    ASSERT_TRUE(eventually([&] {
      return !smtp.messages().empty() ||
             srv.output().find("mail delivery failed") != std::string::npos;
    })) << srv.output();
    if (tc.logged) {
      EXPECT_NE(srv.output().find(tc.logged), std::string::npos) << srv.output();
    }
    // The token is the secret part of the link, so it must not appear anywhere in the service's
    // output, in any case.
    EXPECT_EQ(srv.output().find(token), std::string::npos) << "the link must never be logged";
    auto got = smtp.messages();
    if (tc.arrives_over) {
      ASSERT_EQ(got.size(), 1u) << srv.output();
      // rfind with position 0 checks for a prefix. The test server puts an X-Test-Transport header
      // first, naming the transport the mail came over.
      EXPECT_EQ(got[0].rfind(std::string("X-Test-Transport: ") + tc.arrives_over + "\r\n", 0), 0u)
          << got[0];
      EXPECT_NE(got[0].find(url), std::string::npos) << got[0];
      EXPECT_EQ(srv.output().find("mail delivery failed"), std::string::npos) << srv.output();
    } else {
      // In the refused cases the SMTP server must have stored nothing.
      EXPECT_TRUE(got.empty()) << got[0];
    }
  }
}

TEST(MailTls, SendNoticesGoOverTheSameWay) {
  SmtpServer smtp("starttls", pki());
  // Only the SMTP URL and the CA file are given, so this relies on STARTTLS being negotiated and
  // the certificate checked.
  ServerProcess srv({"--smtp-url", "smtp://" + smtp.address(), "--smtp-ca-file", pki().ca});
  Client c(srv.port());
  // The notify address is mixed case. The assertion on the To header below expects it lowercased.
  auto r = c.post("/v1/sends", json::object{{"blob", "{\"v\":1}"},
                                            {"maxViews", 1},
                                            {"expiresInSeconds", 600},
                                            {"passphraseProtected", false},
                                            {"notifyEmail", "Owner@Example.test"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id(r.json().at("id").as_string());
  // Viewing the Send once is what triggers the "was viewed" notice.
  ASSERT_EQ(c.post("/v1/sends/" + id + "/view", json::object{}).status, 200);
  ASSERT_TRUE(eventually([&] { return !smtp.messages().empty(); })) << srv.output();
  const std::string mail = smtp.messages()[0];
  EXPECT_EQ(mail.rfind("X-Test-Transport: tls\r\n", 0), 0u);
  EXPECT_NE(mail.find("Subject: Your Quillox Send was viewed\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("To: <owner@example.test>\r\n"), std::string::npos) << mail;
  // The harness outbox stays empty, so the notice went out only over SMTP.
  EXPECT_TRUE(srv.outbox().empty());
}

// A refused delivery changes nothing about the answers of the requests that mail: the
// invitation still exists and its link works, the reset still starts, the Send is still read.
TEST(MailTls, RefusedDeliveryLeavesTheAnswersAsTheyWere) {
  SmtpServer smtp("plain", pki());
  // A plain-text server without --smtp-allow-plaintext, so every mail the service tries to send is
  // refused.
  ServerProcess srv({"--smtp-url", "smtp://" + smtp.address()});
  Client c(srv.port());
  auto owner = register_user(c, "owner");
  auto member = register_user(c, "member");
  auto org = create_org(c, owner);
  auto invite =
      c.post("/v1/orgs/" + org + "/invitations",
             json::object{{"email", member.email}, {"role", "member"}}, owner.accessToken);
  ASSERT_EQ(invite.status, 201) << invite.body;
  const std::string token = token_of(std::string(invite.json().at("inviteUrl").as_string()));
  // The token from the link still accepts the invitation, although the mail carrying it was never
  // delivered.
  EXPECT_EQ(
      c.post("/v1/invitations/accept", json::object{{"token", token}}, member.accessToken).status,
      200);
  auto members = c.get("/v1/orgs/" + org + "/members", owner.accessToken).json();
  std::string member_id;
  for (const auto& m : members.at("members").as_array())
    if (m.at("email").as_string() == member.email)
      member_id = std::string(m.at("userId").as_string());
  ASSERT_FALSE(member_id.empty());
  // Starting the member's reset still answers 204, although its mail fails too.
  EXPECT_EQ(c.post("/v1/orgs/" + org + "/members/" + member_id + "/reset", json::object{},
                   owner.accessToken)
                .status,
            204);
  auto send = c.post("/v1/sends", json::object{{"blob", "{\"v\":1}"},
                                               {"maxViews", 1},
                                               {"expiresInSeconds", 600},
                                               {"passphraseProtected", false},
                                               {"notifyEmail", member.email}});
  ASSERT_EQ(send.status, 200) << send.body;
  const std::string send_id(send.json().at("id").as_string());
  auto view = c.post("/v1/sends/" + send_id + "/view", json::object{});
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(view.json().at("blob").as_string(), "{\"v\":1}");

  // Counts occurrences of the failure message in the service's output. The search restarts one
  // past each hit, so each occurrence is counted exactly once.
  auto failures = [&] {
    std::string out = srv.output();
    std::size_t n = 0;
    for (auto p = out.find("mail delivery failed"); p != std::string::npos;
         p = out.find("mail delivery failed", p + 1))
      ++n;
    return n;
  };
  // Three failures: one each for the invitation, the reset and the Send notice.
  EXPECT_TRUE(eventually([&] { return failures() == 3; })) << srv.output();
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(srv.output().find(token), std::string::npos);
  // No reset link, recognised by its "/reset#" part, may reach the log either.
  EXPECT_EQ(srv.output().find("/reset#"), std::string::npos);
  // The service keeps answering after the refused deliveries.
  EXPECT_EQ(c.get("/v1/health").status, 200);
}

TEST(MailTls, MailSettingsThatCannotWorkStopTheStart) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each setting must stop startup with a message containing `says`: a URL without the smtp
  // scheme, an unreadable CA file, or a value given to a flag that takes none.
  const Case cases[] = {
      {{"--smtp-url", "http://127.0.0.1:25"}, "--smtp-url must start with smtp://"},
      {{"--smtp-url", "127.0.0.1:25"}, "--smtp-url must start with smtp://"},
      {{"--smtp-url", "smtp://127.0.0.1:25", "--smtp-ca-file", "/nonexistent/ca.pem"},
       "--smtp-ca-file: cannot read /nonexistent/ca.pem"},
      {{"--smtp-allow-plaintext=yes"}, "--smtp-allow-plaintext takes no value"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.says);
    try {
      // ServerProcess is expected to throw a runtime_error carrying the service's message. Getting
      // past this line means the service started, which is a failure.
      ServerProcess srv(tc.args);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(tc.says), std::string::npos) << e.what();
    }
  }
}
