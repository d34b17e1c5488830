#include "store/store.hpp"

namespace qx::store {

std::int64_t Row::i64(std::size_t i) const {
  const auto& v = cols_.at(i);
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto s = std::get_if<std::string>(&v)) return std::stoll(*s);
  return 0;
}

const std::string& Row::text(std::size_t i) const {
  static const std::string empty;
  const auto& v = cols_.at(i);
  if (auto p = std::get_if<std::string>(&v)) return *p;
  return empty;
}

std::optional<std::string> Row::opt_text(std::size_t i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::optional<std::int64_t> Row::opt_i64(std::size_t i) const {
  if (is_null(i)) return std::nullopt;
  return i64(i);
}

}  // namespace qx::store

// ---- Group commit ----------------------------------------------------------------------------
//
// No thread of its own: the first writer to find nobody committing leads. It takes every write
// queued so far, applies them in one transaction and flushes once, then wakes the others, of
// which the next one still queued leads the next group. While a group is being flushed, the
// writes arriving meanwhile queue up for the next one, so the number of flushes follows the
// disk's pace rather than the number of writers.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "http/types.hpp"
#include "util/log.hpp"

namespace qx::store {

namespace {

// One write waiting for its group: what to run, and how it went.
struct Pending {
  const std::function<void(Tx&)>* fn;
  std::exception_ptr error;
  bool done = false;
};

}  // namespace

struct Store::Committer {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Pending*> queue;
  bool leading = false;
};

namespace {

// A group holds the write lock while it runs; a bound keeps one group from growing without end
// while writers keep arriving.
constexpr std::size_t kMaxGroup = 64;
constexpr const char* kSavepoint = "SAVEPOINT grouped_write";
constexpr const char* kRelease = "RELEASE SAVEPOINT grouped_write";
constexpr const char* kRollbackTo = "ROLLBACK TO SAVEPOINT grouped_write";

// One write's view of the group's transaction. commit() keeps what the write changed so far
// even if it then fails, as committing its own transaction early used to.
class GroupedTx : public Tx {
 public:
  GroupedTx(Tx& tx, bool savepoints) : tx_(tx), savepoints_(savepoints) {}
  void each(std::string_view sql, const Params& params,
            const std::function<void(const Row&)>& fn) override {
    tx_.each(sql, params, fn);
  }
  std::int64_t exec(std::string_view sql, const Params& params) override {
    return tx_.exec(sql, params);
  }
  void defer(std::string_view sql) override { tx_.defer(sql); }
  void commit() override {
    if (!savepoints_) return tx_.commit();  // alone in its transaction: commit it for real
    tx_.defer(kRelease);
    tx_.defer(kSavepoint);
  }

 private:
  Tx& tx_;
  bool savepoints_;
};

// The write this thread is applying as a group's leader. A write started from inside it joins
// it instead of waiting for a group that this very thread would have to run.
thread_local Tx* t_current = nullptr;

struct CurrentWrite {
  explicit CurrentWrite(Tx& tx) { t_current = &tx; }
  ~CurrentWrite() { t_current = nullptr; }
};

// Applies the group in one transaction; every write's outcome goes to its Pending.
void run_group(Store& store, const std::vector<Pending*>& group) {
  // Alone, a write needs no savepoint: failing, its whole transaction rolls back.
  const bool savepoints = group.size() > 1;
  try {
    auto tx = store.begin_write();
    for (auto* p : group) {
      // Savepoints travel with the statements around them (one round trip fewer each on
      // PostgreSQL); one that fails fails the next statement as the store's fault.
      if (savepoints) tx->defer(kSavepoint);
      GroupedTx mine(*tx, savepoints);
      try {
        CurrentWrite current(mine);
        (*p->fn)(mine);
      } catch (const http::ApiError& e) {
        // The store itself failing (a full disk, the database gone) is no fault of this write:
        // whatever the group did is in doubt, so it fails as a whole.
        if (e.status == 503) throw;
        p->error = std::current_exception();
        if (!savepoints) return;
        tx->defer(kRollbackTo);
      } catch (...) {
        p->error = std::current_exception();
        if (!savepoints) return;  // rolled back as the transaction goes (unless kept by commit())
        // Undoes this write alone. If even that fails, the transaction is lost (the database
        // went away, the disk is full) and the whole group fails below.
        tx->defer(kRollbackTo);
      }
      if (savepoints) tx->defer(kRelease);
    }
    tx->commit();
  } catch (...) {
    // Nothing of the group is known to be durable: none of it is acknowledged, including
    // writes that failed their own rules against data that is now gone.
    log_line("warn", "could not commit a group of writes (" + std::to_string(group.size()) +
                         "); each was answered 503");
    for (auto* p : group)
      p->error = std::make_exception_ptr(http::ApiError(
          503, "unavailable", "The database is unavailable at the moment. Try again shortly."));
  }
}

}  // namespace

Store::Store() : committer_(std::make_shared<Committer>()) {}

void Store::apply_write(const std::function<void(Tx&)>& fn) {
  if (t_current) return fn(*t_current);
  auto& c = *committer_;
  Pending me{&fn, nullptr, false};
  std::unique_lock lock(c.mu);
  c.queue.push_back(&me);
  while (!me.done) {
    if (c.leading) {
      c.cv.wait(lock);
      continue;
    }
    c.leading = true;
    std::vector<Pending*> group;
    while (!c.queue.empty() && group.size() < kMaxGroup) {
      group.push_back(c.queue.front());
      c.queue.pop_front();
    }
    lock.unlock();
    run_group(*this, group);
    lock.lock();
    for (auto* p : group) p->done = true;
    c.leading = false;
    c.cv.notify_all();
  }
  lock.unlock();
  if (me.error) std::rethrow_exception(me.error);
}

}  // namespace qx::store
