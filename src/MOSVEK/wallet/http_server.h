// The reference wallet's HTTP/1.1 server: Boost.Beast on an io_context run
// by a few threads, one strand per connection, keep-alive. Each thread has
// its own Ledger (its own PostgreSQL connection), so a call's database
// work runs on the thread that read the request.
//
//   wallet_server::HttpServer server(service, conninfo, 4);
//   if (utils::Status s = server.Listen("127.0.0.1:8090"); !s.ok()) ...
//   server.Run();  // until SIGINT or SIGTERM
//
// Bounds: a request must arrive within 60 s of the previous answer (an
// idle kept-alive connection is closed then) and a body is at most 64 KiB.
#ifndef MOSVEK_SRC_MOSVEK_WALLET_HTTP_SERVER_H_
#define MOSVEK_SRC_MOSVEK_WALLET_HTTP_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/utils/status.h"
#include "src/MOSVEK/wallet/service.h"

namespace wallet_server {

class HttpServer {
 public:
  // REQUIRES: `service` outlives the server.
  HttpServer(const Service& service, std::string conninfo, int threads);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port ("[::1]:0" and port 0 allowed). REQUIRES: once, before
  // Run.
  utils::Status Listen(std::string_view address);
  uint16_t port() const;
  // Serves until SIGINT or SIGTERM; returns after every thread ended.
  void Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wallet_server

#endif  // MOSVEK_SRC_MOSVEK_WALLET_HTTP_SERVER_H_
