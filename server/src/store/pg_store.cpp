#include "store/pg_store.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "http/types.hpp"
#include "store/migrations.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace qx::store {
namespace {

// Any fixed key works; every instance of the service must use the same one.
constexpr const char* kWriteLock = "SELECT pg_advisory_xact_lock(7291036455)";
constexpr std::size_t kMaxConnections = 24;
constexpr auto kAcquireWait = std::chrono::seconds(10);

// Type OIDs (pg_type.h) of the results turned into integers; everything else stays text.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23;

[[noreturn]] void unavailable() {
  throw http::ApiError(503, "unavailable",
                       "The database is unavailable at the moment. Try again shortly.");
}

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool connection_sqlstate(const char* state) {
  if (!state) return false;
  std::string_view s(state);
  // 08: connection exceptions; 57P01-57P03: shutdown, crash shutdown, cannot connect now.
  return s.starts_with("08") || s == "57P01" || s == "57P02" || s == "57P03";
}

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

class PgConn {
 public:
  explicit PgConn(const std::string& url) {
    conn_ = PQconnectdb(url.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // libpq's message names the host but never the password; keep it out of the answer and
      // log only that the connection failed.
      PQfinish(conn_);
      conn_ = nullptr;
      throw DbError("cannot connect");
    }
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~PgConn() { PQfinish(conn_); }
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  bool broken() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }

  // Fit for the pool: no transaction open, nothing deferred, no pipeline, no answer in flight
  // other than the one to the end of a read (collected and checked on next use).
  bool clean() const {
    if (broken() || !deferred_.empty() || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) return false;
    return pending_ || PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

  // Ends whatever a failed write left open: a transaction aborted by a failed statement or
  // deferred command, a commit that never ran because a pipeline stopped before it, or one
  // still open after an exception. A plain ROLLBACK, outside any pipeline and waited for, then
  // the server's own word that no transaction is left. A connection that cannot be brought
  // there is marked broken, so that the pool closes it and opens another.
  void reset() noexcept {
    deferred_.clear();
    if (broken()) return;
    if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
      // Every way out of a pipeline reads it to its end first; one still open here was left
      // half read, and what remains in it cannot be told apart from what comes next.
      broken_ = true;
      return;
    }
    pending_ = false;
    discard_results();
    PGresult* r = PQexec(conn_, "ROLLBACK");
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok || PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      log_line("warn", "postgres: a connection could not be brought back out of its transaction");
      broken_ = true;
    }
  }

  bool in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

  // Runs a fixed command without parameters (BEGIN, COMMIT, ...), after any deferred ones.
  void run(const char* sql) {
    settle();
    if (!deferred_.empty()) {
      Result r(pipelined(nullptr, sql, 0, nullptr, nullptr));
      check(r.get());
      return;
    }
    Result r(PQexec(conn_, sql));
    check(r.get());
  }

  // Commits, and makes sure it did: a transaction that failed earlier answers COMMIT with
  // ROLLBACK, which must not pass for a commit.
  void commit() {
    settle();
    Result r(deferred_.empty() ? PQexec(conn_, "COMMIT")
                               : pipelined(nullptr, "COMMIT", 0, nullptr, nullptr));
    check(r.get());
    const char* tag = PQcmdStatus(r.get());
    if (!tag || std::string_view(tag) != "COMMIT") {
      log_line("warn", "postgres: a transaction ended in a rollback instead of its commit");
      unavailable();
    }
  }

  // A command without parameters or answer (a savepoint and its release) that goes out with
  // the next statement instead of on its own: the database runs them in order, in one round
  // trip. One that fails makes that next statement fail as the store's fault (503).
  void defer(std::string_view sql) { deferred_.emplace_back(sql); }
  // What a rollback makes moot.
  void drop_deferred() { deferred_.clear(); }

  // Sends a command whose answer nobody waits for: ending a read-only transaction cannot fail
  // in a way that matters, so the answer is collected when the connection is next used.
  void run_later(const char* sql) {
    settle();
    if (PQsendQuery(conn_, sql)) pending_ = true;
    else broken_ = true;
  }

