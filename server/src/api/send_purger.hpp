#pragma once
// Sends keep their ciphertext no longer than they may be read: it is erased the moment a send
// expires (and at the last view, by the view itself), not when someone next happens to ask.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "store/store.hpp"

namespace qx::api {

// Erases the ciphertext of every expired send and drops the rows of sends that have answered
// "gone" long enough; returns when the next send still holding its ciphertext expires (ms since
// the epoch), if there is one.
std::optional<std::int64_t> purge_expired_sends(store::Tx& tx);

// Watches for the next expiry on a thread of its own. Every instance on a shared database keeps
// watch, and each looks again at least every kLongestWait, so a send created through another
// instance (or one that stopped) is purged at most that late.
class SendPurger {
 public:
  static constexpr std::chrono::milliseconds kLongestWait{60'000};

  // Purges once before returning, so that what expired while the service was down is gone
  // before it answers anything.
  explicit SendPurger(store::Store& store);
  ~SendPurger();
  SendPurger(const SendPurger&) = delete;
  SendPurger& operator=(const SendPurger&) = delete;

  // A send was just created: its expiry may come before the one being waited for.
  void wake();

 private:
  void run(std::stop_token stop);
  std::chrono::milliseconds purge_now();

  store::Store& store_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool woken_ = false;
  std::chrono::milliseconds first_wait_;
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace qx::api
