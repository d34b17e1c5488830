// Answers that grow with the data leave while they are read from the store: the same bytes as an
// answer built whole, and a failure in the middle never reaches the client as a shorter answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.hpp"
#include "orgs_support.hpp"
#include "store/store.hpp"

using namespace qxtest;
using namespace orgtest;
namespace bhttp = boost::beast::http;

namespace {

// A connection that reads only when told to, with a small receive buffer: the service cannot park
// a large answer in the kernel, so what it has not yet sent is still being produced.
class SlowReader {
 public:
  explicit SlowReader(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 32 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
  }
  ~SlowReader() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      auto n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<std::size_t>(n);
    }
  }
  // Reads until the service closes, `limit` bytes have come, or `wait_ms` has passed.
  // Returns whether the connection was closed.
  bool read(std::string& into, int wait_ms, std::size_t limit = SIZE_MAX) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    char buf[16 * 1024];
    while (into.size() < limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      into.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  int fd_ = -1;
};

struct Parsed {
  bool complete = false;  // the message ended as HTTP says it must, not by the connection closing
  bool chunked = false;
  int status = 0;
  std::string body;
};

Parsed parse(const std::string& raw) {
  bhttp::response_parser<bhttp::string_body> p;
  p.eager(true);
  p.body_limit(256 * 1024 * 1024);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (used < raw.size() && !p.is_done()) {
    auto n = p.put(boost::asio::buffer(raw.data() + used, raw.size() - used), ec);
    if (ec == bhttp::error::need_more) break;
    if (ec) break;
    used += n;
    if (n == 0) break;
  }
  Parsed out;
  out.complete = p.is_done() && !ec;
  if (p.is_header_done()) {
    out.chunked = p.chunked();
    out.status = static_cast<int>(p.get().result_int());
    out.body = p.get().body();
  }
  return out;
}

std::string request_text(const std::string& method, const std::string& target,
                         const std::string& token, const std::string& body, const char* version) {
  std::string r = method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\n" +
                  "Authorization: Bearer " + token + "\r\nConnection: close\r\n";
  if (!body.empty() || method == "POST")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The whole exchange on a fresh connection, read to its end.
Parsed exchange(int port, const std::string& request) {
  SlowReader c(port);
  c.send(request);
  std::string raw;
  c.read(raw, 60000);
  return parse(raw);
}

// Ciphertext-sized filler, different per row so that a misplaced chunk shows.
std::string filler(std::size_t size, int seed) {
  std::string s;
  s.reserve(size);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1664525u + 1013904223u;
    s += alphabet[(x >> 10) & 63];
  }
  return s;
}

// Puts `count` items straight into a vault, as a long-used account has them: revisions from
// `first_revision` up, every third one without a category, every fifth one in the trash.
void add_items(const ServerProcess& server, const std::string& vault, int count,
               std::int64_t first_revision, std::size_t content_size, const std::string& prefix) {
  auto store = server.open_store();
  store->write([&](qx::store::Tx& tx) {
    for (int i = 0; i < count; ++i) {
      std::int64_t rev = first_revision + i;
      qx::store::Value category = i % 3 == 0 ? qx::store::Value() : qx::store::Value("login");
      qx::store::Value deleted = i % 5 == 0 ? qx::store::Value(std::int64_t{1700000000000} + i)
                                            : qx::store::Value();
      tx.exec("INSERT INTO items (id, vault_id, category, content_ct, version, revision, "
              "created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {prefix + std::to_string(i), vault, category,
               filler(content_size, i) + "\"\\\u00e9", std::int64_t{1 + i % 4}, rev,
               std::int64_t{1690000000000} + i, std::int64_t{1695000000000} + i, deleted});
    }
  });
}

std::string personal_vault(Client& c, const TestUser& u) {
  auto r = c.post("/v1/vaults", json::object{{"nameCt", "n"}, {"keyWrapped", "k"}, {"position", 0}},
                  u.accessToken);
  if (r.status != 200) throw std::runtime_error("vault: " + r.body);
  return str(r.json(), "id");
}

bool on_postgres() { return test_database_url().has_value(); }

}  // namespace