  // Rows arrive one at a time (single-row mode) and go to `fn` as they come: an answer built
  // from a large result never holds the whole result in memory.
  void each(std::string_view sql, const Params& params, const std::function<void(const Row&)>& fn) {
    if (!deferred_.empty()) {
      // Within a write the answer is small; it is read whole, then handed out row by row.
      Bound b = bind(sql, params);
      Result r(pipelined(b.name->c_str(), nullptr, static_cast<int>(params.size()),
                         b.values.data(), b.lengths.data()));
      check(r.get());
      std::vector<Oid> types;
      for (int c = 0; c < PQnfields(r.get()); ++c) types.push_back(PQftype(r.get(), c));
      for (int row = 0; row < PQntuples(r.get()); ++row) fn(row_of(r.get(), row, types));
      return;
    }
    send(sql, params);
    if (!PQsetSingleRowMode(conn_)) {
      broken_ = true;
      unavailable();
    }
    std::vector<Oid> types;
    for (;;) {
      PGresult* raw = PQgetResult(conn_);
      if (!raw) break;
      Result r(raw);
      auto st = PQresultStatus(raw);
      if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) continue;  // the end of the rows
      if (st != PGRES_SINGLE_TUPLE) {
        discard_results();
        check(raw);
        continue;
      }
      if (types.empty())
        for (int c = 0; c < PQnfields(raw); ++c) types.push_back(PQftype(raw, c));
      try {
        fn(row_of(raw, 0, types));
      } catch (...) {
        // The caller stopped in the middle (its client went, or its answer failed). The rest of
        // the rows are still coming; rather than read them all, the connection is dropped, which
        // ends the query and its transaction at once.
        broken_ = true;
        throw;
      }
    }
  }

  std::int64_t exec(std::string_view sql, const Params& params) {
    Result r(deferred_.empty() ? execute(sql, params) : [&] {
      Bound b = bind(sql, params);
      return pipelined(b.name->c_str(), nullptr, static_cast<int>(params.size()),
                       b.values.data(), b.lengths.data());
    }());
    check(r.get());
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
  }

 private:
  // Prepares the statement on first use on this connection. Integers are sent typed as int8
  // (so comparisons like "? = 1" resolve); text and NULL leave the type to the statement.
  PGresult* execute(std::string_view sql, const Params& params) {
    Bound b = bind(sql, params);
    return PQexecPrepared(conn_, b.name->c_str(), static_cast<int>(params.size()), b.values.data(),
                          b.lengths.data(), nullptr, 0);
  }

  void send(std::string_view sql, const Params& params) {
    Bound b = bind(sql, params);
    if (!PQsendQueryPrepared(conn_, b.name->c_str(), static_cast<int>(params.size()),
                             b.values.data(), b.lengths.data(), nullptr, 0)) {
      broken_ = true;
      unavailable();
    }
  }

  static Row row_of(PGresult* r, int row, const std::vector<Oid>& types) {
    int cols = PQnfields(r);
    std::vector<Value> out;
    out.reserve(cols);
    for (int c = 0; c < cols; ++c) {
      if (PQgetisnull(r, row, c)) {
        out.emplace_back(Null{});
        continue;
      }
      const char* v = PQgetvalue(r, row, c);
      switch (types[c]) {
        case kInt8Oid:
        case kInt4Oid:
        case kInt2Oid:
          out.emplace_back(static_cast<std::int64_t>(std::strtoll(v, nullptr, 10)));
          break;
        case kBoolOid:
          out.emplace_back(std::int64_t{v[0] == 't' ? 1 : 0});
          break;
        default:
          out.emplace_back(std::string(v, PQgetlength(r, row, c)));
      }
    }
    return Row(std::move(out));
  }

  // Sends the deferred commands and then one statement (a prepared one by name, or a fixed
  // command) in a pipeline, and returns the statement's result. The statement must already be
  // prepared: preparing is not allowed inside a pipeline.
  PGresult* pipelined(const char* prepared, const char* command, int n, const char* const* values,
                      const int* lengths) {
    std::vector<std::string> deferred;
    deferred.swap(deferred_);
    bool sent = PQenterPipelineMode(conn_);
    for (const auto& d : deferred)
      sent = sent && PQsendQueryParams(conn_, d.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    sent = sent && (prepared ? PQsendQueryPrepared(conn_, prepared, n, values, lengths, nullptr, 0)
                             : PQsendQueryParams(conn_, command, 0, nullptr, nullptr, nullptr,
                                                 nullptr, 0));
    sent = sent && PQpipelineSync(conn_);
    if (!sent) {
      broken_ = true;
      unavailable();
    }
    // Results come per query, each followed by a null, then the pipeline's end.
    const std::size_t queries = deferred.size() + 1;
    std::size_t index = 0;
    bool deferred_failed = false;
    PGresult* mine = nullptr;
    for (;;) {
      PGresult* r = PQgetResult(conn_);
      if (!r) {
        if (index >= queries || PQstatus(conn_) != CONNECTION_OK) {
          // The end never came: the connection is gone.
          PQclear(mine);
          broken_ = true;
          unavailable();
        }
        ++index;
        continue;
      }
      auto st = PQresultStatus(r);
      if (st == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (index < deferred.size()) {
        if (st != PGRES_COMMAND_OK) deferred_failed = true;
        PQclear(r);
      } else if (!mine) {
        mine = r;
      } else {
        PQclear(r);
      }
    }
    if (!PQexitPipelineMode(conn_)) broken_ = true;
    if (deferred_failed || broken_) {
      PQclear(mine);
      log_line("warn", "postgres: a savepoint command failed");
      unavailable();
    }
    return mine;
  }

  void discard_results() {
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }

  struct Bound {
    const std::string* name;
    std::vector<std::string> text;
    std::vector<const char*> values;
    std::vector<int> lengths;
  };

  Bound bind(std::string_view sql, const Params& params) {
    settle();
    std::string key;
    key.reserve(sql.size() + params.size() + 1);
    for (const auto& p : params) key += std::holds_alternative<std::int64_t>(p) ? 'i' : 'u';
    key += '|';
    key.append(sql);
    auto it = names_.find(key);
    if (it == names_.end()) {
      std::vector<Oid> types;
      for (const auto& p : params) types.push_back(std::holds_alternative<std::int64_t>(p) ? kInt8Oid : 0);
      std::string name = "q" + std::to_string(names_.size());
      Result r(PQprepare(conn_, name.c_str(), pg_placeholders(sql).c_str(),
                         static_cast<int>(types.size()), types.data()));
      check(r.get());
      it = names_.emplace(std::move(key), std::move(name)).first;
    }
    Bound b{&it->second, std::vector<std::string>(params.size()),
            std::vector<const char*>(params.size(), nullptr), std::vector<int>(params.size(), 0)};
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (auto n = std::get_if<std::int64_t>(&params[i])) {
        b.text[i] = std::to_string(*n);
      } else if (auto s = std::get_if<std::string>(&params[i])) {
        b.text[i] = *s;
      } else {
        continue;  // NULL
      }
    }
    // Pointers only once the strings stay where they are.
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (std::holds_alternative<Null>(params[i])) continue;
      b.values[i] = b.text[i].c_str();
      b.lengths[i] = static_cast<int>(b.text[i].size());
    }
    return b;
  }

  void settle() {
    if (!pending_) return;
    pending_ = false;
    while (PGresult* r = PQgetResult(conn_)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK) broken_ = true;
      PQclear(r);
    }
    // The read's end must have ended its transaction; anything else would carry over into the
    // next use of the connection.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) broken_ = true;
    if (broken_) unavailable();
  }

  void check(PGresult* r) {
    auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (PQstatus(conn_) != CONNECTION_OK || !r || connection_sqlstate(state)) {
      broken_ = true;
      unavailable();
    }
    std::string msg = r ? PQresultErrorMessage(r) : "no result";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    if (state && std::string_view(state) == "23505") throw UniqueViolation(msg);
    throw DbError("postgres: " + msg);
  }

  PGconn* conn_ = nullptr;
  bool broken_ = false;
  bool pending_ = false;  // an answer to run_later() not yet read
  std::vector<std::string> deferred_;
  std::unordered_map<std::string, std::string> names_;
};

