#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/handler.hpp"
#include "util/log.hpp"

namespace qx::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Requests between being read and their answer being written out; stopping waits for them.
class InFlight {
 public:
  void enter() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void leave() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_until_none(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    idle_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// The chunks of a streamed answer between the worker that produces them and the connection
// that writes them out. The worker waits while more than `limit` bytes are on their way, so a
// slow reader holds no more than that; the connection failing wakes it with an exception.
class Pipe {
 public:
  enum class Next { chunk, idle, finished, failed };

  Pipe(std::size_t limit, const std::atomic<bool>& stopping) : limit_(limit), stopping_(stopping) {}

  // Worker side. Returns whether the connection must be woken to write (it waits for data).
  bool push(std::string& text) {
    std::lock_guard lock(mu_);
    if (failed_) throw StreamAborted();
    queued_ += text.size();
    chunks_.emplace_back();
    chunks_.back().swap(text);
    return wake();
  }
  // Waits until the connection has taken enough, for at most `patience` without progress.
  void wait_for_room(Clock::duration patience) {
    std::unique_lock lock(mu_);
    auto deadline = Clock::now() + patience;
    while (!failed_ && queued_ > limit_) {
      auto before = written_;
      cv_.wait_for(lock, std::chrono::milliseconds(500));
      if (written_ != before) deadline = Clock::now() + patience;
      // A stopping service no longer runs the connection's writes; nobody would wake this.
      if (Clock::now() >= deadline || (stopping_ && written_ == before)) failed_ = true;
    }
    if (failed_) throw StreamAborted();
  }
  // The answer is complete (ok) or cut short; returns whether the connection must be woken.
  bool end(bool ok) {
    std::lock_guard lock(mu_);
    if (ok) finished_ = true;
    else failed_ = true;
    return wake();
  }

  // Connection side: the next thing to do. `idle` means the worker wakes it when there is more.
  Next next(std::string& chunk) {
    std::lock_guard lock(mu_);
    if (failed_) return Next::failed;
    if (!chunks_.empty()) {
      chunk.swap(chunks_.front());
      chunks_.pop_front();
      return Next::chunk;
    }
    if (finished_) return Next::finished;
    writing_ = false;
    return Next::idle;
  }
  void written(std::size_t n) {
    std::lock_guard lock(mu_);
    queued_ -= n;
    ++written_;
    cv_.notify_all();
  }
  void fail() {
    std::lock_guard lock(mu_);
    failed_ = true;
    cv_.notify_all();
  }

 private:
  bool wake() {
    cv_.notify_all();
    if (writing_) return false;
    writing_ = true;
    return true;
  }

  const std::size_t limit_;
  const std::atomic<bool>& stopping_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  std::size_t queued_ = 0;        // bytes handed over and not yet written out
  std::uint64_t written_ = 0;     // chunks written so far
  bool writing_ = false;          // the connection is busy with the pipe (or has been woken)
  bool finished_ = false, failed_ = false;
};

// What every connection shares. Declared before the I/O context that runs the sessions, so
// that it outlives them.
struct Shared {
  Shared(const RequestHandler& h, ConnectionLimits limits, std::size_t body_limit)
      : handler(h), table(limits), body_limit(body_limit) {}

  const RequestHandler& handler;
  ConnectionTable table;
  std::size_t body_limit;
  InFlight in_flight;
  std::atomic<bool> stopping{false};
  // Handlers run here, not on the threads that move bytes; each route says which pool.
  std::optional<asio::thread_pool> readers, writers;

  asio::thread_pool& workers_for(Access access) {
    return access == Access::reads ? *readers : *writers;
  }
};

// One connection: reads requests and writes their answers, nothing more.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string();
  }

  const std::string& peer() const { return peer_; }

