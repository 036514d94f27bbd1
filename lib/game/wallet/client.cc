#include "lib/game/wallet/client.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace wallet {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Idle connections kept for reuse; more are closed after their call.
constexpr size_t kMaxIdle = 64;
// A reply larger than this is not a wallet's answer.
constexpr uint64_t kMaxReplyBytes = uint64_t{64} * 1024;

struct Target {
  std::string host;
  std::string port;
  std::string path;         // without a trailing slash; may be empty
  std::string host_header;  // host:port, an IPv6 host in brackets
};

utils::Expected<Target> ParseUrl(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (url.rfind("https://", 0) == 0) {
    return utils::Status::InvalidArgument(
        "wallet URL " + std::string(url) +
        ": https is not supported; put a TLS proxy (for example nginx) in "
        "front of the wallet and give its http:// address");
  }
  if (url.rfind(kHttp, 0) != 0) {
    return utils::Status::InvalidArgument("wallet URL " + std::string(url) +
                                          ": must be http://host:port[/path]");
  }
  std::string_view rest = url.substr(kHttp.size());
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string path =
      slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.find_first_of("?# ") != std::string::npos) {
    return utils::Status::InvalidArgument(
        "wallet URL " + std::string(url) +
        ": the path must not hold a query, a fragment or spaces");
  }
  Target t;
  std::string_view port;
  const bool bracketed = !authority.empty() && authority.front() == '[';
  if (bracketed) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close + 1 >= authority.size() ||
        authority[close + 1] != ':') {
      return utils::Status::InvalidArgument(
          "wallet URL " + std::string(url) +
          ": must be http://host:port[/path]");
    }
    t.host = std::string(authority.substr(1, close - 1));
    port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
      return utils::Status::InvalidArgument(
          "wallet URL " + std::string(url) +
          ": must name a port (http://host:port[/path])");
    }
    t.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  }
  int number = 0;
  const auto [end, ec] =
      std::from_chars(port.data(), port.data() + port.size(), number);
  if (t.host.empty() ||
      t.host.find_first_of(bracketed ? "@/ []" : "@:/ []") !=
          std::string::npos ||
      ec != std::errc() || end != port.data() + port.size() || number < 1 ||
      number > 65535) {
    return utils::Status::InvalidArgument(
        "wallet URL " + std::string(url) +
        ": must be http://host:port[/path] with a port in 1-65535");
  }
  t.port = std::to_string(number);
  t.path = std::move(path);
  t.host_header = (bracketed ? "[" + t.host + "]" : t.host) + ":" + t.port;
  return t;
}

// One kept-alive connection with the io_context its operations run on, so
// that any calling thread can drive it while it holds it.
struct Connection {
  asio::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
};

