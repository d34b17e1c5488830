#include "ratelimit.hpp"

#include "store/store.hpp"
#include "util/time.hpp"

namespace qx {

bool RateLimiter::hit(const std::string& key, int limit, std::chrono::seconds window) {
  std::int64_t now = now_ms();
  if (store_) {
    bool sweep_now = false;
    {
      std::lock_guard lock(mu_);
      if (now - last_sweep_ >= 60'000) sweep_now = true, last_sweep_ = now;
    }
    return store_->write([&](store::Tx& tx) {
      if (sweep_now) tx.exec("DELETE FROM rate_limits WHERE window_start < ?", {now - 3'600'000});
      auto row = tx.query_one("SELECT window_start, count FROM rate_limits WHERE key = ?", {key});
      std::int64_t count = 1;
      if (!row) {
        tx.exec("INSERT INTO rate_limits (key, window_start, count) VALUES (?, ?, 1)", {key, now});
      } else if (now - row->i64(0) >= window.count() * 1000) {
        tx.exec("UPDATE rate_limits SET window_start = ?, count = 1 WHERE key = ?", {now, key});
      } else {
        count = row->i64(1) + 1;
        tx.exec("UPDATE rate_limits SET count = ? WHERE key = ?", {count, key});
      }
      return count <= limit;
    });
  }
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
  if (store_) {
    return store_->read([&](store::Tx& tx) {
      auto row = tx.query_one("SELECT window_start, count FROM rate_limits WHERE key = ?", {key});
      return row && now - row->i64(0) < window.count() * 1000 && row->i64(1) >= limit;
    });
  }
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  if (now - it->second.window_start_ms >= window.count() * 1000) return false;
  return it->second.count >= limit;
}

void RateLimiter::reset(const std::string& key) {
  if (store_) {
    store_->write([&](store::Tx& tx) { tx.exec("DELETE FROM rate_limits WHERE key = ?", {key}); });
    return;
  }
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
