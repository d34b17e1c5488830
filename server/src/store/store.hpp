#pragma once
// The one storage API every handler uses. SQL is written once, in the portable subset that
// SQLite and PostgreSQL share, with "?" placeholders; each backend binds the parameters itself
// (a PostgreSQL backend rewrites "?" to "$n"). Values are never spliced into SQL text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qx::store {

using Null = std::monostate;
using Value = std::variant<Null, std::int64_t, std::string>;

// Optional helpers so call sites can pass std::optional<...> straight through.
inline Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(Null{}); }
inline Value opt(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(Null{}); }

class Row {
 public:
  explicit Row(std::vector<Value> cols) : cols_(std::move(cols)) {}
  bool is_null(std::size_t i) const { return std::holds_alternative<Null>(cols_.at(i)); }
  std::int64_t i64(std::size_t i) const;
  const std::string& text(std::size_t i) const;
  std::optional<std::string> opt_text(std::size_t i) const;
  std::optional<std::int64_t> opt_i64(std::size_t i) const;
  std::size_t size() const { return cols_.size(); }

 private:
  std::vector<Value> cols_;
};

using Params = std::vector<Value>;

// A unique-key violation: handlers turn it into 409 where a duplicate is a user error.
struct UniqueViolation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One transaction. Nothing is visible to others until commit(); destroying an uncommitted
// transaction rolls it back.
class Tx {
 public:
  virtual ~Tx() = default;
  // Every row at once; backends stream through `each`, so this is built on it.
  std::vector<Row> query(std::string_view sql, const Params& params = {}) {
    std::vector<Row> rows;
    each(sql, params, [&](const Row& r) { rows.push_back(r); });
    return rows;
  }
  // Streams rows to `fn` without materialising them (large sync answers).
  virtual void each(std::string_view sql, const Params& params,
                    const std::function<void(const Row&)>& fn) = 0;
  // Runs a statement and returns the number of rows it changed.
  virtual std::int64_t exec(std::string_view sql, const Params& params = {}) = 0;
  virtual void commit() = 0;
  // A statement without parameters or rows (a savepoint, its release) whose outcome only
  // matters to what follows: a networked store may hold it back and send it along with the
  // next statement, saving a round trip. Its failure then surfaces there, as 503.
  virtual void defer(std::string_view sql) { exec(sql, {}); }

  std::optional<Row> query_one(std::string_view sql, const Params& params = {}) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
};

enum class Backend { sqlite, postgresql };

class Store {
 public:
  virtual ~Store() = default;
  // A read transaction sees one consistent snapshot; a write transaction is serialised with all
  // other writes. Every change the service makes runs in exactly one write transaction.
  virtual std::unique_ptr<Tx> begin_read() = 0;
  virtual std::unique_ptr<Tx> begin_write() = 0;
  virtual Backend backend() const = 0;

  // Runs fn in a write transaction and returns once its changes are durable. Writes that arrive
  // while another group is being flushed are applied together in the next transaction and
  // flushed once; each runs under its own savepoint, so one that throws is undone alone and its
  // exception reaches its own caller, while its neighbours commit. When the group cannot be
  // committed every write in it fails with 503 and none is acknowledged.
  template <class F>
  auto write(F&& fn) {
    using R = decltype(fn(std::declval<Tx&>()));
    if constexpr (std::is_void_v<R>) {
      apply_write([&](Tx& tx) { fn(tx); });
    } else {
      std::optional<R> result;
      apply_write([&](Tx& tx) { result.emplace(fn(tx)); });
      return std::move(*result);
    }
  }
  template <class F>
  auto read(F&& fn) {
    auto tx = begin_read();
    return fn(*tx);
  }
  // One statement that reads, as its own snapshot: no transaction to open and close around it,
  // which saves the round trips of a networked database on every authenticated request.
  virtual std::optional<Row> read_one(std::string_view sql, const Params& params = {}) {
    return read([&](Tx& tx) { return tx.query_one(sql, params); });
  }

  // What write() builds on: queues fn for the next group and waits for the group's commit.
  void apply_write(const std::function<void(Tx&)>& fn);

  Store();

 private:
  struct Committer;
  std::shared_ptr<Committer> committer_;
};

}  // namespace qx::store
