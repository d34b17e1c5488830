#include "api/send_purger.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "util/log.hpp"
#include "util/time.hpp"

namespace qx::api {

namespace {

// Spent or expired sends answer 410 for this long (the row stays, without its ciphertext), then
// disappear entirely and answer 404 like an id that never existed.
constexpr std::int64_t kKeepGoneMs = 7LL * 24 * 3600 * 1000;

}  // namespace

std::optional<std::int64_t> purge_expired_sends(store::Tx& tx) {
  std::int64_t now = now_ms();
  tx.exec("UPDATE sends SET blob = NULL WHERE expires_at <= ? AND blob IS NOT NULL", {now});
  tx.exec("DELETE FROM sends WHERE expires_at <= ?", {now - kKeepGoneMs});
  auto next = tx.query_one("SELECT MIN(expires_at) FROM sends WHERE blob IS NOT NULL");
  if (!next || next->is_null(0)) return std::nullopt;
  return next->i64(0);
}

SendPurger::SendPurger(store::Store& store)
    : store_(store), first_wait_(purge_now()), thread_([this](std::stop_token stop) { run(stop); }) {}

SendPurger::~SendPurger() {
  thread_.request_stop();
  cv_.notify_all();
}

void SendPurger::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

std::chrono::milliseconds SendPurger::purge_now() {
  auto next = store_.write([](store::Tx& tx) { return purge_expired_sends(tx); });
  if (!next) return kLongestWait;
  // One millisecond past the expiry: a send whose expiry is "now" has already expired.
  return std::clamp(std::chrono::milliseconds(*next - now_ms() + 1), std::chrono::milliseconds(0),
                    kLongestWait);
}

void SendPurger::run(std::stop_token stop) {
  auto wait = first_wait_;
  while (true) {
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, stop, wait, [this] { return woken_; });
      woken_ = false;
    }
    if (stop.stop_requested()) return;
    try {
      wait = purge_now();
    } catch (const std::exception& e) {
      // The store may be unreachable for a while (PostgreSQL restarting); look again later.
      log_line("warn", std::string("send purge failed: ") + e.what());
      wait = kLongestWait;
    }
  }
}

}  // namespace qx::api