  void start(std::unique_ptr<ConnectionTable::Slot> slot) {
    slot_ = std::move(slot);
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->await_request(); });
  }

  // Tells a connection there is no room for it, then lets go.
  void refuse(std::unique_ptr<ConnectionTable::Refusal> refusal, BeastResponse answer) {
    refusal_ = std::move(refusal);
    auto res = std::make_shared<BeastResponse>(std::move(answer));
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), res] {
      self->stream_.expires_after(kRefusalDrain);
      bhttp::async_write(self->stream_, *res, [self, res](beast::error_code, std::size_t) {
        self->drain_then_close(kRefusalDrain);
      });
    });
  }

  // Closes the connection to make room for another; called from any thread.
  void evict() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
  }

 private:
  // A refused request may still be arriving (a body over the limit). Closing with unread input
  // makes the kernel reset the connection, and the client can lose the answer it was sent;
  // so what keeps coming is read and dropped, for a bounded time and amount, before letting go.
  static constexpr auto kRefusedDrain = std::chrono::seconds(5);
  // Refusals for want of room are many and cheap to repeat; their descriptors are wanted back.
  static constexpr auto kRefusalDrain = std::chrono::seconds(1);
  static constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;
  // The rest of a request (its body) must arrive within this time once its header is in.
  static constexpr auto kRequestTimeout = std::chrono::seconds(60);
  static constexpr std::size_t kHeaderLimit = 16 * 1024;
  // A client reading a streamed answer must take each chunk within this time, or it is dropped
  // and the worker producing for it is let go.
  static constexpr auto kWriteTimeout = std::chrono::seconds(20);
  // Bytes of a streamed answer produced ahead of what the client has taken.
  static constexpr std::size_t kStreamBuffered = 4 * StreamOut::kChunk;

  // Until the header of its next request is in, a connection counts as idle and may be closed
  // to make room: one dribbling a header holds a descriptor no more usefully than one sending
  // nothing. Most requests arrive whole in that first read.
  void await_request() {
    if (shared_.stopping) return close();
    parser_.emplace();
    parser_->body_limit(shared_.body_limit);
    parser_->header_limit(kHeaderLimit);
    shared_.table.set_idle(*slot_);
    stream_.expires_after(shared_.table.idle_timeout());
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!self->shared_.table.set_busy(*self->slot_)) return self->close();
                             if (ec || self->parser_->is_done()) return self->on_read(ec);
                             self->read_rest();
                           });
  }

  void read_rest() {
    stream_.expires_after(kRequestTimeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->on_read(ec);
                      });
  }

  void on_read(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return close();
    }
    if (ec == bhttp::error::body_limit)
      return refuse_request(413, "payload_too_large", "Request body is too large");
    if (ec) return refuse_request(400, "bad_request", "Malformed HTTP request");
    if (!plain_framing(parser_->get(), parser_->chunked()))
      return refuse_request(400, "bad_request", "Unsupported Transfer-Encoding");

    shared_.in_flight.enter();
    auto ex = shared_.handler.prepare(parser_->release(), peer_);
    asio::post(shared_.workers_for(ex->access()), [self = shared_from_this(), ex] {
      auto res = std::make_shared<BeastResponse>(self->shared_.handler.respond(*ex));
      if (ex->streams() && self->produce(*ex, res)) return;
      asio::post(self->stream_.get_executor(), [self, res] { self->write(res); });
    });
  }

  // On the worker: runs a streamed answer's producer. Its first chunk sends the header; each
  // further one waits while the connection is behind. Returns false when the answer turned out
  // whole in `res` after all (small, or failed before anything left).
  bool produce(Exchange& ex, const std::shared_ptr<BeastResponse>& res) {
    std::shared_ptr<Pipe> pipe;
    auto wake = [this, &pipe, &res] {
      asio::post(stream_.get_executor(),
                 [self = shared_from_this(), pipe, res] { self->pump(pipe, res); });
    };
    auto sink = [&](std::string& text) {
      if (!pipe) pipe = std::make_shared<Pipe>(kStreamBuffered, shared_.stopping);
      if (pipe->push(text)) wake();
      pipe->wait_for_room(kWriteTimeout * 2);
    };
    try {
      if (!shared_.handler.produce(ex, *res, sink)) return false;
      if (pipe->end(true)) wake();
    } catch (...) {
      // The read transaction is over by now; the connection ends without the last chunk, so
      // the client sees a failed request, never a short answer that parses.
      if (pipe && pipe->end(false)) wake();
    }
    return true;
  }

  // On the connection: the header first, then chunks as they come, then the last chunk.
  void pump(const std::shared_ptr<Pipe>& pipe, const std::shared_ptr<BeastResponse>& res) {
    if (!header_sent_) {
      header_sent_ = true;
      if (shared_.stopping) res->keep_alive(false);
      auto sr = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*res);
      stream_.expires_after(kWriteTimeout);
      bhttp::async_write_header(stream_, *sr, [self = shared_from_this(), pipe, res, sr](
                                                  beast::error_code ec, std::size_t) {
        if (ec) return self->end_stream(pipe, false);
        self->pump(pipe, res);
      });
      return;
    }
    auto chunk = std::make_shared<std::string>();
    switch (pipe->next(*chunk)) {
      case Pipe::Next::idle:
        return;
      case Pipe::Next::failed:
        return end_stream(pipe, false);
      case Pipe::Next::finished:
        stream_.expires_after(kWriteTimeout);
        asio::async_write(stream_, bhttp::make_chunk_last(),
                          [self = shared_from_this(), pipe, res](beast::error_code ec, std::size_t) {
                            self->end_stream(pipe, !ec && res->keep_alive());
                          });
        return;
      case Pipe::Next::chunk:
        stream_.expires_after(kWriteTimeout);
        asio::async_write(stream_, bhttp::make_chunk(asio::buffer(*chunk)),
                          [self = shared_from_this(), pipe, res, chunk](beast::error_code ec,
                                                                        std::size_t) {
                            pipe->written(chunk->size());
                            if (ec) return self->end_stream(pipe, false);
                            self->pump(pipe, res);
                          });
        return;
    }
  }

  void end_stream(const std::shared_ptr<Pipe>& pipe, bool keep_open) {
    pipe->fail();  // wakes a worker still waiting; harmless once it has finished
    header_sent_ = false;
    shared_.in_flight.leave();
    if (!keep_open || shared_.stopping) return close();
    await_request();
  }

  // The body's length must be beyond doubt: plain chunked, or a Content-Length, never both and
  // nothing else. Otherwise where this request ends and the next begins is a guess that a proxy
  // in front may guess differently, and bytes of a body would be read as a request of their own.
  // (Conflicting lengths and a length after "chunked" the parser rejects itself.)
  static bool plain_framing(const BeastRequest& req, bool chunked) {
    auto codings = req.equal_range(bhttp::field::transfer_encoding);
    if (codings.first == codings.second) return true;
    if (std::next(codings.first) != codings.second) return false;
    if (!chunked || req.count(bhttp::field::content_length) > 0) return false;
    std::string_view v = codings.first->value();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return beast::iequals(v, "chunked");
  }

  void write(const std::shared_ptr<BeastResponse>& res) {
    if (shared_.stopping) res->keep_alive(false);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec,
                                                                        std::size_t) {
      self->shared_.in_flight.leave();
      if (ec || !res->keep_alive()) return self->close();
      self->await_request();
    });
  }

  // A request that cannot be parsed or is too large: its answer, then the connection closes,
  // since where the next request would begin is unknown.
  void refuse_request(int status, const std::string& code, const std::string& message) {
    auto res = std::make_shared<BeastResponse>(transport_error(status, code, message));
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code,
                                                                        std::size_t) {
      self->drain_then_close(kRefusedDrain);
    });
  }

  // The connection's place goes before its end is announced: a client that sees it close may
  // connect again at once, and must find the room it left.
  void close() {
    slot_.reset();
    shutdown();
  }

  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  // The connection keeps its place while draining: its descriptor is still open.
  void drain_then_close(std::chrono::seconds timeout) {
    shutdown();
    stream_.expires_after(timeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(drain_buf_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return;
                              self->drain();
                            });
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  std::string peer_;
  std::unique_ptr<ConnectionTable::Slot> slot_;
  std::unique_ptr<ConnectionTable::Refusal> refusal_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_sent_ = false;
  std::array<char, 16 * 1024> drain_buf_{};
  std::size_t drained_ = 0;
};

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