// The streamed answer is the answer an HTTP/1.0 client gets built whole, byte for byte: a
// personal account, one in organisations with cursors, and a delta. Both span many chunks.
TEST(Stream, StreamedAnswersMatchWholeAnswers) {
  ServerProcess server;
  Client c(server.port());
  auto owner = register_user(c, "streamer");
  auto vault = personal_vault(c, owner);
  auto gone = personal_vault(c, owner);
  ASSERT_EQ(c.del("/v1/vaults/" + gone, owner.accessToken).status, 200);
  add_items(server, vault, 400, 10, 1400, "p-");

  auto member = register_user(c, "orgmember");
  auto org = create_org(c, owner);
  join(c, org, owner, member);
  auto shared = create_vault(c, org, owner);
  auto member_id = user_id_in(c, org, owner, member.email);
  ASSERT_EQ(grant(c, shared, owner, json::object{{"userId", member_id}, {"permission", "read"}})
                .status / 100,
            2);
  auto delivered = c.post("/v1/orgs/" + org + "/key-deliveries",
                          json::object{{"deliveries", json::array{json::object{
                                                          {"vaultId", shared},
                                                          {"userId", member_id},
                                                          {"keySealed", fake_sealed_key()}}}}},
                          owner.accessToken);
  ASSERT_EQ(delivered.status, 200) << delivered.body;
  add_items(server, shared, 300, 5, 1200, "o-");
  auto entry = org_entry(sync(c, owner), org);
  ASSERT_TRUE(entry);
  auto org_rev = entry->at("revision").as_int64();

  struct Case {
    const char* name;
    const TestUser* who;
    std::string method, target, body;
    std::size_t at_least;  // bytes the answer must reach for the case to mean anything
  };
  const Case cases[] = {
      {"personal full", &owner, "POST", "/v1/sync", R"({"since":0})", 500000},
      {"personal delta", &owner, "POST", "/v1/sync", R"({"since":200})", 200000},
      {"get delta", &owner, "GET", "/v1/sync?since=100", "", 300000},
      {"org with cursor", &owner, "POST", "/v1/sync",
       R"({"since":0,"orgCursors":{")" + org + R"(":)" + std::to_string(org_rev) + "}}", 500000},
      {"org member", &member, "POST", "/v1/sync", R"({"since":0,"orgCursors":{}})", 300000},
      {"item list", &owner, "GET", "/v1/items?includeDeleted=true", "", 500000},
      {"one vault's items", &owner, "GET", "/v1/items?vaultId=" + vault, "", 400000},
  };
  for (const auto& k : cases) {
    auto streamed = exchange(server.port(), request_text(k.method, k.target, k.who->accessToken,
                                                          k.body, "HTTP/1.1"));
    auto whole = exchange(server.port(), request_text(k.method, k.target, k.who->accessToken,
                                                       k.body, "HTTP/1.0"));
    ASSERT_EQ(streamed.status, 200) << k.name << ": " << streamed.body.substr(0, 300);
    ASSERT_EQ(whole.status, 200) << k.name;
    EXPECT_TRUE(streamed.complete && whole.complete) << k.name;
    EXPECT_TRUE(streamed.chunked) << k.name;
    EXPECT_FALSE(whole.chunked) << k.name;
    EXPECT_GE(streamed.body.size(), k.at_least) << k.name;
    EXPECT_TRUE(streamed.body == whole.body) << k.name << ": " << streamed.body.size() << " vs "
                                             << whole.body.size() << " bytes";
    // And through the ordinary client, which is what the suites use everywhere else.
    auto again = k.method == "GET"
                     ? c.get(k.target, k.who->accessToken)
                     : c.request("POST", k.target, k.body,
                                 {{"Authorization", "Bearer " + k.who->accessToken},
                                  {"Content-Type", "application/json"}});
    EXPECT_TRUE(again.body == whole.body) << k.name;
  }

  // What does not fill a chunk goes out whole, with its length, as before.
  auto fresh = register_user(c, "small");
  auto small = exchange(server.port(), request_text("POST", "/v1/sync", fresh.accessToken,
                                                    R"({"since":0})", "HTTP/1.1"));
  EXPECT_EQ(small.status, 200);
  EXPECT_FALSE(small.chunked);
  EXPECT_TRUE(small.complete);
  // A refusal that comes from the store is still an error answer of its own.
  auto refused = exchange(server.port(), request_text("GET", "/v1/items?vaultId=" + vault,
                                                      fresh.accessToken, "", "HTTP/1.1"));
  EXPECT_EQ(refused.status / 100, 4);
  EXPECT_FALSE(refused.chunked);
}

