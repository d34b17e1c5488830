#include "store/sqlite_store.hpp"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "http/types.hpp"
#include "store/migrations.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace qx::store {
namespace {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  explicit Connection(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw DbError("cannot open database: " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
    run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
    run("PRAGMA foreign_keys=ON");
  }
  ~Connection() {
    for (auto& [_, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown";
      sqlite3_free(err);
      throw DbError("sqlite: " + msg);
    }
  }

  // Cached prepared statement, reset and rebound for this use.
  sqlite3_stmt* prepare(std::string_view sql, const Params& params) {
    std::string key(sql);
    sqlite3_stmt* st = nullptr;
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      st = it->second;
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    } else {
      if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()),
                             SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        throw DbError(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
      cache_.emplace(std::move(key), st);
    }
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
      throw DbError("sqlite: parameter count mismatch");
    for (std::size_t i = 0; i < params.size(); ++i) {
      int idx = static_cast<int>(i + 1);
      const auto& v = params[i];
      if (std::holds_alternative<Null>(v))
        sqlite3_bind_null(st, idx);
      else if (auto n = std::get_if<std::int64_t>(&v))
        sqlite3_bind_int64(st, idx, *n);
      else {
        const auto& s = std::get<std::string>(v);
        sqlite3_bind_text(st, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
    }
    return st;
  }

  void each(std::string_view sql, const Params& params, const std::function<void(const Row&)>& fn) {
    sqlite3_stmt* st = prepare(sql, params);
    struct Resetter {
      sqlite3_stmt* st;
      ~Resetter() { sqlite3_reset(st); }
    } resetter{st};
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw_step_error(rc);
      int n = sqlite3_column_count(st);
      std::vector<Value> cols;
      cols.reserve(n);
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL:
            cols.emplace_back(Null{});
            break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
            break;
          default: {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            cols.emplace_back(std::string(p ? p : "", sqlite3_column_bytes(st, i)));
          }
        }
      }
      fn(Row(std::move(cols)));
    }
  }

  std::int64_t exec(std::string_view sql, const Params& params) {
    sqlite3_stmt* st = prepare(sql, params);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw_step_error(rc);
    return sqlite3_changes64(db_);
  }

