// Whose address a request counts under: the connection's, or behind a trusted proxy the one the
// proxy reports. A client must never be able to pick its own bucket.
#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace qxtest;
using qx::http::ClientAddressPolicy;
using qx::http::ForwardedHeader;
using qx::http::Network;

namespace {

// Each entry must be a valid address or network, because the parse result is dereferenced without
// a check; with no entries the policy trusts no proxy.
ClientAddressPolicy policy(std::vector<std::string> trusted,
                           ForwardedHeader header = ForwardedHeader::x_forwarded_for) {
  ClientAddressPolicy p;
  for (const auto& t : trusted) p.trusted_proxies.push_back(*Network::parse(t));
  p.header = header;
  return p;
}

// One sign-up; `headers` as a proxy (or a client pretending to be one) would send them.
int sign_up(Client& c, const Headers& headers = {}) {
  Headers h = headers;
  // Content-Type goes after the caller's headers, so any forwarding headers keep the order the
  // caller gave them.
  h.emplace_back("Content-Type", "application/json");
  // A new email and auth key on every call, so repeated sign-ups are never the same registration.
  auto body = registration_body(unique_email("addr"), random_auth_key());
  // Only the status is returned; a refusal shows as 429.
  return c.request("POST", "/v1/auth/register", json::serialize(body), h).status;
}

Headers xff(const std::string& v) { return {{"X-Forwarded-For", v}}; }

// The sign-up limit is 20 per address and hour; the 21st is refused.
constexpr int kSignUps = 20;

}  // namespace

TEST(ClientAddress, ResolvesTheRightMostHopThatIsNotATrustedProxy) {
  const auto fwd = ForwardedHeader::forwarded;
  // `peer` is the connection's own address and `client` is the address resolve is expected to
  // return; `what` names the case in a failure message.
  struct Case {
    const char* what;
    ClientAddressPolicy policy;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string client;
  };
  const Case cases[] = {
      {"no trusted proxy: headers ignored",
       policy({}),
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}, {"Forwarded", "for=203.0.113.9"}},
       "127.0.0.1"},
      {"peer not among the trusted",
       policy({"10.0.0.0/8"}),
       "11.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "11.0.0.1"},
      {"trusted proxy, one hop",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9"},
      {"trusted proxy, no header", policy({"127.0.0.1"}), "127.0.0.1", {}, "127.0.0.1"},
      {"hops a client wrote before the proxy's are ignored",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1, 192.0.2.77,203.0.113.9"}},
       "203.0.113.9"},
      {"a chain of trusted proxies",
       policy({"127.0.0.1", "10.0.0.0/8"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1, 203.0.113.9, 10.1.2.3, 10.9.9.9"}},
       "203.0.113.9"},
      {"every hop trusted: the first",
       policy({"127.0.0.1", "10.0.0.0/8"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}},
       "10.0.0.1"},
      {"header lines read in order",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9"},
      {"unreadable hop beyond the client",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "not-an-address, 203.0.113.9"}},
       "203.0.113.9"},
      {"unreadable nearest hop: the proxy itself",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9, not-an-address"}},
       "127.0.0.1"},
      {"empty hop: the proxy itself",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9,"}},
       "127.0.0.1"},
      {"IPv4 with a port",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9:4711"}},
       "203.0.113.9"},
      {"IPv6, bracketed with a port",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "[2001:db8::7]:443"}},
       "2001:db8::7"},
      {"IPv6 bare",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"X-Forwarded-For", "2001:db8::7"}},
       "2001:db8::7"},
      {"IPv4-mapped peer matches an IPv4 proxy",
       policy({"127.0.0.1"}),
       "::ffff:127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9"},
      {"IPv4-mapped client reads as IPv4", policy({}), "::ffff:192.0.2.5", {}, "192.0.2.5"},
      {"IPv6 proxy network",
       policy({"fd00::/8"}),
       "fd12::1",
       {{"X-Forwarded-For", "2001:db8::5"}},
       "2001:db8::5"},
      {"Forwarded: for of each element",
       policy({"127.0.0.1"}, fwd),
       "127.0.0.1",
       {{"Forwarded",
         "for=192.0.2.60;proto=https;by=203.0.113.43, For=\"[2001:db8:cafe::17]:4711\""}},
       "2001:db8:cafe::17"},
      {"Forwarded: an obfuscated or unknown hop stops at the proxy",
       policy({"127.0.0.1"}, fwd),
       "127.0.0.1",
       {{"Forwarded", "for=192.0.2.60, for=unknown"}},
       "127.0.0.1"},
      {"Forwarded: an element without for",
       policy({"127.0.0.1"}, fwd),
       "127.0.0.1",
       {{"Forwarded", "for=192.0.2.60, proto=https"}},
       "127.0.0.1"},
      {"Forwarded chosen: X-Forwarded-For ignored",
       policy({"127.0.0.1"}, fwd),
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "127.0.0.1"},
      {"X-Forwarded-For chosen: Forwarded ignored",
       policy({"127.0.0.1"}),
       "127.0.0.1",
       {{"Forwarded", "for=203.0.113.9"}},
       "127.0.0.1"},
  };
  // A new request for each case, so no header carries over from one case to the next.
  for (const auto& tc : cases) {
    qx::http::BeastRequest req;
    // Beast's insert keeps repeated names as separate lines, which the "header lines read in
    // order" case relies on.
    for (const auto& [k, v] : tc.headers) req.insert(k, v);
    EXPECT_EQ(tc.policy.resolve(tc.peer, req), tc.client) << tc.what;
  }
}