class PgStore;

class PgTx : public Tx {
 public:
  PgTx(PgStore& store, std::unique_ptr<PgConn> conn, bool read_only)
      : store_(store), conn_(std::move(conn)), read_only_(read_only) {}
  ~PgTx() override;

  void each(std::string_view sql, const Params& params,
            const std::function<void(const Row&)>& fn) override {
    conn_->each(sql, params, fn);
  }
  std::int64_t exec(std::string_view sql, const Params& params) override {
    return conn_->exec(sql, params);
  }
  void defer(std::string_view sql) override { conn_->defer(sql); }
  void commit() override {
    if (done_) return;  // a handler may commit early (to keep a change before failing)
    done_ = true;
    if (read_only_) {
      conn_->run_later("COMMIT");
    } else {
      conn_->commit();
      committed_ = true;
    }
  }

 private:
  PgStore& store_;
  std::unique_ptr<PgConn> conn_;
  bool read_only_;
  bool done_ = false;       // commit() was called: a second call does nothing
  bool committed_ = false;  // and the database answered that it committed
};

class PgStore : public Store {
 public:
  explicit PgStore(std::string url) : url_(std::move(url)) { migrate(); }

  std::unique_ptr<Tx> begin_read() override {
    return begin("BEGIN ISOLATION LEVEL REPEATABLE READ", nullptr);
  }
  std::unique_ptr<Tx> begin_write() override {
    return begin("BEGIN ISOLATION LEVEL READ COMMITTED", kWriteLock);
  }
  Backend backend() const override { return Backend::postgresql; }

