// Connections under pressure: a crowd of idle clients, a process out of file descriptors, one
// address holding many connections. The service keeps answering others, refuses clearly (503)
// what it has no room for, and does not burn CPU meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.hpp"

using namespace qxtest;

namespace {

// User plus system CPU time the process has used, in seconds.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  // After the command name: state is field 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Limits {
  std::size_t total = 0, per_address = 0;
};

// The limits the service announced at start.
Limits announced(const ServerProcess& srv) {
  static const std::regex re("accepting up to ([0-9]+) connections, ([0-9]+) from one address");
  std::smatch m;
  std::string out = srv.output();
  if (!std::regex_search(out, m, re)) return {};
  return {std::stoul(m[1]), std::stoul(m[2])};
}

// One request on a connection of its own from `from`; the raw answer ("" when none came).
std::string request_from(int port, const std::string& from, int wait_ms = 10000) {
  RawConnection conn(port, from);
  conn.send("GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  return conn.read_until_closed(wait_ms);
}

int status_of(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::vector<std::unique_ptr<RawConnection>> open_idle(int port, int n, const std::string& from) {
  std::vector<std::unique_ptr<RawConnection>> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_unique<RawConnection>(port, from));
  return out;
}

std::size_t still_open(std::vector<std::unique_ptr<RawConnection>>& conns) {
  std::size_t n = 0;
  for (auto& c : conns) n += c->closed_within(0) ? 0 : 1;
  return n;
}

}  // namespace

// More idle connections than the process has descriptors for. With the limits derived from the
// open-file limit, the crowd's address keeps no more than its share (its longest-idle
// connections make room for its newer ones), the descriptors never run out, the process stays
// quiet, and other clients are served.
TEST(Connections, AnIdleCrowdUnderALowFileLimitLeavesRoomForOthers) {
  ServerProcess srv({}, "", 64);
  auto limits = announced(srv);
  ASSERT_GT(limits.total, 0u) << srv.output();
  EXPECT_LT(limits.total, 64u);
  EXPECT_LT(limits.per_address, limits.total);
  Client warm(srv.port());
  ASSERT_EQ(warm.get("/v1/health").status, 200);

  double cpu_before = cpu_seconds(srv.pid());
  auto crowd = open_idle(srv.port(), 70, "127.0.0.1");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LT(cpu_seconds(srv.pid()) - cpu_before, 0.5) << "the accept loop spins";

  EXPECT_LE(still_open(crowd), limits.per_address);
  EXPECT_EQ(srv.output().find("out of file descriptors"), std::string::npos) << srv.output();
  EXPECT_EQ(status_of(request_from(srv.port(), "127.0.0.2")), 200);
  EXPECT_EQ(status_of(request_from(srv.port(), "127.0.0.1")), 200);
  EXPECT_EQ(warm.get("/v1/account").status, 401);
}

// Limits set above what the descriptors allow: accepting fails for want of descriptors. The
// service pauses instead of retrying at once, closes its longest-idle connection each time, and
// so serves a new client once idle ones are dropped.
TEST(Connections, RunningOutOfDescriptorsPausesAndDropsIdleConnections) {
  ServerProcess srv({"--max-connections", "500", "--max-connections-per-address", "500"}, "", 64);
  EXPECT_NE(srv.output().find("at most"), std::string::npos) << "a warning about the limit";
  Client warm(srv.port());
  ASSERT_EQ(warm.get("/v1/health").status, 200);

  double cpu_before = cpu_seconds(srv.pid());
  auto crowd = open_idle(srv.port(), 70, "127.0.0.1");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LT(cpu_seconds(srv.pid()) - cpu_before, 0.5) << "the accept loop spins";
  EXPECT_NE(srv.output().find("out of file descriptors"), std::string::npos);

  auto answer = request_from(srv.port(), "127.0.0.2", 20000);
  EXPECT_TRUE(status_of(answer) == 200 || status_of(answer) == 503) << answer;
  EXPECT_LT(cpu_seconds(srv.pid()) - cpu_before, 1.0);
  answer = request_from(srv.port(), "127.0.0.1", 20000);
  EXPECT_TRUE(status_of(answer) == 200 || status_of(answer) == 503) << answer;
}

// Connections busy with a request are never closed to make room: past the limits, a new
// connection is told 503 and closed, from the crowding address first, then from anyone.
// An idle one does make room.
TEST(Connections, PerAddressAndTotalLimitsHold) {
  ServerProcess srv({"--max-connections", "6", "--max-connections-per-address", "3"});
  const std::string body = R"({"email":"someone@example.test"})";
  auto begun = [&](const std::string& from) {
    auto c = std::make_unique<RawConnection>(srv.port(), from);
    // The header is in, the body still to come.
    c->send("POST /v1/auth/prelogin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    return c;
  };
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(begun("127.0.0.1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto crowded = request_from(srv.port(), "127.0.0.1");
  EXPECT_EQ(status_of(crowded), 503) << crowded;
  EXPECT_NE(crowded.find("Too many connections from this address"), std::string::npos) << crowded;
  EXPECT_EQ(status_of(request_from(srv.port(), "127.0.0.2")), 200);

  for (int i = 0; i < 3; ++i) busy.push_back(begun("127.0.0.2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto full = request_from(srv.port(), "127.0.0.3");
  EXPECT_EQ(status_of(full), 503) << full << srv.output();
  EXPECT_NE(full.find("\"error\":\"unavailable\""), std::string::npos) << full;
  EXPECT_NE(full.find("Retry-After: 1"), std::string::npos) << full;

  // One busy connection gets its answer and, kept alive, waits idle: a newcomer takes its place.
  busy[0]->send(body);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(status_of(request_from(srv.port(), "127.0.0.3")), 200);
  auto rest = busy[0]->read_until_closed(5000);
  EXPECT_EQ(status_of(rest), 200) << rest;
  EXPECT_TRUE(busy[0]->closed_within(0));
  for (std::size_t i = 1; i < busy.size(); ++i) EXPECT_FALSE(busy[i]->closed_within(0)) << i;
}

// Idle keep-alive connections normally wait a minute for their next request; once the service
// is nearly full, those idle for more than a few seconds are closed. One that has sent part of
// a header is no less idle.
TEST(Connections, IdleConnectionsCloseSoonerNearTheLimit) {
  ServerProcess srv({"--max-connections", "8", "--max-connections-per-address", "8"});
  auto early = open_idle(srv.port(), 2, "127.0.0.1");
  early[1]->send("GET /v1/health HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(still_open(early), 2u) << "closed while the service had room";

  auto late = open_idle(srv.port(), 4, "127.0.0.1");  // six of eight: nearly full
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(still_open(early), 0u) << "idle for over five seconds near the limit";
  EXPECT_EQ(still_open(late), 4u);
  EXPECT_EQ(status_of(request_from(srv.port(), "127.0.0.1")), 200);
}