TEST(ClientAddress, NetworksAndBuckets) {
  // Each of these must be refused: a missing octet, prefixes beyond 32 or 128 bits, an empty or
  // non-numeric prefix, a second slash, a zone suffix, a hostname and the empty string.
  for (const char* bad : {"", "proxy", "10.0.0/8", "10.0.0.0/33", "10.0.0.1/", "10.0.0.1/x",
                          "10.0.0.1/8/8", "fd00::/129", "fe80::1%lo"})
    EXPECT_FALSE(Network::parse(bad)) << bad;
  auto net = Network::parse("192.168.16.0/20");
  ASSERT_TRUE(net);
  EXPECT_TRUE(net->contains(boost::asio::ip::make_address("192.168.31.255")));
  EXPECT_FALSE(net->contains(boost::asio::ip::make_address("192.168.32.0")));
  // An IPv4-mapped IPv6 address is judged as its IPv4 form, whether it lies outside the network or
  // inside it.
  EXPECT_FALSE(net->contains(boost::asio::ip::make_address("::ffff:192.168.32.0")));
  EXPECT_TRUE(net->contains(boost::asio::ip::make_address("::ffff:192.168.16.1")));
  EXPECT_FALSE(net->contains(boost::asio::ip::make_address("2001:db8::1")));

  // One IPv6 subscriber usually holds a whole /64: it is one bucket.
  EXPECT_EQ(qx::http::address_bucket("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  // The last four groups are dropped, so ::ffff falls in the same /64 as the address above. An
  // IPv4 address is kept whole.
  EXPECT_EQ(qx::http::address_bucket("2001:db8:1:2::ffff"), "2001:db8:1:2::/64");
  EXPECT_EQ(qx::http::address_bucket("192.0.2.1"), "192.0.2.1");
}

// No trusted proxy is set, so all 20 spoofed addresses count under the loopback peer and the 21st
// request is refused, whatever it claims.
TEST(ClientAddress, WithoutATrustedProxyForwardingHeadersCannotDodgeTheLimit) {
  ServerProcess srv;
  Client c(srv.port());
  for (int i = 0; i < kSignUps; ++i) {
    const std::string spoof = "198.51.100." + std::to_string(i + 1);
    // Odd rounds send X-Forwarded-For and even rounds send Forwarded, so both header kinds are
    // shown to be ignored.
    const Headers h = i % 2 ? xff(spoof) : Headers{{"Forwarded", "for=" + spoof}};
    ASSERT_EQ(sign_up(c, h), 200) << i;
  }
  EXPECT_EQ(sign_up(c, xff("203.0.113.200")), 429);
  EXPECT_EQ(sign_up(c, {{"Forwarded", "for=203.0.113.200"}}), 429);
  // Another machine is another bucket.
  Client other(srv.port(), next_client_address());
  // A client on another source address starts with an empty bucket even though loopback's bucket
  // is full.
  EXPECT_EQ(sign_up(other), 200);
}

TEST(ClientAddress, BehindATrustedProxyEachClientHasItsOwnBucket) {
  // The test client connects from loopback, so it counts as the trusted proxy and its
  // X-Forwarded-For is believed.
  ServerProcess srv({"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "10.0.0.0/8"});
  Client proxy(srv.port());
  for (int i = 0; i < kSignUps; ++i) ASSERT_EQ(sign_up(proxy, xff("198.51.100.7")), 200) << i;
  // Like sign_up, but it returns the whole response so the error body and Retry-After can be
  // checked.
  auto refused = [&](const Headers& h) {
    Headers with = h;
    with.emplace_back("Content-Type", "application/json");
    auto body = registration_body(unique_email("addr"), random_auth_key());
    return proxy.request("POST", "/v1/auth/register", json::serialize(body), with);
  };
  auto r = refused(xff("198.51.100.7"));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "rate_limited");
  EXPECT_FALSE(r.header("retry-after").empty());
  // Hops the client writes itself in front of the proxy's do not move it to another bucket,
  // nor does a second trusted proxy on the way.
  EXPECT_EQ(sign_up(proxy, xff("203.0.113.50, 198.51.100.7")), 429);
  EXPECT_EQ(sign_up(proxy, xff("203.0.113.50, 198.51.100.7, 10.0.0.3")), 429);
  // Other clients of the same proxy are not held back by it, nor is the proxy's own address.
  EXPECT_EQ(sign_up(proxy, xff("198.51.100.8")), 200);
  EXPECT_EQ(sign_up(proxy), 200);

  // An IPv6 client's bucket is its /64.
  for (int i = 0; i < kSignUps; ++i)
    ASSERT_EQ(sign_up(proxy, xff("2001:db8::" + std::to_string(i + 1))), 200) << i;
  // 2001:db8::1 to 2001:db8::14 all lie in 2001:db8::/64, so ::ffff is the 21st in that bucket;
  // 2001:db8:0:1::1 lies in the next /64.
  EXPECT_EQ(sign_up(proxy, xff("2001:db8::ffff")), 429);
  EXPECT_EQ(sign_up(proxy, xff("2001:db8:0:1::1")), 200);

  // The per-instance request throttles count under the same address (Send views: 60 a minute).
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(proxy.request("POST", "/v1/sends/nope/view", "{}", xff("192.0.2.1")).status, 404);
  EXPECT_EQ(proxy.request("POST", "/v1/sends/nope/view", "{}", xff("192.0.2.1")).status, 429);
  EXPECT_EQ(proxy.request("POST", "/v1/sends/nope/view", "{}", xff("192.0.2.2")).status, 404);
}

TEST(ClientAddress, TheForwardedHeaderWhenChosen) {
  ServerProcess srv({"--trusted-proxy", "127.0.0.0/8", "--trusted-proxy-header", "Forwarded"});
  Client proxy(srv.port());
  for (int i = 0; i < kSignUps; ++i)
    ASSERT_EQ(sign_up(proxy, {{"Forwarded", "for=\"[2001:db8:5::1]:1234\";proto=https"}}), 200)
        << i;
  EXPECT_EQ(sign_up(proxy, {{"Forwarded", "for=2001:db8:5::2"}}), 429);
  // X-Forwarded-For is not read then: those requests count as the proxy's own.
  EXPECT_EQ(sign_up(proxy, xff("2001:db8:6::1")), 200);
}

// Each setting must make the ServerProcess constructor throw std::runtime_error with a message
// containing `says`. A /0 network is refused because it would contain every peer.
TEST(ClientAddress, ProxySettingsThatCannotWorkStopTheStart) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--trusted-proxy", "0.0.0.0/0"}, "would trust every client"},
      {{"--trusted-proxy", "::/0"}, "would trust every client"},
      {{"--trusted-proxy", "10.0.0.0/33"}, "--trusted-proxy expects an address or a network"},
      {{"--trusted-proxy", "proxy.example.test"},
       "--trusted-proxy expects an address or a network"},
      {{"--trusted-proxy-header", "X-Real-IP"},
       "--trusted-proxy-header expects X-Forwarded-For or Forwarded"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.says);
    try {
      ServerProcess srv(tc.args);
      // Reached only when the server started; srv is stopped when the try block ends.
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      // A substring match, so the message may carry more detail around the expected text.
      EXPECT_NE(std::string(e.what()).find(tc.says), std::string::npos) << e.what();
    }
  }
}