// The store failing in the middle of a long answer ends the connection: the client never gets a
// message that completes, nor text that parses as an answer.
TEST(Stream, StoreFailureInTheMiddleEndsTheConnection) {
  ServerProcess server;
  Client c(server.port());
  auto u = register_user(c, "failing");
  auto vault = personal_vault(c, u);
  add_items(server, vault, 12000, 10, 2000, "f-");

  SlowReader reader(server.port());
  reader.send(request_text("POST", "/v1/sync", u.accessToken, R"({"since":0})", "HTTP/1.1"));
  std::string raw;
  reader.read(raw, 10000, 256 * 1024);  // the answer has begun; then the reader pauses
  ASSERT_GE(raw.size(), 256u * 1024);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  if (on_postgres()) {
    // Every connection the service holds to the database goes.
    auto store = server.open_store();
    store->read([](qx::store::Tx& tx) {
      return tx.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                      "current_database() AND pid <> pg_backend_pid()");
    });
  } else {
    // The database file loses what the answer has not read yet.
    namespace fs = std::filesystem;
    for (const char* name : {"quillox.db", "quillox.db-wal"}) {
      fs::path p = fs::path(server.data_dir()) / name;
      if (fs::exists(p)) fs::resize_file(p, 0);
    }
  }

  bool closed = reader.read(raw, 60000);
  EXPECT_TRUE(closed);
  auto got = parse(raw);
  EXPECT_EQ(got.status, 200);
  EXPECT_TRUE(got.chunked);
  EXPECT_FALSE(got.complete) << "a cut answer must not end like a whole one";
  boost::system::error_code ec;
  boost::json::parse(got.body, ec);
  EXPECT_TRUE(ec) << "the part that came must not parse";
  EXPECT_LT(got.body.size(), 12000u * 2000);

  // The service itself goes on (on PostgreSQL with new connections to the database).
  if (on_postgres()) {
    HttpResponse r;
    for (int i = 0; i < 20; ++i) {
      r = c.post("/v1/sync", json::object{{"since", 0}}, u.accessToken);
      if (r.status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.json().is_object());
  } else {
    EXPECT_NE(c.get("/v1/health").status, 0);
  }
}

// A client that stops reading holds its own answer back, nobody else's; one that goes in the
// middle lets its read transaction go at once.
TEST(Stream, StalledOrVanishedReadersDoNotHoldOthersUp) {
  ServerProcess server;
  Client c(server.port());
  auto u = register_user(c, "stalled");
  auto vault = personal_vault(c, u);
  add_items(server, vault, 6000, 10, 2000, "s-");

  std::vector<std::unique_ptr<SlowReader>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<SlowReader>(server.port()));
    stalled.back()->send(request_text("POST", "/v1/sync", u.accessToken, R"({"since":0})", "HTTP/1.1"));
    std::string head;
    stalled.back()->read(head, 10000, 1);
  }
  // Others are answered in full meanwhile, small and large.
  auto other = register_user(c, "other");
  for (int i = 0; i < 3; ++i) {
    auto r = c.post("/v1/sync", json::object{{"since", 0}}, other.accessToken);
    EXPECT_EQ(r.status, 200);
  }
  auto big = c.post("/v1/sync", json::object{{"since", 0}}, u.accessToken);
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.json().at("items").as_array().size(), 6000u);

  for (auto& s : stalled) s->close();
  if (on_postgres()) {
    // No transaction of the service stays open for the readers that went.
    auto store = server.open_store();
    std::int64_t open = -1;
    for (int i = 0; i < 50 && open != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      open = store->read([](qx::store::Tx& tx) {
        return tx.query_one("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                            "current_database() AND pid <> pg_backend_pid() AND state <> 'idle'")
            ->i64(0);
      });
    }
    EXPECT_EQ(open, 0);
  }
  // The service is still whole.
  EXPECT_EQ(c.post("/v1/sync", json::object{{"since", 0}}, other.accessToken).status, 200);
}

// A reader that stays connected but stops reading is dropped once it has taken nothing for the
// write time-out (20 s): the answer it gets is cut short, and its read transaction is over.
TEST(Stream, ReaderThatStopsIsDroppedAfterTheTimeout) {
  ServerProcess server;
  Client c(server.port());
  auto u = register_user(c, "stopped");
  auto vault = personal_vault(c, u);
  add_items(server, vault, 8000, 10, 2000, "t-");

  SlowReader reader(server.port());
  reader.send(request_text("POST", "/v1/sync", u.accessToken, R"({"since":0})", "HTTP/1.1"));
  std::string raw;
  reader.read(raw, 10000, 1);
  std::this_thread::sleep_for(std::chrono::seconds(26));

  if (on_postgres()) {
    auto store = server.open_store();
    auto busy = store->read([](qx::store::Tx& tx) {
      return tx.query_one("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                          "current_database() AND pid <> pg_backend_pid() AND state <> 'idle'")
          ->i64(0);
    });
    EXPECT_EQ(busy, 0);
  }
  EXPECT_TRUE(reader.read(raw, 10000));
  auto got = parse(raw);
  EXPECT_EQ(got.status, 200);
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(c.post("/v1/sync", json::object{{"since", 0}}, u.accessToken).status, 200);
}
