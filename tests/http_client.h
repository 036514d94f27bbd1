// A small HTTP/1.1 test client for servers on the loopback interface.
//
//   e2e::HttpConnection c(port);            // one keep-alive connection
//   e2e::HttpReply r = c.Call("POST", "/mosvek/slot/spin", {{"uid", "1"}},
//   body); e2e::HttpReply g = e2e::HttpCall(port, "GET", "/");  // fresh
//   connection
//
// Every read and write gives up after 15 seconds. Objects are meant for one
// thread.
#ifndef MOSVEK_TESTS_HTTP_CLIENT_H_
#define MOSVEK_TESTS_HTTP_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;  // 0 when no reply arrived
  Headers headers;
  std::string body;
  std::string error;  // why no reply arrived

  bool HasHeader(std::string_view name) const;
  // The first value of `name` (any letter case), or empty text.
  std::string Header(std::string_view name) const;
};

// One keep-alive client connection to 127.0.0.1:`port`.
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const;
  // Sends one request (Host defaults to 127.0.0.1:<port>; a "Host" entry in
  // `headers` replaces it) and reads the reply.
  HttpReply Call(std::string_view method, std::string_view target,
                 const Headers& headers = {}, std::string_view body = {});
  // Sends raw bytes, then reads one reply.
  HttpReply CallRaw(std::string_view bytes);
  // True when the server has closed the connection (reads end of stream).
  bool PeerClosed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
HttpReply HttpCall(uint16_t port, std::string_view method,
                   std::string_view target, const Headers& headers = {},
                   std::string_view body = {});

// A loopback port that was free a moment ago.
uint16_t FreePort();

}  // namespace e2e

#endif  // MOSVEK_TESTS_HTTP_CLIENT_H_
