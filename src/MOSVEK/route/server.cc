#include "src/MOSVEK/route/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/route/connection_tracker.h"
#include "src/MOSVEK/route/listen_address.h"
#include "src/MOSVEK/route/request_reader.h"

namespace route {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr size_t kReadChunk = 4096;
constexpr int64_t kDefaultMaxBody = 1 << 20;
// How long a connection closed after an over-limit body keeps swallowing the
// rest of that body, so the client reads our answer instead of a reset.
constexpr auto kDrainTime = std::chrono::seconds(2);

ServerOptions Normalize(ServerOptions o) {
  if (o.threads <= 0)
    o.threads =
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (o.max_body_bytes <= 0) o.max_body_bytes = kDefaultMaxBody;
  for (auto& [path, limit] : o.path_body_bytes) {
    if (limit <= 0 || limit > o.max_body_bytes) limit = o.max_body_bytes;
  }
  const ServerOptions defaults;
  if (o.max_connections <= 0) o.max_connections = defaults.max_connections;
  if (o.read_timeout.count() <= 0) o.read_timeout = defaults.read_timeout;
  if (o.header_timeout.count() <= 0) o.header_timeout = defaults.header_timeout;
  if (o.idle_timeout.count() <= 0) o.idle_timeout = defaults.idle_timeout;
  return o;
}

// Connections open and refused, shared by the listener and every session.
struct ConnectionCount {
  std::atomic<int64_t> open{0};
  std::atomic<uint64_t> refused{0};
  // A stop is announced: answers close their connections.
  std::atomic<bool> closing{false};
};

// One client connection: reads requests one after another, hands each to the
// router and writes the answer. Lives on its own strand; owned by the
// completion handlers in flight.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // REQUIRES: `count.open` already counts this connection; the session
  // gives it back when it ends.
  Session(tcp::socket&& socket, const Router& router,
          const ServerOptions& options, ConnectionCount& count,
          ConnectionTracker& tracker)
      : stream_(std::move(socket)),
        router_(router),
        options_(options),
        count_(count),
        tracker_(tracker) {
    beast::error_code ec;
    tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      remote_ = peer.address().is_v6() ? "[" + peer.address().to_string() + "]"
                                       : peer.address().to_string();
      remote_ += ":" + std::to_string(peer.port());
    }
  }

  ~Session() {
    tracker_.Remove(this);
    count_.open.fetch_sub(1, std::memory_order_relaxed);
  }

  void Start() {
    std::weak_ptr<Session> weak = weak_from_this();
    tracker_.Add(this, [weak, ex = stream_.get_executor()] {
      net::post(ex, [weak] {
        if (auto self = weak.lock()) self->Finish();
      });
    });
    net::dispatch(
        stream_.get_executor(),
        beast::bind_front_handler(&Session::DoRead, shared_from_this()));
  }

 private:
  // The server is stopping: a kept-alive connection waiting for its next
  // request closes now, any other after answering its request. A new
  // connection still gets its first request read (its client has just been
  // accepted and is sending it), and bytes already waiting are a request
  // that got in.
  void Finish() {
    draining_ = true;
    beast::error_code ec;
    if (idle_ && served_ > 0 && buffer_.size() == 0 &&
        stream_.socket().available(ec) == 0) {
      stream_.cancel();
    }
  }

  // Waits for the next request: a kept-alive connection may stay quiet for
  // the idle timeout, then its header must arrive within the header timeout.
  void DoRead() {
    idle_ = true;
    parser_.emplace();
    PrepareParser(*parser_);
    body_unread_ = false;
    header_clock_started_ = false;
    if (buffer_.size() > 0 || served_ == 0)
      StartHeaderClock();
    else
      stream_.expires_after(options_.idle_timeout);
    ParseHeader();
  }

  void StartHeaderClock() {
    header_clock_started_ = true;
    stream_.expires_after(options_.header_timeout);
  }

  // Feeds the buffered bytes to the parser and reads more until the header
  // is complete. Done by hand rather than with async_read_header so the raw
  // header bytes can be checked before the parser folds them.
  void ParseHeader() {
    if (buffer_.size() > 0) {
      const auto data = buffer_.data();
      HeaderStep step = route::ParseHeader(
          *parser_,
          std::string_view(static_cast<const char*>(data.data()), data.size()));
      buffer_.consume(step.used);
      if (step.refusal != 0)
        return Refuse(static_cast<http::status>(step.refusal));
      if (step.done) return OnHeader();
    }
    stream_.async_read_some(
        buffer_.prepare(kReadChunk),
        beast::bind_front_handler(&Session::OnHeaderBytes, shared_from_this()));
  }

  void OnHeaderBytes(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (ec == net::error::eof) {
      HeaderStep step = HeaderAtEndOfStream(*parser_);
      if (step.refusal != 0)
        return Refuse(static_cast<http::status>(step.refusal));
      return Close();
    }
    if (ec) return Close();
    if (n > 0) idle_ = false;
    if (!header_clock_started_) StartHeaderClock();
    ParseHeader();
  }

  // The body limit of the request whose header was just read.
  int64_t BodyLimit() const {
    if (options_.path_body_bytes.empty()) return options_.max_body_bytes;
    const auto raw = parser_->get().target();
    std::string_view target(raw.data(), raw.size());
    target = target.substr(0, target.find('?'));
    const auto it = options_.path_body_bytes.find(target);
    return it == options_.path_body_bytes.end() ? options_.max_body_bytes
                                                : it->second;
  }

  void OnHeader() {
    idle_ = false;
    if (parser_->is_done()) return Answer({});
    body_limit_ = BodyLimit();
    auto length = parser_->content_length();
    if (length && *length > static_cast<uint64_t>(body_limit_)) {
      body_unread_ = true;
      return Answer(kBodyTooLarge);
    }
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      continue_ = {http::status::continue_, parser_->get().version()};
      stream_.expires_after(options_.read_timeout);
      return http::async_write(
          stream_, continue_,
          beast::bind_front_handler(&Session::OnContinue, shared_from_this()));
    }
    ReadBody();
  }

  void OnContinue(beast::error_code ec, std::size_t) {
    if (ec) return Close();
    ReadBody();
  }

  void ReadBody() {
    parser_->body_limit(static_cast<uint64_t>(body_limit_));
    // A body that came in with its header (a small POST usually does) is
    // taken from the buffer at once, without a read operation.
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return OnBody(ec, 0);
    }
    if (parser_->is_done()) return OnBody({}, 0);
    stream_.expires_after(options_.read_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      body_unread_ = true;
      return Answer(kBodyTooLarge);
    }
    if (int status = BodyRefusal(ec); status != 0) {
      return Refuse(static_cast<http::status>(status));
    }
    if (ec) return Close();
    Answer({});
  }

  // Hands the request to the router and writes its answer.
  void Answer(std::string_view body_error) {
    auto& msg = parser_->get();
    Request req;
    if (!ToRequest(*parser_, body_error, &req))
      return Refuse(http::status::bad_request);
    req.remote = remote_;
    Response out;
    try {
      out = router_.Serve(req);
    } catch (
        ...) {  // the router's own recovery failed; never unwind the io thread
      out = Response{500, {}, {}, {}};
    }
    // While the server drains before a stop, every answer closes its
    // connection, so a proxy opens new ones and finds the instance gone
    // only at connect time, where it can still try another.
    const bool keep_alive = msg.keep_alive() && !body_unread_ && !draining_ &&
                            !count_.closing.load(std::memory_order_relaxed);
    ++served_;
    res_ = {};
    res_.version(msg.version());
    res_.result(static_cast<unsigned>(out.status));
    for (auto& [name, value] : out.headers) res_.insert(name, value);
    res_.keep_alive(keep_alive);
    const auto cls = http::to_status_class(res_.result());
    if (cls == http::status_class::informational ||
        res_.result() == http::status::no_content ||
        res_.result() == http::status::not_modified) {
      res_.erase(http::field::content_length);  // these statuses carry no body
    } else {
      res_.body() = std::move(out.body);
      res_.prepare_payload();
      // HEAD: the length a GET would have, without its body.
      if (msg.method() == http::verb::head) res_.body().clear();
    }
    Write(keep_alive);
  }

  // Answers a request the server could not parse, then closes.
  void Refuse(http::status status) {
    res_ = {status, 11};
    res_.set(http::field::content_type, "text/plain; charset=utf-8");
    res_.body() = std::to_string(static_cast<unsigned>(status)) + " " +
                  std::string(http::obsolete_reason(status));
    res_.keep_alive(false);
    res_.prepare_payload();
    body_unread_ = true;
    Write(false);
  }

  void Write(bool keep_alive) {
    stream_.expires_after(options_.read_timeout);
    http::async_write(stream_, res_,
                      beast::bind_front_handler(
                          &Session::OnWrite, shared_from_this(), keep_alive));
  }

  void OnWrite(bool keep_alive, beast::error_code ec, std::size_t) {
    if (ec) return;
    if (keep_alive && !draining_) return DoRead();
    if (body_unread_) return Drain();
    Close();
  }

  // Closes our side, then reads and drops what the client still sends until
  // it closes too or kDrainTime has passed.
  void Drain() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kDrainTime);
    DrainMore();
  }

  void DrainMore() {
    if (!drain_buf_) drain_buf_ = std::make_unique<std::array<char, 4096>>();
    stream_.async_read_some(
        net::buffer(*drain_buf_),
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (!ec) self->DrainMore();
        });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  const Router& router_;
  const ServerOptions& options_;
  ConnectionCount& count_;
  ConnectionTracker& tracker_;
  std::string remote_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::empty_body> continue_;
  http::response<http::string_body> res_;
  // Only a connection closed after an unread body needs it; allocated then,
  // so the thousands of connections a server holds stay small.
  std::unique_ptr<std::array<char, 4096>> drain_buf_;
  bool body_unread_ = false;  // the connection cannot carry another request
  bool header_clock_started_ = false;
  bool idle_ = false;       // waiting for the first byte of a request
  int64_t served_ = 0;      // requests answered
  bool draining_ = false;   // the server is stopping: no further request
  int64_t body_limit_ = 0;  // of the request being read
};

