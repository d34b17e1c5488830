#include "ratelimit.hpp"

#include "util/time.hpp"

namespace qx {

bool RateLimiter::hit(const std::string& key, int limit, std::chrono::seconds window) {
  std::int64_t now = now_ms();
  std::lock_guard lock(mu_);
  sweep(now);
  auto& e = entries_[key];
  if (now - e.window_start_ms >= window.count() * 1000) {
    e.window_start_ms = now;
    e.count = 0;
  }
  e.count++;
  return e.count <= limit;
}

bool RateLimiter::blocked(const std::string& key, int limit, std::chrono::seconds window) {
  std::int64_t now = now_ms();
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  if (now - it->second.window_start_ms >= window.count() * 1000) return false;
  return it->second.count >= limit;
}

void RateLimiter::reset(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

void RateLimiter::sweep(std::int64_t now) {
  // Windows are at most an hour; anything older can go.
  if (now - last_sweep_ < 60'000) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.window_start_ms > 3'600'000 ? entries_.erase(it) : std::next(it);
}

}  // namespace qx
