#pragma once
// Which address a request comes from. Behind a load balancer or reverse proxy every connection
// comes from the proxy, so the per-client-address limits would put all users in one bucket; the
// proxy says who its client was in a forwarding header. That header is believed only from
// proxies the operator named, because anyone else can write whatever address they like into it.
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace qx::http {

// One address or network (ADDR or ADDR/BITS), IPv4 or IPv6.
struct Network {
  boost::asio::ip::address base;
  unsigned prefix = 0;

  // nullopt when `spec` is not an address or network; host bits beyond the prefix are ignored.
  static std::optional<Network> parse(std::string_view spec);
  bool contains(const boost::asio::ip::address& a) const;
};

// The header a trusted proxy reports its client in. Only one is read: a proxy that maintains
// one of them passes the other through untouched, so reading both would let a client supply the
// one that is not checked.
enum class ForwardedHeader { x_forwarded_for, forwarded };

struct ClientAddressPolicy {
  std::vector<Network> trusted_proxies;  // empty: the connection's address is the client's
  ForwardedHeader header = ForwardedHeader::x_forwarded_for;

  // The client address of a request that arrived over a connection from `peer`: the peer itself
  // unless it is a trusted proxy; then, walking the forwarding header from the right (each proxy
  // appends the address it was connected from), the first address that is not a trusted proxy.
  // A hop that is not a readable address ends the walk at the last trusted hop, so a malformed
  // entry never lets a client choose its bucket. IPv4-mapped IPv6 addresses read as IPv4.
  std::string resolve(const std::string& peer, const BeastRequest& req) const;
};

// The key that per-address limits count under: the address itself for IPv4, its /64 network for
// IPv6, since one subscriber is usually given a whole /64 and could otherwise take a fresh
// address for every request.
std::string address_bucket(const std::string& address);

}  // namespace qx::http