// Whether an idle connection is still usable: the wallet has neither
// closed it nor sent anything unasked.
bool StillOpen(Connection& c) {
  if (!c.stream.socket().is_open()) return false;
  char byte = 0;
  const ssize_t n = ::recv(c.stream.socket().native_handle(), &byte, 1,
                           MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string Ms(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + " ms";
}

}  // namespace

struct Client::Impl {
  Options options;
  Target target;
  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;  // guarded by mu

  std::unique_ptr<Connection> TakeIdle() {
    for (;;) {
      std::unique_ptr<Connection> c;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (idle.empty()) return nullptr;
        c = std::move(idle.back());
        idle.pop_back();
      }
      if (StillOpen(*c)) return c;
    }
  }

  void GiveBack(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(c));
  }

  // Runs the connection's io_context until its operation is done or the
  // deadline has passed; then the operation is cancelled and `ec` set to
  // a timeout. Returns by the deadline.
  static void Drive(Connection& c, Clock::time_point deadline,
                    beast::error_code& ec) {
    c.ioc.restart();
    c.ioc.run_until(deadline);
    if (!c.ioc.stopped()) {
      c.stream.socket().close();
      c.ioc.restart();
      c.ioc.run();
      ec = beast::error::timeout;
    } else if (ec == asio::error::operation_aborted) {
      ec = beast::error::timeout;
    }
  }

  // The addresses of the wallet's host name, or nullopt with `ec` set (or
  // clear when the deadline passed first). getaddrinfo cannot be cancelled,
  // so it runs on a thread of its own that this call stops waiting for at
  // the deadline; connections are kept, so this is rare.
  std::optional<std::vector<tcp::endpoint>> Resolve(Clock::time_point deadline,
                                                    beast::error_code& ec) {
    struct Shared {
      std::mutex mu;
      std::condition_variable done_cv;
      bool done = false;
      beast::error_code ec;
      std::vector<tcp::endpoint> endpoints;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host = target.host, port = target.port] {
      asio::io_context ioc;
      tcp::resolver resolver(ioc);
      beast::error_code e;
      std::vector<tcp::endpoint> found;
      for (const auto& entry : resolver.resolve(host, port, e)) {
        found.push_back(entry.endpoint());
      }
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->ec = e;
      shared->endpoints = std::move(found);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mu);
    if (!shared->done_cv.wait_until(lock, deadline,
                                    [&] { return shared->done; })) {
      return std::nullopt;
    }
    ec = shared->ec;
    if (ec) return std::nullopt;
    return std::move(shared->endpoints);
  }

  // A new connection, or nullptr with `problem` set.
  std::unique_ptr<Connection> Open(Clock::time_point deadline,
                                   std::string& problem) {
    auto c = std::make_unique<Connection>();
    beast::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code parsed;
    const auto address = asio::ip::make_address(target.host, parsed);
    if (!parsed) {
      endpoints.emplace_back(address,
                             static_cast<uint16_t>(std::stoi(target.port)));
    } else {
      std::optional<std::vector<tcp::endpoint>> found = Resolve(deadline, ec);
      if (!found) {
        problem = ec ? "resolving " + target.host + ": " + ec.message()
                     : "resolving " + target.host + " took longer than " +
                           Ms(options.timeout);
        return nullptr;
      }
      endpoints = std::move(*found);
    }
    c->stream.expires_at(deadline);
    ec = asio::error::timed_out;
    c->stream.async_connect(
        endpoints, [&](beast::error_code e, const tcp::endpoint&) { ec = e; });
    Drive(*c, deadline, ec);
    if (ec) {
      problem = ec == beast::error::timeout
                    ? "no connection within " + Ms(options.timeout)
                    : "connecting: " + ec.message();
      return nullptr;
    }
    // Small requests go out at once; a failure here only costs latency.
    c->stream.socket().set_option(tcp::no_delay(true), ec);
    return c;
  }

  CallResult Call(wallet::Call call, const std::string& body) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + options.timeout;
    CallResult out = Exchange(call, body, deadline);
    if (options.observe) {
      const std::string_view result = !out.answered             ? "unclear"
                                      : out.reply.error.empty() ? "ok"
                                                                : "error";
      options.observe(
          call, result,
          std::chrono::duration<double>(Clock::now() - start).count());
    }
    return out;
  }

  // Sends the request and reads the answer. A kept-alive connection that
  // was checked before use may still be closed by the wallet just then:
  // when writing the request to a reused connection fails, the request was
  // not delivered whole, so no wallet can have acted on it, and it is sent
  // once more on a new connection. Once a request was written whole it is
  // never sent again here: a lost answer is reported as unclear, and the
  // caller decides (a debit is rolled back, a credit retried by its tx).
  CallResult Exchange(wallet::Call call, const std::string& body,
                      Clock::time_point deadline) {
    CallResult out;
    http::request<http::string_body> req{
        http::verb::post, target.path + "/" + std::string(CallName(call)), 11};
    req.set(http::field::host, target.host_header);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::user_agent, "mosvek-server");
    req.set("X-Signature", Sign(options.secret, body));
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();

    std::unique_ptr<Connection> c = TakeIdle();
    bool reused = c != nullptr;
    for (;;) {
      if (!c) {
        c = Open(deadline, out.problem);
        if (!c) return out;
      }
      beast::error_code ec = asio::error::timed_out;
      c->stream.expires_at(deadline);
      http::async_write(c->stream, req,
                        [&](beast::error_code e, size_t) { ec = e; });
      Drive(*c, deadline, ec);
      if (!ec) break;
      if (reused && ec != beast::error::timeout) {
        reused = false;
        c.reset();
        continue;
      }
      out.problem =
          ec == beast::error::timeout
              ? "sending the request took longer than " + Ms(options.timeout)
              : "sending the request: " + ec.message();
      return out;
    }

    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxReplyBytes);
    beast::error_code ec = asio::error::timed_out;
    c->buffer.clear();
    http::async_read(c->stream, c->buffer, parser,
                     [&](beast::error_code e, size_t) { ec = e; });
    Drive(*c, deadline, ec);
    if (ec) {
      out.problem = ec == beast::error::timeout
                        ? "no answer within " + Ms(options.timeout)
                        : "reading the answer: " + ec.message();
      return out;
    }
    http::response<http::string_body> res = parser.release();
    if (res.keep_alive() && c->buffer.size() == 0) GiveBack(std::move(c));
    if (res.result_int() != 200) {
      out.problem = "HTTP status " + std::to_string(res.result_int());
      return out;
    }
    const auto sig = res.find("X-Signature");
    if (sig == res.end()) {
      out.problem = "the answer is not signed (no X-Signature)";
      return out;
    }
    if (!SignatureMatches(
            options.secret, res.body(),
            std::string_view(sig->value().data(), sig->value().size()))) {
      out.problem = "the answer's signature does not match its body";
      return out;
    }
    utils::Expected<Reply> reply = ParseReply(call, res.body());
    if (!reply.ok()) {
      out.problem = "the answer does not parse: " + reply.status().message();
      return out;
    }
    out.answered = true;
    out.reply = std::move(*reply);
    return out;
  }
};

utils::Expected<std::unique_ptr<Client>> Client::Create(Options options) {
  utils::Expected<Target> target = ParseUrl(options.url);
  if (!target.ok()) return target.status();
  if (options.secret.empty()) {
    return utils::Status::InvalidArgument("the wallet secret is empty");
  }
  if (options.timeout.count() <= 0) {
    return utils::Status::InvalidArgument(
        "the wallet timeout must be above 0 ms");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->target = std::move(*target);
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

CallResult Client::Authenticate(const AuthenticateReq& r) {
  return impl_->Call(Call::kAuthenticate, Encode(r));
}
CallResult Client::Balance(const BalanceReq& r) {
  return impl_->Call(Call::kBalance, Encode(r));
}
CallResult Client::Debit(const MoneyReq& r) {
  return impl_->Call(Call::kDebit, Encode(Call::kDebit, r));
}
CallResult Client::Credit(const MoneyReq& r) {
  return impl_->Call(Call::kCredit, Encode(Call::kCredit, r));
}
CallResult Client::Rollback(const RollbackReq& r) {
  return impl_->Call(Call::kRollback, Encode(r));
}

const std::string& Client::Url() const { return impl_->options.url; }

}  // namespace wallet
