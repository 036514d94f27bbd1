// The admin listener: health, readiness and metrics on an address of their
// own, never the players' port.
//
//   GET /healthz  200 "ok" while the process serves
//   GET /readyz   200 "ready", or 503 with one reason per line
//                 (see readiness.h)
//   GET /metrics  the default metrics registry in the Prometheus text format
//   GET /rounds?gt=MOSVEK&uid=100001[&limit=N]
//                 the player's latest rounds as JSON (see SetRoundsSource);
//                 400 naming a missing or malformed parameter, 503 when the
//                 session store did not answer, 404 until a source is set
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "src/MOSVEK/route/router.h"
#include "src/MOSVEK/route/server.h"

namespace admin {

// The endpoints.
route::Router AdminRouter();

// Reads the latest rounds (at most `limit`) of a player as JSON; nullopt
// when the session store did not answer.
using RoundsSource = std::function<std::optional<std::string>(
    std::string_view game_type, std::string_view uid, int64_t limit)>;
// Serves /rounds from `source`. REQUIRES: called before the listener starts.
void SetRoundsSource(RoundsSource source);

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
