#include "http/server.hpp"

#include <array>

#include <boost/asio.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "http/static_files.hpp"
#include "util/log.hpp"

namespace qx::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
constexpr const char* kAllowHeaders = "authorization, content-type, if-match";

std::string error_body(int status, const std::string& code, const std::string& message,
                       const json::object& extra = {}) {
  json::object o;
  o["error"] = code;
  o["message"] = message;
  for (const auto& [k, v] : extra) o[k] = v;
  (void)status;
  return json::serialize(o);
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  const Router& router;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::signal_set signals{ioc, SIGINT, SIGTERM};
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};
  // Handlers run here, not on the threads that move bytes. Requests that write wait for the
  // store-wide write lock and a disk flush; they get workers of their own so that a queue of
  // them never holds up reads, which need neither.
  std::optional<asio::thread_pool> readers, writers;

  Impl(ServerOptions o, const Router& r) : opts(std::move(o)), router(r) {}

  asio::thread_pool& workers_for(const BeastRequest& req) {
    auto m = req.method();
    std::string_view target = req.target();
    bool reads = m == bhttp::verb::get || m == bhttp::verb::head ||
                 target.rfind("/v1/sync", 0) == 0 || target.rfind("/v1/auth/prelogin", 0) == 0;
    return reads ? *readers : *writers;
  }

  Response handle(const BeastRequest& raw, const std::string& remote_ip) {
    std::string target(raw.target());
    auto qpos = target.find('?');
    std::string path = target.substr(0, qpos);
    Request req{raw, std::string(raw.method_string()), path, {}, {},
                opts.client_address.resolve(remote_ip, raw)};
    try {
      if (qpos != std::string::npos) {
        std::string_view q(target);
        q.remove_prefix(qpos + 1);
        while (!q.empty()) {
          auto amp = q.find('&');
          auto part = q.substr(0, amp);
          auto eq = part.find('=');
          auto k = percent_decode(part.substr(0, eq), true);
          auto v = eq == std::string_view::npos ? std::optional<std::string>("")
                                                : percent_decode(part.substr(eq + 1), true);
          if (!k || !v) bad_request("Malformed query string");
          if (!k->empty()) req.query.emplace(std::move(*k), std::move(*v));
          if (amp == std::string_view::npos) break;
          q.remove_prefix(amp + 1);
        }
      }
      if (path == "/v1" || path.rfind("/v1/", 0) == 0) return router.dispatch(req);
      if (!opts.web_root.empty() && (req.method == "GET" || req.method == "HEAD")) {
        if (auto r = serve_static(opts.web_root, path)) return *r;
      }
      not_found();
    } catch (const ApiError& e) {
      Response r;
      r.status = e.status;
      r.body = error_body(e.status, e.code, e.what(), e.extra);
      r.headers = e.headers;
      return r;
    } catch (const std::exception& e) {
      log_line("error", std::string("unhandled failure on ") + req.method + " " + path + ": " +
                            e.what());
      Response r;
      r.status = 500;
      r.body = error_body(500, "internal_error", "Internal server error");
      return r;
    }
  }

  void add_cors(const BeastRequest& req, bhttp::response<bhttp::string_body>& res) {
    auto it = req.find(bhttp::field::origin);
    if (it == req.end()) return;
    std::string origin(it->value());
    if (opts.cors_origins.count(origin)) {
      res.set(bhttp::field::access_control_allow_origin, origin);
      res.set(bhttp::field::access_control_max_age, "600");
    }
    res.set(bhttp::field::vary, "Origin");
  }

  bhttp::response<bhttp::string_body> respond(const BeastRequest& req,
                                              const std::string& remote_ip) {
    bhttp::response<bhttp::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    if (req.method() == bhttp::verb::options) {
      res.result(bhttp::status::no_content);
      res.set(bhttp::field::access_control_allow_methods, kAllowMethods);
      res.set(bhttp::field::access_control_allow_headers, kAllowHeaders);
      add_cors(req, res);
      return res;
    }
    Response r = handle(req, remote_ip);
    res.result(static_cast<unsigned>(r.status));
    if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
    res.set("X-Content-Type-Options", "nosniff");
    bool is_api = std::string_view(req.target()).rfind("/v1", 0) == 0;
    if (is_api) res.set(bhttp::field::cache_control, "no-store");
    for (auto& [k, v] : r.headers) res.set(k, v);
    add_cors(req, res);
    if (req.method() != bhttp::verb::head) res.body() = std::move(r.body);
    else res.content_length(r.body.size());
    if (req.method() != bhttp::verb::head) res.prepare_payload();
    return res;
  }
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& srv) : stream_(std::move(socket)), srv_(srv) {
    boost::system::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ip_ = ep.address().to_string();
  }
  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(srv_.opts.body_limit);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(std::chrono::seconds(60));
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->on_read(ec);
                      });
  }

  void on_read(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      close();
      return;
    }
    if (ec) {
      int status = ec == bhttp::error::body_limit ? 413 : 400;
      std::string code = status == 413 ? "payload_too_large" : "bad_request";
      std::string msg = status == 413 ? "Request body is too large" : "Malformed HTTP request";
      auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
      res->result(static_cast<unsigned>(status));
      res->set(bhttp::field::content_type, "application/json");
      res->body() = error_body(status, code, msg);
      res->keep_alive(false);
      res->prepare_payload();
      bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code,
                                                                          std::size_t) {
        self->drain_then_close();
      });
      return;
    }
    srv_.in_flight++;
    auto req = std::make_shared<BeastRequest>(parser_->release());
    asio::post(srv_.workers_for(*req), [self = shared_from_this(), req] {
      auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
          self->srv_.respond(*req, self->remote_ip_));
      self->srv_.in_flight--;
      asio::post(self->stream_.get_executor(), [self, res] { self->write(res); });
    });
  }

  void write(const std::shared_ptr<bhttp::response<bhttp::string_body>>& res) {
    if (srv_.stopping) res->keep_alive(false);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec,
                                                                        std::size_t) {
      if (ec || !res->keep_alive()) {
        self->close();
        return;
      }
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  // A refused request may still be arriving (a body over the limit). Closing with unread input
  // makes the kernel reset the connection, and the client can lose the answer it was sent;
  // so read and drop what keeps coming, for a bounded time and amount, before letting go.
  void drain_then_close() {
    close();
    stream_.expires_after(std::chrono::seconds(5));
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

  static constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;
  std::array<char, 16 * 1024> drain_buf_{};
  std::size_t drained_ = 0;

  beast::tcp_stream stream_;
  Server::Impl& srv_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_ip_;
};

void accept_loop(Server::Impl& srv) {
  srv.acceptor.async_accept(asio::make_strand(srv.ioc),
                            [&srv](beast::error_code ec, tcp::socket socket) {
                              if (ec) {
                                if (!srv.acceptor.is_open()) return;
                              } else {
                                socket.set_option(tcp::no_delay(true), ec);
                                std::make_shared<Session>(std::move(socket), srv)->start();
                              }
                              accept_loop(srv);
                            });
}

}  // namespace