// Accepts connections and starts a Session for each. Accept failures such as
// running out of descriptors are retried with a growing pause; any other
// failure ends serving through `on_fail`.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, tcp::acceptor acceptor, const Router& router,
           const ServerOptions& options, ConnectionCount& count,
           ConnectionTracker& tracker, std::function<void()> on_fail)
      : ioc_(ioc),
        acceptor_(std::move(acceptor)),
        retry_(acceptor_.get_executor()),
        router_(router),
        options_(options),
        count_(count),
        tracker_(tracker),
        on_fail_(std::move(on_fail)) {}

  void Start() {
    net::dispatch(acceptor_.get_executor(),
                  [self = shared_from_this()] { self->DoAccept(); });
  }

  // Closes the listening socket; new clients are refused from now on.
  // Clients the kernel has already queued have connected and may have sent
  // their request: they are taken in first.
  void StopAccepting() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->stopped_ = true;
      self->retry_.cancel();
      beast::error_code ec;
      self->acceptor_.non_blocking(true, ec);
      while (!ec) {
        tcp::socket socket(self->ConnectionExecutor());
        self->acceptor_.accept(socket, ec);
        if (!ec) self->StartSession(std::move(socket));
      }
      self->acceptor_.close(ec);
    });
  }

 private:
  void DoAccept() {
    acceptor_.async_accept(
        ConnectionExecutor(),
        beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

  // Where a new connection's handlers run: on a strand of its own when
  // several threads serve, straight on the one serving thread otherwise
  // (a strand would only cost its queue and lock there).
  net::any_io_executor ConnectionExecutor() {
    if (options_.threads == 1) return ioc_.get_executor();
    return net::make_strand(ioc_);
  }

  void StartSession(tcp::socket socket) {
    if (count_.open.fetch_add(1, std::memory_order_relaxed) >=
        options_.max_connections) {
      count_.open.fetch_sub(1, std::memory_order_relaxed);
      return Refuse(std::move(socket));
    }
    std::make_shared<Session>(std::move(socket), router_, options_, count_,
                              tracker_)
        ->Start();
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (!ec && stopped_) return StartSession(std::move(socket));
    if (ec == net::error::operation_aborted || stopped_) return;
    if (ec == net::error::bad_descriptor ||
        ec == net::error::invalid_argument) {
      return on_fail_();
    }
    if (ec) {
      pause_ = std::min(pause_ == std::chrono::milliseconds(0)
                            ? std::chrono::milliseconds(5)
                            : pause_ * 2,
                        std::chrono::milliseconds(1000));
      retry_.expires_after(pause_);
      retry_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e && !self->stopped_) self->DoAccept();
      });
      return;
    }
    pause_ = std::chrono::milliseconds(0);
    StartSession(std::move(socket));
    AcceptQueued();
    DoAccept();
  }

  // Takes the clients the kernel has already queued, up to a burst, before
  // waiting again. One accept per turn of the event loop would leave each
  // of a thousand clients connecting at once waiting behind every request in
  // flight, for a second and more. A failure here (none queued, or out of
  // descriptors) is left to the asynchronous accept, which backs off.
  void AcceptQueued() {
    constexpr int kBurst = 256;
    beast::error_code ec;
    acceptor_.non_blocking(true, ec);
    for (int i = 0; i < kBurst && !ec && !stopped_; ++i) {
      tcp::socket socket(ConnectionExecutor());
      acceptor_.accept(socket, ec);
      if (!ec) StartSession(std::move(socket));
    }
  }

  // Closes a connection beyond the limit at once, without reading from it;
  // the reset tells the client to try again later.
  void Refuse(tcp::socket socket) {
    const uint64_t refused =
        count_.refused.fetch_add(1, std::memory_order_relaxed) + 1;
    metrics::Server().connections_refused.Inc();
    beast::error_code ec;
    socket.set_option(net::socket_base::linger(true, 0), ec);
    socket.close(ec);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_refusal_log_ >= std::chrono::seconds(1)) {
      last_refusal_log_ = now;
      FLOG_WARNF("connection limit %d reached: %d connections refused so far",
                 options_.max_connections, refused);
    }
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;  // on a strand: accepting and stopping never overlap
  net::steady_timer retry_;
  const Router& router_;
  const ServerOptions& options_;
  ConnectionCount& count_;
  ConnectionTracker& tracker_;
  std::function<void()> on_fail_;
  std::chrono::milliseconds pause_{0};
  std::chrono::steady_clock::time_point last_refusal_log_{};
  bool stopped_ = false;
};

