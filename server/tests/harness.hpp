#pragma once
// Test harness: starts the real quillox-server on a free loopback port with a fresh data
// directory and talks HTTP/1.1 to it.
#include <boost/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::store {
class Store;
}

namespace qxtest {

namespace json = boost::json;

struct HttpResponse {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  json::value json() const;                    // parsed body (null when empty or not JSON)
  std::string header(const std::string& lower_name) const;
  // "error" member of a JSON error body, or "".
  std::string error() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One keep-alive connection; reconnects when the server closed it. With `source_address` (any
// of 127.0.0.0/8) the connection comes from that address, as from another machine.
class Client {
 public:
  explicit Client(int port, std::string source_address = "");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  HttpResponse request(const std::string& method, const std::string& target,
                       const std::optional<std::string>& body = std::nullopt,
                       const Headers& headers = {});
  // JSON helpers; `token` non-empty adds "Authorization: Bearer <token>".
  HttpResponse get(const std::string& target, const std::string& token = "");
  HttpResponse del(const std::string& target, const std::string& token = "");
  HttpResponse post(const std::string& target, const json::value& body, const std::string& token = "");
  HttpResponse put(const std::string& target, const json::value& body, const std::string& token = "",
                   const Headers& extra = {});
  HttpResponse patch(const std::string& target, const json::value& body, const std::string& token = "");

  int port() const;

 private:
  struct Impl;
  Impl* impl_;
};

// A plain TCP connection to the service, for bytes an HTTP client would not send and for
// connections that just sit there.
class RawConnection {
 public:
  // Connects from `from` (any 127.x.y.z address works on loopback: another client address).
  explicit RawConnection(int port, const std::string& from = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& bytes);
  // What arrives until the service closes the connection, or until `wait` has passed.
  std::string read_until_closed(int wait_ms);
  // Whether the service closed (or reset) the connection within `wait_ms`; reads and drops
  // whatever it sent before that.
  bool closed_within(int wait_ms);

 private:
  int fd_ = -1;
  bool closed_ = false;
};

class ServerProcess {
 public:
  // Starts the binary with --listen 127.0.0.1:0 and a fresh data directory (or `data_dir`);
  // `open_files` > 0 sets its open-file limit (RLIMIT_NOFILE, soft and hard).
  explicit ServerProcess(std::vector<std::string> extra_args = {}, std::string data_dir = "",
                         int open_files = 0);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& data_dir() const { return data_dir_; }
  // Sends a signal and waits for the process; returns its exit status (or 128+signal).
  int stop(int sig = 15);
  // Starts again on the same data directory (new port).
  void restart();
  std::vector<std::string> outbox() const;  // contents of DATA/outbox/*.eml, sorted by name
  std::string output() const;              // what the process wrote to stdout/stderr so far
  // The service's own store (its SQLite file or PostgreSQL database), opened beside it: to check
  // what it keeps at rest and to set up states that no request can produce, such as age.
  std::unique_ptr<qx::store::Store> open_store() const;

 private:
  void start();
  std::vector<std::string> args_;
  std::string data_dir_;
  bool own_dir_ = false;
  int open_files_ = 0;
  int pid_ = -1;
  int port_ = 0;
  std::string log_path_;
  std::string database_;  // the PostgreSQL database created for this server, if any
};

// ---- PostgreSQL --------------------------------------------------------------------------------
// QUILLOX_TEST_DATABASE_URL (a database on a throwaway cluster, see scripts/pg-test-cluster)
// makes every ServerProcess use a fresh PostgreSQL database of its own instead of SQLite.
std::optional<std::string> test_database_url();
// A new empty database on the test cluster, its name; and the URL that reaches it.
std::string create_test_database();
std::string database_url(const std::string& name);
void drop_test_database(const std::string& name);

// ---- Account helpers -----------------------------------------------------------------------
struct TestUser {
  std::string email;
  std::string authKey;
  std::string accessToken;
  std::string refreshToken;
  std::string deviceId;
};

json::object kdf_params();
std::string random_auth_key();
json::object registration_body(const std::string& email, const std::string& auth_key);
// Registers a new account (unique email from `prefix`) and returns its session. Each account
// signs up from a loopback address of its own (see next_client_address), as people sign up
// from their own machines, so suites may create many accounts on one server without meeting the
// per-address sign-up limit.
TestUser register_user(Client& c, const std::string& prefix = "user");
// A loopback address (127.66.x.y) no other caller in this process has been given.
std::string next_client_address();
// Signs in without a second factor; fails the test when the server asks for one.
TestUser login(Client& c, const std::string& email, const std::string& auth_key);

// A current TOTP code for a base32 secret, `offset_steps` steps away from now.
std::string totp_now(const std::string& base32_secret, int offset_steps = 0);

std::string unique_email(const std::string& prefix);

}  // namespace qxtest
