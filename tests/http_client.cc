/*
 * Sends HTTP requests over Boost.Beast's asynchronous operations but blocks the caller: each
 * connect, write or read is started, then the connection's own io_context runs on the calling
 * thread until the operation ends or its deadline expires. A request is serialised to bytes,
 * written, and one reply is parsed into plain strings; HEAD takes its own branch because its reply
 * must be parsed without a body. Connection, write and read errors come back as status 0 with a
 * text in `error`.
 */
#include "tests/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace e2e {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Applies to one operation, not a whole call: a request may wait 15 s for its write and another 15
// s for its reply.
constexpr auto kIoTimeout = std::chrono::seconds(15);

}  // namespace

// Tells a missing header from an empty one, which Header() cannot.
bool HttpReply::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal lengths come first: string views need not end in a null, and the check keeps "Content"
    // from matching "Content-Type".
    if (k.size() == name.size() &&
        strncasecmp(k.data(), name.data(), k.size()) == 0)
      return true;
  }
  return false;
}

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        strncasecmp(k.data(), name.data(), k.size()) == 0)
      return v;
  }
  return {};
}

struct HttpConnection::Impl {
  net::io_context ioc;
  // Built on `ioc`, so it must stay declared after it; members are destroyed in reverse order.
  beast::tcp_stream stream{ioc};
  // Kept between calls: bytes read past the end of one reply belong to the next.
  beast::flat_buffer buffer;
  uint16_t port = 0;
  bool connected = false;

  // Runs the operation started by `start` to completion or timeout.
  template <class Start>
  beast::error_code Run(Start start,
                        std::chrono::milliseconds timeout = kIoTimeout) {
    beast::error_code result = net::error::would_block;
    // Must be set before the operation starts. On expiry Beast closes the socket, so the
    // connection cannot be used again.
    stream.expires_after(timeout);
    // The defaulted size lets one handler serve connects, which pass just an error, and reads and
    // writes, which add a byte count.
    start([&](beast::error_code ec, std::size_t = 0) { result = ec; });
    // A context that has run out of work stays stopped; without the restart a second run() would
    // return at once and leave would_block as the result.
    ioc.restart();
    ioc.run();
    return result;
  }

  // `head`: the reply to a HEAD request, which has no body whatever its
  // Content-Length says.
  HttpReply Read(bool head = false) {
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    // 64 MiB; a longer body makes the read fail with an error.
    parser.body_limit(64 << 20);
    // Without this a HEAD reply with a Content-Length would wait for bytes that never come, until
    // the timeout.
    parser.skip(head);
    beast::error_code ec =
        Run([&](auto done) { http::async_read(stream, buffer, parser, done); });
    // Status stays 0 even if the header had arrived before the error; a partial reply is dropped.
    if (ec) {
      reply.error = "read: " + ec.message();
      return reply;
    }
    auto& msg = parser.get();
    reply.status = static_cast<int>(msg.result_int());
    for (const auto& f : msg) {
      reply.headers.emplace_back(std::string(f.name_string()),
                                 std::string(f.value()));
    }
    reply.body = std::move(msg.body());
    return reply;
  }
};

HttpConnection::HttpConnection(uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  tcp::endpoint ep(net::ip::address_v4::loopback(), port);
  // A failed connect does not throw; it is remembered, and later calls answer "not connected".
  impl_->connected = !impl_->Run([&](auto done) {
    impl_->stream.async_connect(
        ep, [done](beast::error_code ec) mutable { done(ec); });
  });
}

// Defined here because unique_ptr needs the complete Impl to delete it.
HttpConnection::~HttpConnection() = default;

bool HttpConnection::connected() const { return impl_->connected; }

HttpReply HttpConnection::Call(std::string_view method, std::string_view target,
                               const Headers& headers, std::string_view body) {
  http::request<http::string_body> req;
  req.method_string(beast::string_view(method.data(), method.size()));
  req.target(beast::string_view(target.data(), target.size()));
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
  // set() replaces, so a name given twice in `headers` keeps its last value.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::string(body);
  // Adds Content-Length after the caller's headers. An empty POST gets "Content-Length: 0", an
  // empty GET none.
  if (!body.empty() || method == "POST") req.prepare_payload();
  std::ostringstream raw;
  raw << req;
  if (method == "HEAD") {
    if (!impl_->connected) return HttpReply{0, {}, {}, "not connected"};
    // Must outlive the write: net::buffer refers to these bytes without copying them.
    const std::string bytes = raw.str();
    beast::error_code ec = impl_->Run([&](auto done) {
      net::async_write(impl_->stream, net::buffer(bytes), done);
    });
    if (ec) return HttpReply{0, {}, {}, "write: " + ec.message()};
    return impl_->Read(/*head=*/true);
  }
  return CallRaw(raw.str());
}

HttpReply HttpConnection::CallRaw(std::string_view bytes) {
  if (!impl_->connected) return HttpReply{0, {}, {}, "not connected"};
  beast::error_code ec = impl_->Run([&](auto done) {
    net::async_write(impl_->stream, net::buffer(bytes), done);
  });
  if (ec) return HttpReply{0, {}, {}, "write: " + ec.message()};
  return impl_->Read();
}

// An arriving byte or 5 s of silence gives false. The byte is consumed and a timeout closes the
// socket, so do not reuse the connection after false.
bool HttpConnection::PeerClosed() {
  char byte;
  beast::error_code ec = impl_->Run(
      [&](auto done) {
        impl_->stream.async_read_some(net::buffer(&byte, 1), done);
      },
      std::chrono::seconds(5));
  return ec == net::error::eof || ec == net::error::connection_reset;
}

HttpReply HttpCall(uint16_t port, std::string_view method,
                   std::string_view target, const Headers& headers,
                   std::string_view body) {
  HttpConnection c(port);
  return c.Call(method, target, headers, body);
}

// Binds with port 0, so the kernel picks one, and reads the choice back; returns 0 on failure. The
// socket is closed again, so nothing reserves the port.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (fd >= 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace e2e