// Opens, binds and listens on `ep`. IPv6 wildcards also take IPv4 clients.
bool Bind(tcp::acceptor& acceptor, const tcp::endpoint& ep,
          beast::error_code& ec) {
  acceptor.close(ec);
  acceptor.open(ep.protocol(), ec);
  if (ec) return false;
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (ep.address().is_v6() && ep.address().is_unspecified()) {
    acceptor.set_option(net::ip::v6_only(false), ec);
  }
  acceptor.bind(ep, ec);
  if (ec) return false;
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  return !ec;
}

}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, const ServerOptions& o)
      : router(r),
        options(Normalize(o)),
        ioc(options.threads),
        grace_timer(ioc),
        drain_timer(ioc) {}

  const Router& router;
  const ServerOptions options;
  ConnectionCount count;  // outlives the sessions, which go with ioc
  // Before the io_context: sessions destroyed with it still unregister.
  ConnectionTracker tracker;
  net::io_context ioc;
  net::steady_timer grace_timer;
  net::steady_timer drain_timer;
  std::shared_ptr<Listener> listener;
  std::atomic<bool> shutting_down{false};
  uint16_t port = 0;
};

HttpServer::HttpServer(const Router& router, const ServerOptions& options)
    : impl_(std::make_unique<Impl>(router, options)) {}

