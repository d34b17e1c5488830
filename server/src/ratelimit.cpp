#include "ratelimit.hpp"

#include <algorithm>
#include <atomic>

#include "http/client_address.hpp"
#include "http/types.hpp"
#include "store/store.hpp"
#include "util/crypto.hpp"
#include "util/time.hpp"

namespace qx {

void rate_limit(RateLimiter& limiter, const std::string& key, int limit,
                std::chrono::seconds window) {
  if (!limiter.hit(key, limit, window)) {
    http::ApiError e(429, "rate_limited", "Too many attempts. Try again later.");
    e.headers.emplace_back("Retry-After", std::to_string(window.count()));
    throw e;
  }
}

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

void RateLimiter::sweep(std::int64_t now) {
  // Windows are at most an hour; anything older can go.
  if (now - last_sweep_ < 60'000) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.window_start_ms > 3'600'000 ? entries_.erase(it) : std::next(it);
}

namespace {

constexpr std::int64_t kLongestWindowMs = 3'600'000;
std::atomic<std::int64_t> last_store_sweep{0};

// Failures counted in the window that is current at `now`; 0 when the window has passed.
std::int64_t current(store::Tx& tx, const std::string& key, std::int64_t window_ms, std::int64_t now) {
  auto row = tx.query_one("SELECT window_start, count FROM rate_limits WHERE key = ?", {key});
  if (!row || now - row->i64(0) >= window_ms) return 0;
  return row->i64(1);
}

}  // namespace

bool FailureCounter::blocked(store::Tx& tx) const {
  return current(tx, key_, window_ms_, now_ms()) >= limit_;
}

void FailureCounter::count(store::Tx& tx) const {
  std::int64_t now = now_ms();
  // Rows of windows long past are dropped now and then by whichever instance comes first.
  std::int64_t last = last_store_sweep.load();
  if (now - last >= 60'000 && last_store_sweep.compare_exchange_strong(last, now))
    tx.exec("DELETE FROM rate_limits WHERE window_start < ?", {now - kLongestWindowMs});
  // Writes are serialised (one writer in SQLite, the write lock in PostgreSQL), so reading and
  // then writing the row cannot lose a concurrent count.
  auto row = tx.query_one("SELECT window_start FROM rate_limits WHERE key = ?", {key_});
  if (!row) {
    tx.exec("INSERT INTO rate_limits (key, window_start, count) VALUES (?, ?, 1)", {key_, now});
  } else if (now - row->i64(0) >= window_ms_) {
    tx.exec("UPDATE rate_limits SET window_start = ?, count = 1 WHERE key = ?", {now, key_});
  } else {
    tx.exec("UPDATE rate_limits SET count = count + 1 WHERE key = ?", {key_});
  }
}

bool FailureCounter::reserve(store::Tx& tx) const {
  if (blocked(tx)) return false;
  count(tx);
  return true;
}

void FailureCounter::take_back(store::Tx& tx) const {
  tx.exec("UPDATE rate_limits SET count = count - 1 WHERE key = ? AND count > 0 AND window_start > ?",
          {key_, now_ms() - window_ms_});
}

std::int64_t FailureCounter::retry_after(store::Tx& tx) const {
  std::int64_t now = now_ms();
  auto row = tx.query_one("SELECT window_start FROM rate_limits WHERE key = ?", {key_});
  std::int64_t left_ms = row ? row->i64(0) + window_ms_ - now : 0;
  return std::max<std::int64_t>(1, (left_ms + 999) / 1000);
}

void spend(store::Tx& tx, const FailureCounter& budget, const std::string& message) {
  if (!budget.blocked(tx)) {
    budget.count(tx);
    return;
  }
  http::ApiError e(429, "rate_limited", message);
  e.headers.emplace_back("Retry-After", std::to_string(budget.retry_after(tx)));
  throw e;
}

std::string address_key(const std::string& purpose, const http::Request& req) {
  return purpose + ":addr:" + token_hash(http::address_bucket(req.remote_ip));
}

}  // namespace qx
