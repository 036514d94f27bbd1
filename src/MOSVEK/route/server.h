// The HTTP/1.1 server: Boost.Beast over an io_context run on several threads,
// one strand per connection, keep-alive, a read timeout and a body limit.
//
//   route::HttpServer server(router, {.threads = 4});
//   std::string error;
//   if (server.Listen("127.0.0.1:8080", &error)) server.Run();  // blocks
//
// Each request is handed to Router::Serve on its connection's strand; the
// router's answer is written back and the connection waits for the next
// request. A body larger than the limit still reaches the router, with
// Request::body_error set to "http: request body too large"; the connection
// is closed after that answer. Stop() and Shutdown() may be called from any
// thread.
//
// A stop signal (SIGINT/SIGTERM with stop_on_signals) first drains for
// drain_delay: every answer then closes its connection while new ones are
// still accepted. A graceful stop (Shutdown, or the signal after the drain)
// stops accepting, closes idle keep-alive connections, lets requests in flight
// be answered (with "Connection: close") and ends Run once every connection has
// gone or the grace period has passed. A second signal stops at once.
//
// Bounds: a new connection, and a kept-alive one once its next request has
// started, must deliver a whole header within header_timeout; a kept-alive
// connection may wait idle_timeout for its next request; a body must arrive
// within read_timeout. At most max_connections are served at once.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_SERVER_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/utils/status.h"
#include "src/MOSVEK/route/router.h"

namespace route {

inline constexpr std::string_view kBodyTooLarge =
    "http: request body too large";

struct ServerOptions {
  int threads = 0;                   // 0 or less: one per hardware thread
  int64_t max_body_bytes = 1 << 20;  // 0 or less: 1 MiB
  // Lower body limits of single paths (the target without its query), for
  // routes whose requests are known to be small: a large body there is
  // refused before it costs any parsing. Limits above max_body_bytes are
  // lowered to it.
  std::map<std::string, int64_t, std::less<>> path_body_bytes;
  std::chrono::milliseconds read_timeout{
      30000};  // reading a body, writing an answer
  std::chrono::milliseconds header_timeout{
      10000};  // from a connection's or request's first byte
  std::chrono::milliseconds idle_timeout{
      60000};  // a kept-alive connection waiting quietly
  // Connections served at once; beyond it a new connection is closed at once
  // and counted in connections_refused(). 0 or less: 10000.
  int64_t max_connections = 10000;
  bool stop_on_signals = false;  // SIGINT and SIGTERM end Run gracefully
  // How long a graceful stop waits for connections to finish.
  std::chrono::milliseconds shutdown_grace{10000};
  // After a stop signal, how long the server goes on serving, closing each
  // connection after its next answer, before the graceful stop begins: a
  // proxy in front learns to go elsewhere without losing a request.
  std::chrono::milliseconds drain_delay{0};
  // Called once when a stop signal arrives, before the drain starts.
  std::function<void()> on_stopping = nullptr;
};

class HttpServer {
 public:
  // REQUIRES: `router` outlives the server.
  HttpServer(const Router& router, const ServerOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address` (see SplitHostPort: empty host means all interfaces,
  // empty address port 80) and starts accepting. A failed status when the
  // address is malformed or cannot be resolved or bound. REQUIRES: called
  // once, before Run.
  utils::Status Listen(std::string_view address);
  // The bound port (useful after listening on port 0).
  uint16_t port() const;
  // Connections open now, and those closed at accept because
  // max_connections were open. Safe from any thread.
  int64_t open_connections() const;
  uint64_t connections_refused() const;

  // Serves on the configured number of threads, the caller's included, until
  // Stop(), a stop signal or a listener failure. Returns after every thread
  // has finished.
  void Run();
  // Ends Run now; requests in flight are dropped.
  void Stop();
  // Starts a graceful stop with `grace` (see the file comment). Idempotent.
  void Shutdown(std::chrono::milliseconds grace);
  // Serves on for `delay`, each answer closing its connection, then starts
  // a graceful stop with the configured grace (at once for a delay of 0).
  void Drain(std::chrono::milliseconds delay);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listens on `address` and serves until serving ends. Returns the failure at
// once when the address cannot be bound.
utils::Status Serve(std::string_view address, const Router& router,
                    const ServerOptions& options);

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_SERVER_H_