  // Fit for reuse: no transaction open (a failed ROLLBACK can leave one) and no statement
  // stopped half way, which would hold its snapshot open on its own.
  bool clean() {
    if (!sqlite3_get_autocommit(db_)) return false;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st))
      if (sqlite3_stmt_busy(st)) return false;
    return true;
  }

  [[noreturn]] void throw_step_error(int rc) {
    if ((rc & 0xff) == SQLITE_CONSTRAINT &&
        (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY))
      throw UniqueViolation(sqlite3_errmsg(db_));
    // A full disk or a failing one is the store's state, not the request's fault: the client
    // may retry once it is resolved.
    int primary = rc & 0xff;
    if (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
      log_line("warn", std::string("sqlite: ") + sqlite3_errstr(rc));
      throw http::ApiError(503, "unavailable",
                           "The database is unavailable at the moment. Try again shortly.");
    }
    throw DbError(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

class SqliteStore;

class SqliteTx : public Tx {
 public:
  SqliteTx(SqliteStore& store, std::unique_ptr<Connection> conn, bool write,
           std::unique_lock<std::mutex> write_lock);
  ~SqliteTx() override;

  void each(std::string_view sql, const Params& params,
            const std::function<void(const Row&)>& fn) override {
    conn_->each(sql, params, fn);
  }
  std::int64_t exec(std::string_view sql, const Params& params) override {
    return conn_->exec(sql, params);
  }
  void commit() override {
    if (done_) return;  // a handler may commit early (to keep a change before failing)
    conn_->exec("COMMIT", {});
    done_ = true;
  }

 private:
  SqliteStore& store_;
  std::unique_ptr<Connection> conn_;
  bool write_;
  bool done_ = false;
  std::unique_lock<std::mutex> write_lock_;
};

class SqliteStore : public Store {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {
    writer_ = std::make_unique<Connection>(path_);
    migrate();
  }

  std::unique_ptr<Tx> begin_read() override {
    auto conn = take_reader();
    conn->exec("BEGIN", {});
    return std::make_unique<SqliteTx>(*this, std::move(conn), false, std::unique_lock<std::mutex>());
  }

  // One statement is a snapshot of its own: no BEGIN and ROLLBACK around it (the session
  // lookup of every authenticated request).
  std::optional<Row> read_one(std::string_view sql, const Params& params) override {
    auto conn = take_reader();
    std::optional<Row> out;
    try {
      conn->each(sql, params, [&](const Row& r) {
        if (!out) out = r;
      });
    } catch (...) {
      give_back(std::move(conn), false);
      throw;
    }
    give_back(std::move(conn), false);
    return out;
  }

  std::unique_ptr<Tx> begin_write() override {
    std::unique_lock lock(write_mu_);
    if (!writer_) writer_ = open_connection();  // the last one could not be made clean
    writer_->exec("BEGIN IMMEDIATE", {});
    return std::make_unique<SqliteTx>(*this, std::move(writer_), true, std::move(lock));
  }

  Backend backend() const override { return Backend::sqlite; }

  // A connection left inside a transaction is closed rather than reused: the next user would
  // find its writes joined to someone else's, or its reads stuck on an old snapshot.
  void give_back(std::unique_ptr<Connection> conn, bool write) {
    const bool clean = conn->clean();
    if (!clean) {
      log_line("warn", "sqlite: a connection left inside a transaction was closed");
      conn.reset();
    }
    if (write) {
      // Still under the write mutex held by the transaction. A closed writer is replaced by
      // the next write, which answers 503 if even that fails.
      writer_ = std::move(conn);
      return;
    }
    if (!conn) return;
    std::lock_guard lock(pool_mu_);
    if (pool_.size() < 16) pool_.push_back(std::move(conn));
  }

 private:
  std::unique_ptr<Connection> take_reader() {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard lock(pool_mu_);
      if (!pool_.empty()) {
        conn = std::move(pool_.back());
        pool_.pop_back();
      }
    }
    if (!conn) conn = open_connection();
    return conn;
  }

  std::unique_ptr<Connection> open_connection() {
    try {
      return std::make_unique<Connection>(path_);
    } catch (const DbError& e) {
      // Most likely the process is out of file descriptors: a passing shortage the client
      // may retry, not a fault of its request.
      log_line("warn", e.what());
      throw http::ApiError(503, "unavailable",
                           "The database is unavailable at the moment. Try again shortly.");
    }
  }

  void migrate() {
    writer_->run(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, name TEXT NOT "
        "NULL, applied_at BIGINT NOT NULL)");
    for (const auto& m : all_migrations()) {
      auto tx = begin_write();
      auto done = tx->query_one("SELECT version FROM schema_migrations WHERE version = ?",
                                {std::int64_t{m.version}});
      if (done) continue;
      for (const auto& stmt : split_statements(m.sql)) tx->exec(stmt, {});
      tx->exec("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)",
               {std::int64_t{m.version}, m.name, now_ms()});
      tx->commit();
    }
    writer_->run(kRateLimitsTable);
  }

  std::string path_;
  std::mutex write_mu_;
  std::unique_ptr<Connection> writer_;
  std::mutex pool_mu_;
  std::vector<std::unique_ptr<Connection>> pool_;
};

SqliteTx::SqliteTx(SqliteStore& store, std::unique_ptr<Connection> conn, bool write,
                   std::unique_lock<std::mutex> write_lock)
    : store_(store), conn_(std::move(conn)), write_(write), write_lock_(std::move(write_lock)) {}

SqliteTx::~SqliteTx() {
  if (!done_) {
    try {
      conn_->exec("ROLLBACK", {});
    } catch (...) {
      // Whether anything is still open is checked as the connection goes back.
    }
  }
  store_.give_back(std::move(conn_), write_);
}

}  // namespace

std::unique_ptr<Store> open_sqlite(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace qx::store