BeastResponse no_room(ConnectionTable::Verdict verdict) {
  auto res = verdict == ConnectionTable::Verdict::address_full
                 ? transport_error(503, "unavailable", "Too many connections from this address")
                 : transport_error(503, "unavailable", "The service is busy; try again shortly");
  res.set(bhttp::field::retry_after, "1");
  return res;
}

// Accepts connections and admits them within the limits; refuses the rest.
class Listener {
 public:
  Listener(asio::io_context& ioc, Shared& shared)
      : ioc_(ioc),
        strand_(asio::make_strand(ioc)),
        acceptor_(strand_),
        pause_(strand_),
        sweep_(strand_),
        shared_(shared) {}

  std::uint16_t bind(const tcp::endpoint& ep) {
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    return acceptor_.local_endpoint().port();
  }

  void start() {
    asio::dispatch(strand_, [this] {
      accept();
      sweep_later();
    });
  }

  void stop() {
    asio::dispatch(strand_, [this] {
      stopped_ = true;
      beast::error_code ec;
      acceptor_.close(ec);
      pause_.cancel();
      sweep_.cancel();
    });
  }

 private:
  // Out of descriptors, accepting again at once fails again at once: the listening socket stays
  // readable and the loop would spin. A pause lets closing connections give theirs back.
  static constexpr auto kPauseWhenOutOfDescriptors = std::chrono::milliseconds(100);
  static constexpr auto kSweepEvery = std::chrono::seconds(1);
  static constexpr auto kWarnEvery = std::chrono::seconds(10);

