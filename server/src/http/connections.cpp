#include "http/connections.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace qx::http {

using Clock = std::chrono::steady_clock;

std::size_t open_file_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(rl.rlim_cur);
}

ConnectionLimits default_connection_limits(std::size_t open_files, std::size_t workers) {
  // Kept back: two files per SQLite reader (the database and its log; PostgreSQL needs one
  // socket per connection, and has fewer connections than there are workers), mail deliveries,
  // pages being read, refusals, and the process's own (standard streams, event queue,
  // listener, signals). On a tiny limit half of it still goes to connections.
  constexpr std::size_t kFixedReserve = 64;
  std::size_t reserve = std::min(open_files / 2, kFixedReserve + 2 * workers);
  ConnectionLimits l;
  l.total = std::max<std::size_t>(1, open_files - reserve);
  l.per_address = std::max<std::size_t>(1, l.total / 2);
  return l;
}

ConnectionTable::ConnectionTable(ConnectionLimits limits) : limits_(limits) {}

ConnectionTable::Slot::~Slot() {
  std::lock_guard lock(table_.mu_);
  if (address_) table_.forget_locked(*this);
}

ConnectionTable::Refusal::~Refusal() {
  std::lock_guard lock(table_.mu_);
  --table_.refusing_;
}

void ConnectionTable::forget_locked(Slot& slot) {
  Address& a = *slot.address_;
  if (slot.idle_) {
    idle_.erase(slot.idle_pos_);
    a.idle.erase(slot.address_idle_pos_);
    slot.idle_ = false;
  }
  --open_;
  slot.address_ = nullptr;
  if (--a.open == 0) {
    std::string name = std::move(a.name);  // the key must outlive the element it erases
    addresses_.erase(name);
  }
}

std::function<void()> ConnectionTable::evict_locked(Slot& slot) {
  forget_locked(slot);
  return slot.evict_;
}

std::unique_ptr<ConnectionTable::Slot> ConnectionTable::admit(const std::string& address,
                                                              std::function<void()> evict,
                                                              Verdict& verdict) {
  std::function<void()> close_victim;
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    auto [it, created] = addresses_.try_emplace(address);
    Address& a = it->second;
    if (created) a.name = address;
    // Only one of the two can need room: an address at its own limit gives up one of its own,
    // which leaves the total where it was.
    Slot* victim = nullptr;
    if (a.open >= limits_.per_address) {
      if (a.idle.empty()) {
        verdict = Verdict::address_full;
        return nullptr;
      }
      victim = a.idle.front();
    } else if (open_ >= limits_.total) {
      if (idle_.empty()) {
        verdict = Verdict::full;
        if (a.open == 0) addresses_.erase(it);
        return nullptr;
      }
      victim = idle_.front();
    }
    slot.reset(new Slot(*this, a, std::move(evict)));
    ++a.open;
    ++open_;
    if (victim) close_victim = evict_locked(*victim);
  }
  verdict = Verdict::admitted;
  if (close_victim) close_victim();
  return slot;
}

std::unique_ptr<ConnectionTable::Refusal> ConnectionTable::refuse() {
  std::lock_guard lock(mu_);
  if (refusing_ >= kRefusalsAtOnce) return nullptr;
  ++refusing_;
  return std::make_unique<Refusal>(*this);
}

void ConnectionTable::set_idle(Slot& slot) {
  std::lock_guard lock(mu_);
  if (!slot.address_ || slot.idle_) return;
  slot.idle_ = true;
  slot.idle_since_ = Clock::now();
  slot.idle_pos_ = idle_.insert(idle_.end(), &slot);
  slot.address_idle_pos_ = slot.address_->idle.insert(slot.address_->idle.end(), &slot);
}

bool ConnectionTable::set_busy(Slot& slot) {
  std::lock_guard lock(mu_);
  if (!slot.address_) return false;
  if (slot.idle_) {
    idle_.erase(slot.idle_pos_);
    slot.address_->idle.erase(slot.address_idle_pos_);
    slot.idle_ = false;
  }
  return true;
}

std::chrono::seconds ConnectionTable::idle_timeout() const {
  std::lock_guard lock(mu_);
  return nearly_full() ? kIdleTimeoutWhenNearlyFull : kIdleTimeout;
}

void ConnectionTable::sweep() {
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    if (!nearly_full()) return;
    auto cutoff = Clock::now() - kIdleTimeoutWhenNearlyFull;
    while (!idle_.empty() && idle_.front()->idle_since_ <= cutoff)
      closers.push_back(evict_locked(*idle_.front()));
  }
  for (auto& c : closers) c();
}

bool ConnectionTable::evict_oldest() {
  std::function<void()> closer;
  {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return false;
    closer = evict_locked(*idle_.front());
  }
  closer();
  return true;
}

void ConnectionTable::evict_all_idle() {
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    while (!idle_.empty()) closers.push_back(evict_locked(*idle_.front()));
  }
  for (auto& c : closers) c();
}

}  // namespace qx::http
