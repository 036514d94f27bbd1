// The admin listener: health, readiness and metrics on an address of their
// own, never the players' port.
//
//   GET /healthz  200 "ok" while the process serves
//   GET /readyz   200 "ready", or 503 with one reason per line
//                 (see readiness.h)
//   GET /metrics  the default metrics registry in the Prometheus text format
//
//   admin::AdminServer admin;
//   if (utils::Status s = admin.Listen("127.0.0.1:9090"); !s.ok()) ...;
//   admin.Start();  // serves on a thread of its own until destroyed
//
// Any other path or method gets 404. One object per listener; Listen and
// Start from one thread, then it runs by itself.
#ifndef MOSVEK_SRC_MOSVEK_ADMIN_ADMIN_SERVER_H_
#define MOSVEK_SRC_MOSVEK_ADMIN_ADMIN_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "src/MOSVEK/route/router.h"
#include "src/MOSVEK/route/server.h"

namespace admin {

// The three endpoints.
route::Router AdminRouter();

class AdminServer {
 public:
  AdminServer();
  ~AdminServer();  // stops serving and joins the thread
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Binds `address` (host:port); a failed status when it cannot.
  utils::Status Listen(std::string_view address);
  uint16_t port() const;
  // REQUIRES: Listen succeeded.
  void Start();

 private:
  route::Router router_;
  std::unique_ptr<route::HttpServer> server_;
  std::thread thread_;
};

}  // namespace admin

#endif  // MOSVEK_SRC_MOSVEK_ADMIN_ADMIN_SERVER_H_
