#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qx {
namespace store {
class Store;
}

// Fixed-window counters kept in memory: at most `limit` hits per `window` for one key. Keys are
// hashed identifiers (never raw secrets).
class RateLimiter {
 public:
  // Counts one hit; false when the key is over its limit (the hit is still counted).
  bool hit(const std::string& key, int limit, std::chrono::seconds window);
  // Whether the key is already over its limit, without counting.
  bool blocked(const std::string& key, int limit, std::chrono::seconds window);
  void reset(const std::string& key);
  // Keeps the counters in the store's rate_limits table instead of memory, so that several
  // instances on one database count together (a guesser cannot multiply its attempts by the
  // number of instances behind the load balancer).
  void share_through(store::Store* store) { store_ = store; }

 private:
  struct Entry {
    std::int64_t window_start_ms = 0;
    int count = 0;
  };
  void sweep(std::int64_t now);
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::int64_t last_sweep_ = 0;
  store::Store* store_ = nullptr;
};

}  // namespace qx
