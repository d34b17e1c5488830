/*
 * Test-side helpers that run the real server binary as a child process and talk to it. The server
 * is forked onto an ephemeral loopback port, and its port is learned by watching its log file for
 * the "listening on" line. Requests go through `Client`, which keeps one keep-alive connection and
 * retries once on failure, or through `RawConnection`, a bare socket bound to a chosen loopback
 * source address. When the test-cluster variable is set, each `ServerProcess` gets a PostgreSQL
 * database of its own, dropped with it. Account helpers build registration and login bodies and
 * turn the server's JSON replies into `TestUser` sessions.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app.hpp"
#include "store/open.hpp"
#include "store/store.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"
#include "util/totp.hpp"

namespace qxtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// An empty or malformed body makes `json::parse` set `ec`, so callers get a null value instead of
// an exception.
json::value HttpResponse::json() const {
  boost::system::error_code ec;
  auto v = json::parse(body, ec);
  if (ec) return nullptr;
  return v;
}

// Stored names were lower-cased in `request`, so the lookup only matches a lower-case `name`.
std::string HttpResponse::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// Returns "" both for a non-JSON or non-object body and when `error` is missing or not a string.
std::string HttpResponse::error() const {
  auto v = json();
  if (!v.is_object()) return "";
  auto p = v.as_object().if_contains("error");
  return p && p->is_string() ? std::string(p->as_string()) : "";
}

struct Client::Impl {
  int port;
  std::string source;
  asio::io_context ioc;
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;

  // Binding to `source` with port 0 before connecting lets the kernel choose the local port while
  // the server sees that loopback address as the peer. Clearing `buffer` drops unread bytes left
  // from an earlier connection.
  void connect() {
    stream.emplace(ioc);
    if (!source.empty()) {
      stream->socket().open(tcp::v4());
      stream->socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    stream->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    buffer.clear();
  }
};

Client::Client(int port, std::string source_address)
    : impl_(new Impl{port, std::move(source_address), {}, {}, {}}) {}
Client::~Client() { delete impl_; }
int Client::port() const { return impl_->port; }

HttpResponse Client::request(const std::string& method, const std::string& target,
                             const std::optional<std::string>& body, const Headers& headers) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(bhttp::field::host, "127.0.0.1");
  req.keep_alive(true);
  for (auto& [k, v] : headers) req.set(k, v);
  if (body) {
    req.body() = *body;
    req.prepare_payload();
  }
  // Two attempts: a kept-alive connection the server has since closed fails on the first write or
  // read. That failure resets `stream` and reconnects, and only a second failure reaches the
  // caller.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!impl_->stream) impl_->connect();
      bhttp::write(*impl_->stream, req);
      bhttp::response_parser<bhttp::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      bhttp::read(*impl_->stream, impl_->buffer, parser);
      auto res = parser.release();
      HttpResponse out;
      out.status = static_cast<int>(res.result_int());
      out.body = res.body();
      for (auto& f : res) {
        std::string name(f.name_string());
        // Names are lower-cased so `header()` lookups do not depend on the server's casing; a
        // repeated header keeps only its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = std::string(f.value());
      }
      // When the server signals it will close, the stream is dropped so the next request connects
      // afresh instead of failing first.
      if (!res.keep_alive()) impl_->stream.reset();
      return out;
    } catch (const std::exception&) {
      impl_->stream.reset();
      if (attempt == 1) throw;
    }
  }
  return {};
}

static Headers auth_headers(const std::string& token) {
  Headers h;
  // An empty token sends no Authorization header, which is how the helpers make unauthenticated
  // requests.
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  return h;
}

HttpResponse Client::get(const std::string& t, const std::string& token) {
  return request("GET", t, std::nullopt, auth_headers(token));
}
HttpResponse Client::del(const std::string& t, const std::string& token) {
  return request("DELETE", t, std::nullopt, auth_headers(token));
}
HttpResponse Client::post(const std::string& t, const json::value& body, const std::string& token) {
  auto h = auth_headers(token);
  h.emplace_back("Content-Type", "application/json");
  return request("POST", t, json::serialize(body), h);
}
HttpResponse Client::put(const std::string& t, const json::value& body, const std::string& token,
                         const Headers& extra) {
  auto h = auth_headers(token);
  h.emplace_back("Content-Type", "application/json");
  for (auto& e : extra) h.push_back(e);
  return request("PUT", t, json::serialize(body), h);
}
HttpResponse Client::patch(const std::string& t, const json::value& body, const std::string& token) {
  auto h = auth_headers(token);
  h.emplace_back("Content-Type", "application/json");
  return request("PATCH", t, json::serialize(body), h);
}

// ---- RawConnection ---------------------------------------------------------------------------

RawConnection::RawConnection(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 in `local` lets the kernel pick the source port; only the address comes from `from`.
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // The descriptor is closed here because a throwing constructor never runs the destructor.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect from " + from + " to port " + std::to_string(port));
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // `send` may accept only part of the buffer, hence the loop. MSG_NOSIGNAL keeps a peer that
    // already closed from raising SIGPIPE in the test process; a return of 0 or less throws.
    auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

std::string RawConnection::read_until_closed(int wait_ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // The remaining time is clamped at 0, so once the deadline passes `poll` just checks once. A
    // timeout or poll error ends the loop with whatever was read, and `closed_` stays false.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) break;
    char buf[16384];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    // A return of 0 (orderly close) or a negative one (such as a reset) both count as closed.
    // `closed_` never goes back to false, so later calls return "" at once.
    if (n <= 0) closed_ = true;
    else out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool RawConnection::closed_within(int wait_ms) {
  read_until_closed(wait_ms);
  return closed_;
}

// ---- ServerProcess ---------------------------------------------------------------------------

ServerProcess::ServerProcess(std::vector<std::string> extra_args, std::string data_dir,
                             int open_files)
    : args_(std::move(extra_args)), data_dir_(std::move(data_dir)), open_files_(open_files) {
  if (data_dir_.empty()) {
    char tmpl[] = "/tmp/quillox-srv-test-XXXXXX";
    // `mkdtemp` replaces the X's and creates the directory; `own_dir_` marks it for removal in the
    // destructor.
    data_dir_ = mkdtemp(tmpl);
    own_dir_ = true;
  }
  // The log sits beside the directory (for example `/tmp/quillox-srv-test-ab12cd.log`), outside
  // what the server manages.
  log_path_ = data_dir_ + ".log";
  // With a test cluster configured, every server gets a database of its own unless the test
  // names one (several instances sharing a database).
  bool has_database = false;
  // Both "--database URL" and "--database=URL" forms count as the test naming its own database.
  for (const auto& a : args_) has_database = has_database || a == "--database" || a.rfind("--database=", 0) == 0;
  if (!has_database && test_database_url()) {
    database_ = create_test_database();
    args_.push_back("--database");
    args_.push_back(database_url(database_));
  }
  // Starting here means the port is known once construction returns; a failed start throws out of
  // the constructor.
  start();
}

ServerProcess::~ServerProcess() {
  // The server is stopped before its database is dropped, so it holds no connections to it.
  stop(SIGTERM);
  if (!database_.empty()) drop_test_database(database_);
  std::error_code ec;
  std::filesystem::remove(log_path_, ec);
  if (own_dir_) std::filesystem::remove_all(data_dir_, ec);
}

void ServerProcess::start() {
  // Listening on port 0 lets the kernel pick a free port, which `start` then reads from the log.
  std::vector<std::string> argv_s = {QX_SERVER_BIN, "--listen", "127.0.0.1:0", "--data-dir", data_dir_};
  for (auto& a : args_) argv_s.push_back(a);
  int logfd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes must not leave its service running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (open_files_ > 0) {
      rlimit rl{static_cast<rlim_t>(open_files_), static_cast<rlim_t>(open_files_)};
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Both stdout and stderr go to the shared log, which is what `output()` and the port search
    // read.
    dup2(logfd, 1);
    dup2(logfd, 2);
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if `execv` failed; `_exit` skips the parent's atexit handlers and stdio flushes
    // in the forked copy.
    _exit(127);
  }
  ::close(logfd);
  pid_ = pid;
  static const std::regex re("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = output();
    std::smatch m;
    // Only look at what this start wrote (the log file is shared across restarts).
    std::string fresh = out.substr(std::min(seen, out.size()));
    // The announced port must differ from `port_`, which is 0 both on first start and after
    // `restart`.
    if (std::regex_search(fresh, m, re) && port_ != std::stoi(m[1])) {
      port_ = std::stoi(m[1]);
      return;
    }
    int status;
    // A child that already exited cannot announce a port, so start fails at once with its log
    // instead of waiting out the 20 seconds.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("quillox-server exited during start:\n" + out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)seen;
  }
  throw std::runtime_error("quillox-server did not start:\n" + output());
}

int ServerProcess::stop(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal death maps to 128 plus its number, as shells report it; SIGTERM gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ServerProcess::restart() {
  stop(SIGTERM);
  // Forget the old announcement: truncate the log so the new port is read.
  std::ofstream(log_path_, std::ios::trunc);
  port_ = 0;
  start();
}

std::string ServerProcess::output() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<qx::store::Store> ServerProcess::open_store() const {
  qx::Config config;
  config.data_dir = data_dir_;
  if (!database_.empty()) config.database = database_url(database_);
  // A database named in `args_` overrides the generated one. `substr(11)` skips the 11 characters
  // of "--database=".
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == "--database" && i + 1 < args_.size()) config.database = args_[i + 1];
    if (args_[i].rfind("--database=", 0) == 0) config.database = args_[i].substr(11);
  }
  return qx::store::open_store(config);
}

std::vector<std::string> ServerProcess::outbox() const {
  namespace fs = std::filesystem;
  std::vector<std::string> names, out;
  fs::path dir = fs::path(data_dir_) / "outbox";
  std::error_code ec;
  // A server that has sent no mail may have no outbox directory; the result is then empty rather
  // than an error.
  if (!fs::exists(dir, ec)) return out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".eml") names.push_back(e.path().string());
  // Sorting full paths orders messages by file name, giving callers a stable order.
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    std::ifstream in(n);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

// ---- PostgreSQL test databases ---------------------------------------------------------------

std::optional<std::string> test_database_url() {
  const char* v = std::getenv("QUILLOX_TEST_DATABASE_URL");
  // An empty value counts as unset, so the tests fall back to SQLite.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string database_url(const std::string& name) {
  std::string url = test_database_url().value_or("");
  auto scheme = url.find("://");
  if (scheme == std::string::npos) throw std::runtime_error("QUILLOX_TEST_DATABASE_URL is not a URL");
  auto path = url.find('/', scheme + 3);
  auto query = url.find('?', scheme + 3);
  if (path == std::string::npos || (query != std::string::npos && path > query)) path = query;
  std::string tail = query == std::string::npos ? "" : url.substr(query);
  return url.substr(0, path == std::string::npos ? url.size() : path) + "/" + name + tail;
}

namespace {
// Opens a connection to the configured URL for each statement and throws on a failed connect or a
// non-command result, after freeing the result and connection.
void admin_command(const std::string& sql) {
  PGconn* conn = PQconnectdb(test_database_url().value_or("").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("test cluster unreachable: " + msg);
  }
  PGresult* r = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string msg = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("test cluster: " + msg);
}
}  // namespace

std::string create_test_database() {
  static std::atomic<int> counter{0};
  // Process id, per-process counter and four random hex digits give names such as
  // `qxt_4242_0_3fa9`. These are lower-case letters, digits and underscores, so they need no
  // quoting in SQL.
  std::string name = "qxt_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
  for (unsigned char b : qx::random_bytes(4)) name += "0123456789abcdef"[b % 16];
  admin_command("CREATE DATABASE " + name);
  return name;
}

void drop_test_database(const std::string& name) {
  try {
    // `WITH (FORCE)` ends sessions still attached to the database, so the drop does not wait on
    // them.
    admin_command("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  } catch (...) {
    // The cluster is thrown away after the run; a leftover database costs only space.
  }
}

// ---- Accounts --------------------------------------------------------------------------------

std::string unique_email(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The process id keeps names apart across test processes sharing a server cluster; the counter
  // keeps them apart within one.
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "@example.test";
}

json::object kdf_params() {
  // Each call draws a fresh 16-byte salt.
  return {{"algorithm", "argon2id"},
          {"memory", 65536},
          {"iterations", 3},
          {"parallelism", 1},
          {"salt", qx::b64std_encode(qx::random_bytes(16))}};
}

std::string random_auth_key() { return qx::b64url_encode(qx::random_bytes(32)); }

json::object registration_body(const std::string& email, const std::string& auth_key) {
  return {{"email", email},
          {"kdfParams", kdf_params()},
          {"authKey", auth_key},
          {"encryptedKeyset", R"({"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"})"},
          {"keysetFormat", 1},
          {"deviceName", "Chrome on Linux"},
          {"platform", "web"},
          {"encPublicKey", qx::b64url_encode(qx::random_bytes(32))},
          {"signPublicKey", qx::b64url_encode(qx::random_bytes(32))}};
}

std::string next_client_address() {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter++ % (250 * 250);
  return "127.66." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

TestUser register_user(Client& c, const std::string& prefix) {
  TestUser u;
  u.email = unique_email(prefix);
  u.authKey = random_auth_key();
  // Only the port of `c` is used. The request goes out on a separate connection from its own
  // address.
  Client from(c.port(), next_client_address());
  auto r = from.post("/v1/auth/register", registration_body(u.email, u.authKey));
  if (r.status != 200) throw std::runtime_error("register failed: " + r.body);
  // Missing fields in the reply make `at` throw, which also fails the test.
  auto o = r.json().as_object();
  u.accessToken = std::string(o.at("accessToken").as_string());
  u.refreshToken = std::string(o.at("refreshToken").as_string());
  u.deviceId = std::string(o.at("device").as_object().at("id").as_string());
  return u;
}

TestUser login(Client& c, const std::string& email, const std::string& auth_key) {
  auto r = c.post("/v1/auth/login", json::object{{"email", email},
                                                 {"authKey", auth_key},
                                                 {"deviceName", "Firefox on Linux"},
                                                 {"platform", "web"}});
  if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  auto o = r.json().as_object();
  if (o.contains("mfaToken")) throw std::runtime_error("login asked for a second factor");
  // Login replies carry no device id here, so `deviceId` is left empty.
  TestUser u{email, auth_key, std::string(o.at("accessToken").as_string()),
             std::string(o.at("refreshToken").as_string()), ""};
  return u;
}

std::string totp_now(const std::string& base32_secret, int offset_steps) {
  auto secret = qx::totp::base32_decode(base32_secret);
  // The code is computed for the current step plus `offset_steps`; -1 gives the previous window's
  // code.
  return qx::totp::code_at(*secret, qx::totp::step_of(qx::now_ms()) + offset_steps);
}

}  // namespace qxtest