  std::optional<Row> read_one(std::string_view sql, const Params& params) override {
    return with_connection([&](std::unique_ptr<PgConn>& conn) {
      std::optional<Row> out;
      conn->each(sql, params, [&](const Row& r) {
        if (!out) out = r;
      });
      give_back(std::move(conn));
      return out;
    });
  }

  void give_back(std::unique_ptr<PgConn> conn) {
    std::lock_guard lock(mu_);
    if (conn && conn->clean()) idle_.push_back(std::move(conn));
    --busy_;
    cv_.notify_one();
  }

 private:
  std::unique_ptr<Tx> begin(const char* begin_sql, const char* lock_sql) {
    return with_connection([&](std::unique_ptr<PgConn>& conn) -> std::unique_ptr<Tx> {
      // One round trip: a write holds the store-wide lock from here to its commit, so every
      // exchange with the database on the way adds to every other writer's wait.
      // A write started while the same thread holds another would wait forever; the lock
      // timeout bounds that.
      const std::string start =
          lock_sql ? std::string(begin_sql) + "; SET LOCAL lock_timeout = '20s'; " + lock_sql : begin_sql;
      conn->run(start.c_str());
      return std::make_unique<PgTx>(*this, std::move(conn), lock_sql == nullptr);
    });
  }

  // Runs fn with a connection from the pool; fn hands the connection on (to a transaction, or
  // back to the pool). A pooled connection may have died with a database restart, which is only
  // found out on use, so a failure on a pooled connection is retried on another before giving up.
  template <class F>
  auto with_connection(F&& fn) -> decltype(fn(std::declval<std::unique_ptr<PgConn>&>())) {
    for (;;) {
      auto [conn, pooled] = acquire();
      try {
        return fn(conn);
      } catch (const http::ApiError&) {
        give_back(nullptr);
        if (pooled) continue;
        throw;
      } catch (...) {
        give_back(nullptr);
        throw;
      }
    }
  }

  std::pair<std::unique_ptr<PgConn>, bool> acquire() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kAcquireWait, [&] { return busy_ < kMaxConnections; })) unavailable();
    ++busy_;
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return {std::move(conn), true};
    }
    lock.unlock();
    try {
      return {std::make_unique<PgConn>(url_), false};
    } catch (const DbError&) {
      give_back(nullptr);
      log_line("warn", "database connection failed");
      unavailable();
    }
  }

  void migrate() {
    {
      auto tx = begin_write();
      tx->exec(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, name TEXT "
          "NOT NULL, applied_at BIGINT NOT NULL)");
      tx->commit();
    }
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
    auto tx = begin_write();
    tx->exec(kRateLimitsTable);
    tx->commit();
  }

  std::string url_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PgConn>> idle_;
  std::size_t busy_ = 0;
};

PgTx::~PgTx() {
  if (!read_only_) {
    // A write that did not end in a confirmed commit (it failed, or its commit did) is rolled
    // back here and waited for, whatever state the failure left; so is anything a handler ran
    // after committing early.
    if (!committed_ || conn_->in_transaction()) conn_->reset();
  } else if (!done_ && !conn_->broken()) {
    conn_->drop_deferred();
    try {
      conn_->run_later("ROLLBACK");
    } catch (...) {
      // The connection is marked broken and will not be reused.
    }
  }
  store_.give_back(std::move(conn_));
}

}  // namespace

bool is_postgres_url(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string pg_placeholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      auto end = sql.find(c, i + 1);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      auto end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end - i + 1));
      i = end;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

std::unique_ptr<Store> open_postgres(const std::string& url) {
  try {
    return std::make_unique<PgStore>(url);
  } catch (const http::ApiError&) {
    throw std::runtime_error("cannot connect to the PostgreSQL database");
  }
}

}  // namespace qx::store