  void accept() {
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [this](beast::error_code ec, tcp::socket socket) {
                             on_accept(ec, std::move(socket));
                           });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (stopped_) return;
    if (out_of_descriptors(ec)) {
      auto now = Clock::now();
      if (now - last_warning_ >= kWarnEvery) {
        last_warning_ = now;
        log_line("warn", "out of file descriptors (" + ec.message() +
                             "); closing an idle connection and pausing new ones");
      }
      shared_.table.evict_oldest();
      pause_.expires_after(kPauseWhenOutOfDescriptors);
      pause_.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && !stopped_) accept();
      });
      return;
    }
    if (!ec) admit(std::move(socket));
    accept();
  }

  void admit(tcp::socket socket) {
    auto session = std::make_shared<Session>(std::move(socket), shared_);
    auto verdict = ConnectionTable::Verdict::admitted;
    auto slot = shared_.table.admit(
        session->peer(),
        [weak = std::weak_ptr<Session>(session)] {
          if (auto s = weak.lock()) s->evict();
        },
        verdict);
    if (slot) session->start(std::move(slot));
    else if (auto refusal = shared_.table.refuse()) session->refuse(std::move(refusal), no_room(verdict));
    // else enough refusals are on their way: this one is closed without a word.
  }

  void sweep_later() {
    sweep_.expires_after(kSweepEvery);
    sweep_.async_wait([this](beast::error_code ec) {
      if (ec || stopped_) return;
      shared_.table.sweep();
      sweep_later();
    });
  }

  asio::io_context& ioc_;
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_, sweep_;
  Shared& shared_;
  bool stopped_ = false;
  Clock::time_point last_warning_{};
};

