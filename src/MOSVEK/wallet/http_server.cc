/*
 * Accepts TCP connections, hands each HTTP request to the service and writes back its answer. A
 * connection is a Session that loops from reading to handling to writing until an error, a dropped
 * answer or the end of keep-alive closes it. Its pending handler holds a shared_ptr to it, so a
 * session lives as long as it has work outstanding. Listen must have succeeded before Run, which
 * starts the accept loop and lends the calling thread to the io_context.
 */
#include "src/MOSVEK/wallet/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <optional>
#include <thread>
#include <vector>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace wallet_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr uint64_t kMaxBody = uint64_t{64} * 1024;

// This thread's database connection, made on its first call.
Ledger& ThreadLedger(const std::string& conninfo) {
  // A libpq connection must not be used by two threads at once, so each thread keeps its own. Only
  // the conninfo of the thread's first call counts; later ones are ignored.
  thread_local std::unique_ptr<Ledger> ledger;
  if (!ledger) ledger = std::make_unique<Ledger>(conninfo);
  return *ledger;
}

// The socket arrives bound to a strand and the timer takes the same executor, so two handlers of
// one session never run at once and the members need no lock.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Service& service,
          const std::string& conninfo)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        service_(service),
        conninfo_(conninfo) {
    // The peer may already be gone, in which case the lookup fails and remote_ stays empty; it is
    // used for the request and for logging.
    beast::error_code ec;
    const tcp::endpoint e = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = e.address().to_string() + ":" + std::to_string(e.port());
  }

  // Kept out of the constructor because shared_from_this needs an owning shared_ptr to exist. The
  // dispatch moves the first read onto the session's strand.
  void Start() {
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->DoRead(); });
  }

 private:
  void DoRead() {
    // A parser serves one message only, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    // The limit spans the whole read, both the idle wait and the arrival of header and body.
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    // A peer that hangs up or stays idle is the normal end of a connection and is not logged.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset) {
      return Close();
    }
    // This also covers a body over kMaxBody: the connection closes without an HTTP answer.
    if (ec) {
      FLOG_WARNF("request from %s unreadable: %s", remote_, ec.message());
      return Close();
    }
    http::request<http::string_body> req = parser_->release();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    if (auto it = req.find("X-Signature"); it != req.end()) {
      r.signature = std::string(it->value());
    }
    r.body = std::move(req.body());
    r.remote = remote_;
    // Kept in a member because req is gone by the time the write completes and the choice between
    // reading on and closing is made.
    keep_alive_ = req.keep_alive();
    Answer a;
    try {
      // The call is synchronous and occupies this thread for its database work, so with 4 threads
      // at most 4 requests are handled at once.
      a = service_.Handle(r, ThreadLedger(conninfo_));
    } catch (const std::exception& e) {
      // Nothing was committed that the caller cannot ask for again.
      FLOG_FAILUREF("%s %s from %s failed: %s", r.method, r.target, remote_,
                    e.what());
      a = Answer{};
      a.status = 500;
      a.content_type = "text/plain; charset=utf-8";
      a.body = "internal error\n";
    }
    // Checked before the delay, so a dropped answer closes the connection immediately.
    if (a.drop) return Close();
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(a.status));
    res_.set(http::field::content_type, a.content_type);
    if (!a.signature.empty()) res_.set("X-Signature", a.signature);
    res_.keep_alive(keep_alive_);
    res_.body() = std::move(a.body);
    // Derives Content-Length from the body, so it must come after the body is set.
    res_.prepare_payload();
    // The request has already been handled here; only the answer waits. A timer is used so that
    // the thread can serve other sessions meanwhile.
    if (a.delay.count() > 0) {
      timer_.expires_after(a.delay);
      timer_.async_wait(
          [self = shared_from_this()](beast::error_code) { self->DoWrite(); });
      return;
    }
    DoWrite();
  }

  void DoWrite() {
    stream_.expires_after(kWriteTimeout);
    http::async_write(
        stream_, res_,
        [self = shared_from_this()](beast::error_code ec, size_t) {
          if (ec || !self->keep_alive_) return self->Close();
          self->DoRead();
        });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // Declared before timer_, which is built from this stream's executor.
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // A member rather than a local, because async_write refers to it until the write completes.
  http::response<http::string_body> res_;
  const Service& service_;
  // Refers to the string in Impl, which outlives the sessions.
  const std::string& conninfo_;
  std::string remote_;
  bool keep_alive_ = true;
};

}  // namespace

struct HttpServer::Impl {
  Impl(const Service& s, std::string c, int n)
      : service(s),
        conninfo(std::move(c)),
        threads(n < 1 ? 1 : n),
        ioc(threads),
        acceptor(ioc) {}

  void DoAccept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec,
                                                         tcp::socket socket) {
      // The acceptor was closed or cancelled, so the loop ends without accepting again.
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, say: try again shortly instead of spinning.
        FLOG_WARNF("accept: %s", ec.message());
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](beast::error_code) { DoAccept(); });
        return;
      }
      std::make_shared<Session>(std::move(socket), service, conninfo)->Start();
      DoAccept();
    });
  }

  const Service& service;
  // Declared before ioc, and so destroyed after it: destroying the io_context releases handlers
  // whose sessions still refer to this string.
  const std::string conninfo;
  const int threads;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::steady_timer retry{ioc};
};

HttpServer::HttpServer(const Service& service, std::string conninfo,
                       int threads)
    : impl_(std::make_unique<Impl>(service, std::move(conninfo), threads)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
HttpServer::~HttpServer() = default;

utils::Status HttpServer::Listen(std::string_view address) {
  std::string_view host, port;
  // The last colon separates the port, so "[::1]:8090" splits into "[::1]" and "8090"; the
  // brackets come off below.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return utils::Status::InvalidArgument(
        "listen address " + std::string(address) + ": must be host:port");
  }
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int number = -1;
  const auto [end, ec] =
      std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be digits: "80x" stops early and an empty port fails to parse.
  if (ec != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535) {
    return utils::Status::InvalidArgument(
        "listen address " + std::string(address) +
        ": the port must be a number 0-65535");
  }
  beast::error_code err;
  tcp::resolver resolver(impl_->ioc);
  auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host,
                                  std::to_string(number), err);
  if (err || results.empty()) {
    return utils::Status::InvalidArgument(
        "listen address " + std::string(address) + ": " + err.message());
  }
  // Only the first resolved address is bound, even when the name has several.
  const tcp::endpoint endpoint = results.begin()->endpoint();
  tcp::acceptor& a = impl_->acceptor;
  a.open(endpoint.protocol(), err);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. Each
  // step runs only if the earlier ones succeeded, so err holds the first failure.
  if (!err) a.set_option(asio::socket_base::reuse_address(true), err);
  if (!err) a.bind(endpoint, err);
  if (!err) a.listen(asio::socket_base::max_listen_connections, err);
  if (err) {
    return utils::Status::Unavailable(
        "cannot listen on " + std::string(address) + ": " + err.message());
  }
  return utils::Status::Ok();
}

// After Listen with port 0 this gives the port the system chose; without an open acceptor it gives
// 0.
uint16_t HttpServer::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Run() {
  asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
  // Stopping drops the pending work, but a handler already running finishes before its thread
  // leaves run.
  signals.async_wait([this](beast::error_code, int) { impl_->ioc.stop(); });
  impl_->DoAccept();
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread serves too: 4 threads means 3 workers.
  for (int i = 1; i < impl_->threads; ++i) {
    workers.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (std::thread& t : workers) t.join();
}

}  // namespace wallet_server
