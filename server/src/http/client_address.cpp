/*
 * Works out which client a request comes from, using the connection's peer address and, when that
 * peer is a configured trusted proxy, the one forwarding header the policy names. Helpers split
 * header values into hops, take the for= parameter of Forwarded elements, strip quotes, brackets
 * and ports, and parse each hop with IPv4-mapped IPv6 folded to IPv4. Network parses ADDR/BITS
 * specs and matches canonical addresses against them, resolve walks the hops from the right while
 * they stay trusted, and address_bucket turns the result into the key per-address limits count
 * under.
 */
#include "http/client_address.hpp"

#include <boost/system/error_code.hpp>

#include <cctype>
#include <charconv>

namespace qx::http {

namespace ip = boost::asio::ip;

namespace {

// "::ffff:192.0.2.1" is how a dual-stack socket shows an IPv4 client; it is that IPv4 client.
ip::address canonical(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<ip::address> parse_address(std::string_view s) {
  boost::system::error_code ec;
  auto a = ip::make_address(s, ec);
  if (ec) return std::nullopt;
  // Zone ids ("fe80::1%eth0") name an interface of the sender, not a client.
  if (a.is_v6() && a.to_v6().scope_id() != 0) return std::nullopt;
  return canonical(a);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One hop as proxies write it: "192.0.2.1", "192.0.2.1:4711", "2001:db8::1",
// "[2001:db8::1]" or "[2001:db8::1]:4711", possibly in double quotes (Forwarded).
std::optional<ip::address> parse_hop(std::string_view s) {
  s = trim(s);
  // Quotes are removed only when both ends carry one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    auto a = parse_address(s.substr(1, close - 1));
    if (!a || !a->is_v6()) return std::nullopt;
    return a;
  }
  auto colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    auto a = parse_address(s.substr(0, colon));  // IPv4 with a port
    if (!a || !a->is_v4()) return std::nullopt;
    return a;
  }
  return parse_address(s);
}

// Returns at least one piece: empty input yields one empty view, and adjacent separators yield
// empty pieces, which parse_hop rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The "for" parameter of one Forwarded element ("for=192.0.2.60;proto=https;by=..."); an
// element without one reads as an unknown hop.
std::string_view forwarded_for(std::string_view element) {
  // The first for= pair wins; its value may still be quoted or bracketed, which parse_hop handles.
  for (auto pair : split(element, ';')) {
    pair = trim(pair);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && iequals(trim(pair.substr(0, eq)), "for"))
      return pair.substr(eq + 1);
  }
  return {};
}

// The hops the header lists, left (the original client) to right (the nearest proxy). Several
// header lines count as one list in their order.
std::vector<std::string_view> hops_of(const BeastRequest& req, ForwardedHeader which) {
  std::vector<std::string_view> hops;
  std::string_view name = which == ForwardedHeader::forwarded ? "Forwarded" : "X-Forwarded-For";
  // Several header lines come in the order they were received, so their entries join one list.
  auto range = req.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    for (auto entry : split(value, ','))
      hops.push_back(which == ForwardedHeader::forwarded ? forwarded_for(entry) : entry);
  }
  return hops;
}

}  // namespace

std::optional<Network> Network::parse(std::string_view spec) {
  spec = trim(spec);
  auto slash = spec.find('/');
  // Without a slash, substr(0, npos) takes the whole spec.
  auto a = parse_address(spec.substr(0, slash));
  if (!a) return std::nullopt;
  unsigned max = a->is_v4() ? 32 : 128;
  // No prefix means one host: /32 for IPv4, /128 for IPv6.
  unsigned prefix = max;
  if (slash != std::string_view::npos) {
    std::string_view bits = spec.substr(slash + 1);
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || prefix > max)
      return std::nullopt;
  }
  return Network{*a, prefix};
}

bool Network::contains(const ip::address& raw) const {
  ip::address a = canonical(raw);
  if (a.is_v4() != base.is_v4()) return false;
  auto compare = [&](const auto& x, const auto& y) {
    // Prefix 20, for example: full = 2 bytes compared whole, rest = 4, so mask 0xf0 compares the
    // top half of the third byte.
    unsigned full = prefix / 8, rest = prefix % 8;
    for (unsigned i = 0; i < full; ++i)
      if (x[i] != y[i]) return false;
    // Stopping here when rest is 0 also keeps x[full] from being read at /32 or /128, where full
    // equals the byte count.
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (x[full] & mask) == (y[full] & mask);
  };
  if (a.is_v4()) return compare(a.to_v4().to_bytes(), base.to_v4().to_bytes());
  return compare(a.to_v6().to_bytes(), base.to_v6().to_bytes());
}

std::string ClientAddressPolicy::resolve(const std::string& peer, const BeastRequest& req) const {
  auto peer_address = parse_address(peer);
  // An unparseable peer is returned unchanged and never matched against proxies.
  if (!peer_address) return peer;
  auto trusted = [&](const ip::address& a) {
    for (const auto& n : trusted_proxies)
      if (n.contains(a)) return true;
    return false;
  };
  ip::address current = *peer_address;
  // An untrusted peer's forwarding header is ignored entirely.
  if (!trusted(current)) return current.to_string();
  auto hops = hops_of(req, header);
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto hop = parse_hop(*it);
    if (!hop) break;
    current = *hop;
    if (!trusted(current)) break;
  }
  return current.to_string();
}

std::string address_bucket(const std::string& address) {
  auto a = parse_address(address);
  // IPv4 comes back in canonical text; unparseable input is returned as is.
  if (!a || a->is_v4()) return a ? a->to_string() : address;
  auto bytes = a->to_v6().to_bytes();
  // Zeroing the low 64 bits puts 2001:db8::1 and 2001:db8::2 both under "2001:db8::/64".
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::make_address_v6(bytes).to_string() + "/64";
}

}  // namespace qx::http
