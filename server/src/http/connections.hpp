#pragma once
// Open connections, counted in total and per peer address, so that neither a crowd of idle
// clients nor one client holding many can use up the file descriptors the service needs to
// answer everyone else. Idle keep-alive connections give way first when room is needed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qx::http {

struct ConnectionLimits {
  std::size_t total = 0;        // connections open at once
  std::size_t per_address = 0;  // of those, from one peer address
};

// The process's open-file limit (soft RLIMIT_NOFILE).
std::size_t open_file_limit();
// Defaults for a process allowed `open_files` descriptors whose `workers` handler threads may
// each hold store files open: what is not kept back for the store, mail, pages and the process
// itself goes to connections, and one address may hold half of those.
ConnectionLimits default_connection_limits(std::size_t open_files, std::size_t workers);

class ConnectionTable {
  struct Address;

 public:
  // One open connection's place in the table, held until the connection closes.
  class Slot {
   public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    friend class ConnectionTable;
    Slot(ConnectionTable& table, Address& address, std::function<void()> evict)
        : table_(table), address_(&address), evict_(std::move(evict)) {}
    ConnectionTable& table_;
    Address* address_;             // null once evicted: the table no longer counts it
    std::function<void()> evict_;  // closes the connection; must not block
    bool idle_ = false;
    std::chrono::steady_clock::time_point idle_since_;
    std::list<Slot*>::iterator idle_pos_, address_idle_pos_;
  };

  // A refused connection being told so; refusals are few at a time, since each holds a
  // descriptor while its answer goes out.
  class Refusal {
   public:
    explicit Refusal(ConnectionTable& table) : table_(table) {}
    ~Refusal();
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;

   private:
    ConnectionTable& table_;
  };

  enum class Verdict { admitted, full, address_full };

  // How long an idle connection may wait for its next request, and how long once the table is
  // nearly full (three quarters of the total limit).
  static constexpr auto kIdleTimeout = std::chrono::seconds(60);
  static constexpr auto kIdleTimeoutWhenNearlyFull = std::chrono::seconds(5);
  static constexpr std::size_t kRefusalsAtOnce = 8;

  explicit ConnectionTable(ConnectionLimits limits);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  const ConnectionLimits& limits() const { return limits_; }

  // A slot for a new connection from `address`; when a limit is reached, the connection idle
  // the longest (from the same address, if it is that address's limit) is closed to make room.
  // Null when there is no idle connection to close; `verdict` says which limit stood in the way.
  // `evict` is how the table closes the new connection later, should it need the room.
  std::unique_ptr<Slot> admit(const std::string& address, std::function<void()> evict,
                              Verdict& verdict);
  // Null when enough refusals are under way already (the connection is then just closed).
  std::unique_ptr<Refusal> refuse();

  // The connection waits for its next request; it may be closed to make room meanwhile.
  void set_idle(Slot& slot);
  // Its next request has begun. False when it was chosen to make room first.
  bool set_busy(Slot& slot);
  std::chrono::seconds idle_timeout() const;

  // While the table is nearly full, closes connections idle for longer than the short timeout,
  // including those whose own timer, set before it filled up, still runs.
  void sweep();
  // Closes the connection idle the longest, if any: the process ran out of descriptors.
  bool evict_oldest();
  // Closes every idle connection (the service is stopping).
  void evict_all_idle();

 private:
  struct Address {
    std::string name;
    std::size_t open = 0;
    std::list<Slot*> idle;  // longest idle first
  };

  bool nearly_full() const { return open_ * 4 >= limits_.total * 3; }
  // Under mu_; the caller runs the returned callback once mu_ is released.
  std::function<void()> evict_locked(Slot& slot);
  void forget_locked(Slot& slot);

  const ConnectionLimits limits_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::size_t refusing_ = 0;
  std::list<Slot*> idle_;  // longest idle first
  std::unordered_map<std::string, Address> addresses_;
};

}  // namespace qx::http