Server::Server(ServerOptions opts, const Router& router)
    : impl_(std::make_unique<Impl>(std::move(opts), router)) {}
Server::~Server() = default;

std::uint16_t Server::bind() {
  auto& a = impl_->acceptor;
  tcp::endpoint ep(asio::ip::make_address(impl_->opts.host), impl_->opts.port);
  a.open(ep.protocol());
  a.set_option(asio::socket_base::reuse_address(true));
  a.bind(ep);
  a.listen(asio::socket_base::max_listen_connections);
  return a.local_endpoint().port();
}

void Server::stop() {
  asio::post(impl_->ioc, [this] {
    impl_->stopping = true;
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->signals.cancel(ec);
    // Requests already being handled finish (their transactions commit and their answers go
    // out); then everything stops.
    auto timer = std::make_shared<asio::steady_timer>(impl_->ioc);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, timer, deadline, poll]() {
      if (impl_->in_flight == 0 || std::chrono::steady_clock::now() > deadline) {
        timer->expires_after(std::chrono::milliseconds(50));
        timer->async_wait([this, poll](beast::error_code) {
          impl_->ioc.stop();
          *poll = nullptr;
        });
        return;
      }
      timer->expires_after(std::chrono::milliseconds(20));
      timer->async_wait([poll](beast::error_code) {
        if (*poll) (*poll)();
      });
    };
    (*poll)();
  });
}

void Server::run() {
  impl_->signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) stop();
  });
  accept_loop(*impl_);
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  unsigned n = impl_->opts.threads;
  // Handlers block on the database, so there are more workers than cores: waiting costs no CPU,
  // and enough of them keep the cores busy while others wait.
  if (n == 0) n = std::max(16u, hw * 8);
  impl_->readers.emplace(std::max(1u, n / 2));
  impl_->writers.emplace(std::max(1u, n - n / 2));
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < std::min(hw, 4u); ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
  // Handlers still running finish (their transactions commit); nothing queued starts.
  for (auto* pool : {&*impl_->readers, &*impl_->writers}) {
    pool->stop();
    pool->join();
  }
}

}  // namespace qx::http