HttpServer::~HttpServer() {
  impl_->ioc.stop();
  impl_->listener.reset();
}

utils::Status HttpServer::Listen(std::string_view address) {
  utils::Expected<HostPort> hp = SplitHostPort(address);
  if (!hp.ok()) return hp.status();
  tcp::resolver resolver(impl_->ioc);
  beast::error_code ec;
  // An empty host means every interface: the IPv6 wildcard, falling back to
  // the IPv4 one where IPv6 is unavailable.
  std::vector<std::string> hosts =
      hp->host.empty() ? std::vector<std::string>{"::", "0.0.0.0"}
                       : std::vector<std::string>{hp->host};
  tcp::acceptor acceptor(net::make_strand(impl_->ioc));
  for (const std::string& host : hosts) {
    auto results = resolver.resolve(host, hp->port, tcp::resolver::passive, ec);
    if (ec) continue;
    std::vector<tcp::endpoint> eps;
    for (const auto& r : results) eps.push_back(r.endpoint());
    // Like most servers, prefer IPv4 when a name has both kinds of address.
    std::stable_sort(eps.begin(), eps.end(), [](const auto& a, const auto& b) {
      return a.address().is_v4() && !b.address().is_v4();
    });
    for (const auto& ep : eps) {
      if (Bind(acceptor, ep, ec)) {
        impl_->port = acceptor.local_endpoint(ec).port();
        impl_->listener = std::make_shared<Listener>(
            impl_->ioc, std::move(acceptor), impl_->router, impl_->options,
            impl_->count, impl_->tracker, [this] { Stop(); });
        impl_->listener->Start();
        return utils::Status::Ok();
      }
    }
  }
  return utils::Status::Unavailable("listen tcp " + std::string(address) +
                                    ": " + ec.message());
}

