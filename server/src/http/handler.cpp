/*
 * Turns one raw request into its answer in two steps. First, prepare parses the target and, for
 * /v1 paths, finds the route, so the caller can pick workers by its access; any failure is stored
 * in the Exchange rather than thrown. Then respond runs the route or serves a page, turns every
 * failure into a JSON error through failure_answer, and fill adds status, headers, CORS and body.
 * For a streaming answer respond leaves the body empty, and produce then builds it.
 */
#include "http/handler.hpp"

#include "http/static_files.hpp"
#include "util/log.hpp"

namespace qx::http {

namespace {

constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
constexpr const char* kAllowHeaders = "authorization, content-type, if-match";

// Matches "/v1" itself and any path under "/v1/"; rfind at position 0 only tests for a prefix.
bool is_api_path(std::string_view path) { return path == "/v1" || path.rfind("/v1/", 0) == 0; }

std::string_view path_of(const BeastRequest& raw) {
  std::string_view target = raw.target();
  // With no '?', find gives npos and substr keeps the whole target.
  return target.substr(0, target.find('?'));
}

}  // namespace

Response error_response(const ApiError& e) {
  json::object o;
  o["error"] = e.code;
  o["message"] = e.what();
  // Extra fields are written last, so an extra key named "error" or "message" replaces those
  // fields.
  for (const auto& [k, v] : e.extra) o[k] = v;
  Response r;
  r.status = e.status;
  r.body = json::serialize(o);
  r.headers = e.headers;
  return r;
}

BeastResponse transport_error(int status, const std::string& code, const std::string& message) {
  Response r = error_response(ApiError(status, code, message));
  BeastResponse res;
  res.result(static_cast<unsigned>(r.status));
  res.set(bhttp::field::content_type, r.content_type);
  for (auto& [k, v] : r.headers) res.set(k, v);
  res.body() = std::move(r.body);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

RequestHandler::RequestHandler(HandlerOptions opts, const Router& router)
    : opts_(std::move(opts)), router_(router) {}

std::shared_ptr<Exchange> RequestHandler::prepare(BeastRequest raw,
                                                  const std::string& peer_address) const {
  auto ex = std::make_shared<Exchange>(std::move(raw));
  // A preflight is answered from the headers alone.
  if (ex->raw_.method() == bhttp::verb::options) return ex;
  // A throw from parsing, resolving the client address or routing is kept rather than raised, so a
  // 400, 404 or 405 is answered later in handle, like a handler's own error.
  try {
    ex->request_.emplace(ex->raw_, peer_address);
    ex->request_->remote_ip = opts_.client_address.resolve(peer_address, ex->raw_);
    // Non-API paths leave route_ null and access at its default of reads, so static pages run on
    // the read workers.
    if (is_api_path(ex->request_->path)) {
      ex->route_ = &router_.route_for(*ex->request_);
      ex->access_ = ex->route_->access;
    }
  } catch (...) {
    ex->failure_ = std::current_exception();
  }
  return ex;
}

Response RequestHandler::handle(Exchange& ex) const {
  try {
    if (ex.failure_) std::rethrow_exception(ex.failure_);
    // request_ holds a value here: prepare leaves it empty only when failure_ is also set, and
    // respond never calls handle for OPTIONS.
    Request& req = *ex.request_;
    if (ex.route_) return ex.route_->handler(req);
    // A POST or other method to a non-API path falls through to the 404 below.
    if (!opts_.web_root.empty() && (req.method == "GET" || req.method == "HEAD")) {
      if (auto r = serve_static(opts_.web_root, req.path)) return *r;
      // A browser asking for a page that does not exist gets the UI's own 404 page; scripts
      // and API clients keep the JSON error they can read.
      auto accept = req.header("accept");
      if (accept && accept->find("text/html") != std::string_view::npos) {
        if (auto page = serve_static(opts_.web_root, "/404.html")) {
          page->status = 404;
          return *page;
        }
      }
    }
    not_found();
  } catch (...) {
    return failure_answer(ex, std::current_exception());
  }
}

Response RequestHandler::failure_answer(const Exchange& ex, std::exception_ptr failure) const {
  try {
    // Rethrowing recovers the exception's type. An ApiError keeps its status and message; anything
    // else is logged and answered as a bare 500.
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    return error_response(e);
  } catch (const std::exception& e) {
    log_line("error", std::string("unhandled failure on ") + std::string(ex.raw_.method_string()) +
                          " " + std::string(path_of(ex.raw_)) + ": " + e.what());
  } catch (...) {
    log_line("error", std::string("unhandled failure on ") + std::string(ex.raw_.method_string()) +
                          " " + std::string(path_of(ex.raw_)));
  }
  return error_response(ApiError(500, "internal_error", "Internal server error"));
}

void RequestHandler::add_cors(const BeastRequest& req, BeastResponse& res) const {
  auto it = req.find(bhttp::field::origin);
  if (it == req.end()) return;
  std::string origin(it->value());
  // Allow-Origin echoes the Origin only when it is in the exact set, while Vary: Origin goes on
  // every request that carries an Origin, so caches keep answers for different origins apart.
  if (opts_.cors_origins.count(origin)) {
    res.set(bhttp::field::access_control_allow_origin, origin);
    res.set(bhttp::field::access_control_max_age, "600");
  }
  res.set(bhttp::field::vary, "Origin");
}

BeastResponse RequestHandler::respond(Exchange& ex) const {
  const BeastRequest& req = ex.raw_;
  BeastResponse res;
  res.version(req.version());
  res.keep_alive(req.keep_alive());
  // Preflight: a 204 with the allowed methods and headers, plus CORS when the origin is allowed;
  // no handler runs.
  if (req.method() == bhttp::verb::options) {
    res.result(bhttp::status::no_content);
    res.set(bhttp::field::access_control_allow_methods, kAllowMethods);
    res.set(bhttp::field::access_control_allow_headers, kAllowHeaders);
    add_cors(req, res);
    return res;
  }
  Response r = handle(ex);
  // The producer moves to the Exchange for produce. The body is cleared so fill sets an empty
  // payload for now.
  if (r.stream) {
    ex.stream_ = std::move(r.stream);
    r.body.clear();
  }
  fill(req, r, res);
  return res;
}

void RequestHandler::fill(const BeastRequest& req, Response& r, BeastResponse& res) const {
  res.result(static_cast<unsigned>(r.status));
  if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
  res.set("X-Content-Type-Options", "nosniff");
  if (std::string_view(req.target()).rfind("/v1", 0) == 0)
    res.set(bhttp::field::cache_control, "no-store");
  // Handler headers are set after the defaults, so they can replace Content-Type, Cache-Control or
  // nosniff; add_cors runs later and has the last word on its own fields.
  for (auto& [k, v] : r.headers) res.set(k, v);
  add_cors(req, res);
  if (req.method() != bhttp::verb::head) {
    res.body() = std::move(r.body);
    res.prepare_payload();
  } else {
    // HEAD carries no body but states the length that a GET would carry.
    res.content_length(r.body.size());
  }
}

bool RequestHandler::produce(Exchange& ex, BeastResponse& res, const StreamOut::Sink& sink) const {
  const BeastRequest& req = ex.raw_;
  auto producer = std::move(ex.stream_);
  // A moved-from function is in an unspecified state, so it is reset; streams() then reads false.
  ex.stream_ = nullptr;
  // HTTP/1.0 has no chunks, and an answer ended by closing the connection would look complete
  // when cut short: such clients get the whole answer built first, as HEAD gets its length.
  const bool chunks = req.version() >= 11 && req.method() != bhttp::verb::head;
  StreamOut::Sink first_then_rest;
  if (chunks) {
    // The first chunk switches res to chunked and drops its body before sink sends the header.
    first_then_rest = [&res, &sink, begun = false](std::string& text) mutable {
      if (!begun) {
        begun = true;
        res.body().clear();
        res.chunked(true);
      }
      sink(text);
    };
  }
  StreamOut out(std::move(first_then_rest));
  try {
    producer(out);
    out.finish();
  } catch (...) {
    // Once something has been handed on, the header is out and cannot become an error answer. The
    // error is logged unless the client left, then rethrown.
    if (out.started()) {
      try {
        throw;
      } catch (const StreamAborted&) {
        // The client went: nothing to report.
      } catch (const std::exception& e) {
        log_line("warn", std::string("answer to ") + std::string(req.method_string()) + " " +
                             std::string(path_of(req)) + " cut short: " + e.what());
      } catch (...) {
      }
      throw;
    }
    // res is rebuilt from scratch as the error answer, dropping anything the handler set, and
    // false asks the caller to write it whole.
    Response r = failure_answer(ex, std::current_exception());
    res = BeastResponse();
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    fill(req, r, res);
    return false;
  }
  if (out.started()) return true;
  if (req.method() != bhttp::verb::head) {
    res.body() = std::move(out.text);
    res.prepare_payload();
  } else {
    res.content_length(out.text.size());
  }
  return false;
}

}  // namespace qx::http
