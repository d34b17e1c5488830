#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qx {
namespace http {
struct Request;
}
namespace store {
class Tx;
}

// Request throttles: fixed-window counters in this instance's memory, at most `limit` hits per
// `window` for one key. They protect the instance's own capacity (per client address), so each
// instance behind a load balancer keeping its own count is what is wanted. Keys are hashed
// identifiers, never raw secrets.
class RateLimiter {
 public:
  // Counts one hit; false when the key is over its limit (the hit is still counted).
  bool hit(const std::string& key, int limit, std::chrono::seconds window);

 private:
  struct Entry {
    std::int64_t window_start_ms = 0;
    int count = 0;
  };
  void sweep(std::int64_t now);
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::int64_t last_sweep_ = 0;
};

// Counts one hit of `key`; once it has exceeded `limit` hits in `window`, answers 429
// "rate_limited" with Retry-After instead of letting the request go on.
void rate_limit(RateLimiter& limiter, const std::string& key, int limit,
                std::chrono::seconds window);

// Guess counters: failed proofs of a secret (sign-in keys, two-factor codes) for one account;
// and, counted the same way, budgets for actions that send mail to addresses the caller chooses
// (sign-ups, invitations, Send notices), which must hold across every instance just as well.
// They live in the store's rate_limits table and are read and counted inside the caller's write
// transaction, so every instance on one database counts together (a guesser cannot multiply its
// attempts by the number of instances) and a check and its count cannot interleave with another
// request's. Counts survive restarts too.
class FailureCounter {
 public:
  FailureCounter(std::string key, int limit, std::chrono::seconds window)
      : key_(std::move(key)), limit_(limit), window_ms_(window.count() * 1000) {}

  // Whether the key has used up its attempts in the current window.
  bool blocked(store::Tx& tx) const;
  // Counts one failure.
  void count(store::Tx& tx) const;
  // Blocked, or counts one attempt in advance: for checks done outside the transaction, so
  // that concurrent attempts cannot all pass the check before any of them is counted. An
  // attempt that then succeeds gives its count back with `take_back`.
  bool reserve(store::Tx& tx) const;
  void take_back(store::Tx& tx) const;
  // Seconds until the current window ends (at least 1): what a refusal's Retry-After says.
  std::int64_t retry_after(store::Tx& tx) const;

  int limit() const { return limit_; }

 private:
  std::string key_;
  int limit_;
  std::int64_t window_ms_;
};

// Spends one use of a budget kept in the store (shared by every instance): 429 "rate_limited"
// with Retry-After once it is used up. Inside the request's write transaction a refusal rolls
// back whatever the request had written, and a use is only counted when the request commits.
void spend(store::Tx& tx, const FailureCounter& budget, const std::string& message);

// The key a per-client-address budget counts under: the address's bucket (see
// http::address_bucket), hashed so that the store keeps no client addresses.
std::string address_key(const std::string& purpose, const http::Request& req);

}  // namespace qx