unsigned handler_threads(unsigned configured) {
  if (configured) return configured;
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // Handlers block on the database, so there are more workers than cores: waiting costs no CPU,
  // and enough of them keep the cores busy while others wait.
  return std::max(16u, hw * 8);
}

ConnectionLimits limits_for(ConnectionLimits wanted, unsigned workers) {
  auto open_files = open_file_limit();
  auto defaults = default_connection_limits(open_files, workers);
  if (wanted.total == 0) wanted.total = defaults.total;
  if (wanted.per_address == 0) wanted.per_address = std::max<std::size_t>(1, wanted.total / 2);
  if (wanted.total > defaults.total)
    log_line("warn", "connection limit " + std::to_string(wanted.total) +
                         " leaves too few of the " + std::to_string(open_files) +
                         " file descriptors allowed for the store and mail; at most " +
                         std::to_string(defaults.total) + " fit");
  return wanted;
}

}  // namespace

// Members in this order: the I/O context goes before what its pending handlers refer to.
struct Server::Impl {
  Impl(ServerOptions o, const Router& router)
      : opts(std::move(o)),
        threads(handler_threads(opts.threads)),
        handler(HandlerOptions{opts.cors_origins, opts.web_root, opts.client_address}, router),
        shared(handler, limits_for(opts.connections, threads), opts.body_limit) {}

  ServerOptions opts;
  unsigned threads;
  RequestHandler handler;
  Shared shared;
  asio::io_context ioc;
  Listener listener{ioc, shared};
  asio::signal_set signals{ioc, SIGINT, SIGTERM};

  std::mutex stop_mu;
  std::condition_variable stop_requested_cv;
  bool stop_requested = false;
};

Server::Server(ServerOptions opts, const Router& router)
    : impl_(std::make_unique<Impl>(std::move(opts), router)) {}
Server::~Server() = default;

const ConnectionLimits& Server::connection_limits() const { return impl_->shared.table.limits(); }

std::uint16_t Server::bind() {
  return impl_->listener.bind(
      tcp::endpoint(asio::ip::make_address(impl_->opts.host), impl_->opts.port));
}

void Server::stop() {
  std::lock_guard lock(impl_->stop_mu);
  impl_->stop_requested = true;
  impl_->stop_requested_cv.notify_all();
}

void Server::run() {
  Impl& s = *impl_;
  s.signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) stop();
  });
  const auto& limits = s.shared.table.limits();
  log_line("info", "accepting up to " + std::to_string(limits.total) + " connections, " +
                       std::to_string(limits.per_address) + " from one address");
  s.shared.readers.emplace(std::max(1u, s.threads / 2));
  s.shared.writers.emplace(std::max(1u, s.threads - s.threads / 2));
  s.listener.start();
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> io_threads;
  for (unsigned i = 0; i < std::min(hw, 4u); ++i) io_threads.emplace_back([&s] { s.ioc.run(); });

  {
    std::unique_lock lock(s.stop_mu);
    s.stop_requested_cv.wait(lock, [&s] { return s.stop_requested; });
  }
  // No new connections, idle ones close, and requests already being handled finish: their
  // transactions commit and their answers go out. Then everything stops.
  s.shared.stopping = true;
  s.listener.stop();
  asio::post(s.ioc, [&s] {
    beast::error_code ec;
    s.signals.cancel(ec);
  });
  s.shared.table.evict_all_idle();
  s.shared.in_flight.wait_until_none(Clock::now() + std::chrono::seconds(5));
  s.ioc.stop();
  for (auto& t : io_threads) t.join();
  // Handlers still running finish (their transactions commit); nothing queued starts. What is
  // left queued holds sessions, which go while the I/O context they belong to is still there.
  for (auto* pool : {&s.shared.readers, &s.shared.writers}) {
    (*pool)->stop();
    (*pool)->join();
    pool->reset();
  }
}

}  // namespace qx::http