uint16_t HttpServer::port() const { return impl_->port; }

int64_t HttpServer::open_connections() const {
  return impl_->count.open.load(std::memory_order_relaxed);
}

uint64_t HttpServer::connections_refused() const {
  return impl_->count.refused.load(std::memory_order_relaxed);
}

void HttpServer::Run() {
  if (!impl_->listener) return;
  std::optional<net::signal_set> signals;
  if (impl_->options.stop_on_signals) {
    signals.emplace(impl_->ioc, SIGINT, SIGTERM);
    signals->async_wait([this, &signals](beast::error_code ec, int) {
      if (ec) return;
      if (impl_->options.on_stopping) impl_->options.on_stopping();
      Drain(impl_->options.drain_delay);
      // A second signal does not wait for the drain.
      signals->async_wait([this](beast::error_code e, int) {
        if (!e) Stop();
      });
    });
  }
  std::vector<std::thread> threads;
  for (int i = 1; i < impl_->options.threads; ++i) {
    threads.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (auto& t : threads) t.join();
}

void HttpServer::Stop() { impl_->ioc.stop(); }

void HttpServer::Drain(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return Shutdown(impl_->options.shutdown_grace);
  impl_->count.closing.store(true);
  net::post(impl_->ioc, [this, delay] {
    impl_->drain_timer.expires_after(delay);
    impl_->drain_timer.async_wait([this](beast::error_code ec) {
      if (!ec) Shutdown(impl_->options.shutdown_grace);
    });
  });
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  if (impl_->shutting_down.exchange(true)) return;
  if (impl_->listener) impl_->listener->StopAccepting();
  net::post(impl_->ioc, [this, grace] {
    impl_->grace_timer.expires_after(grace);
    impl_->grace_timer.async_wait([this](beast::error_code ec) {
      if (!ec) Stop();
    });
    impl_->tracker.Drain([this] { Stop(); });
  });
}

utils::Status Serve(std::string_view address, const Router& router,
                    const ServerOptions& options) {
  HttpServer server(router, options);
  if (utils::Status s = server.Listen(address); !s.ok()) return s;
  server.Run();
  return utils::Status::Ok();
}

}  // namespace route
