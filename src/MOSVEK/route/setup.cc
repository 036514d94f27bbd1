/*
 * Builds the request pipeline: middleware goes onto a router first, then each route's endpoint is
 * wrapped as a handler and registered for POST. The login path gets a second wrapper that consults
 * the session store and answers 503 itself when no more sessions fit. Those refusals feed one
 * process-wide counter, updated by request threads without a lock and read back through
 * RefusedLogins.
 */
#include "src/MOSVEK/route/setup.h"

#include <atomic>
#include <chrono>

#include "lib/game/store/session_store.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/Auth/controller/auth.h"
#include "src/MOSVEK/controller/slot.h"

namespace route {
namespace {

constexpr std::string_view kLoginPath = "/auth/auth";

// Logins refused because the instance holds all the sessions it may: counted
// always, logged at most once a second with the count since the last line.
class LoginRefusals {
 public:
  void Note() {
    total_.fetch_add(1, std::memory_order_relaxed);
    metrics::Server().logins_refused.Inc();
    const int64_t unlogged = unlogged_.fetch_add(1) + 1;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = lastLog_.load(std::memory_order_relaxed);
    // Of several threads arriving in a new second, one wins the exchange and logs; the rest leave
    // their counts for a later line. One refusal in second 10 logs 1; four more in that second
    // stay silent, and the next in second 11 logs 5.
    if (now > last && lastLog_.compare_exchange_strong(last, now)) {
      // Zero when another thread's line has already taken this refusal; the count read earlier is
      // printed instead.
      const int64_t n = unlogged_.exchange(0);
      FLOG_WARNF(
          "guest login refused, the session registry is full: %d refused",
          n > 0 ? n : unlogged);
    }
  }
  int64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> unlogged_{0};
  std::atomic<int64_t> lastLog_{0};
};

LoginRefusals& Refusals() {
  // Never deleted, so the counter stays usable while other statics are destroyed at exit.
  static LoginRefusals* r = new LoginRefusals;
  return *r;
}

// A guest login makes a session: while the store may keep no more, the
// login is answered 503 with Retry-After and an empty body, and players
// already in keep playing.
Handler LoginAdmission(Handler next) {
  return [next = std::move(next)](Context& c) {
    if (store::DefaultStore().AcceptsNewSessions()) return next(c);
    Refusals().Note();
    Response& res = c.response();
    res.status = 503;
    res.SetHeader("Retry-After", "1");
    res.body.clear();
  };
}

Handler ProtoRoute(controller::Endpoint endpoint) {
  return [endpoint = std::move(endpoint)](Context& c) {
    const Request& req = c.request();
    Response& res = c.response();
    std::string reply = endpoint(
        req.header, controller::Body{req.body, req.body_error, &res.outcome});
    // Reached only when the endpoint returns. An exception skips these lines and travels out to
    // the middleware.
    res.status = 200;
    res.SetHeader("Content-Type", "application/x-protobuf");
    res.body = std::move(reply);
  };
}

}  // namespace

int64_t RefusedLogins() { return Refusals().total(); }

std::vector<Route> DefaultRoutes() {
  return {
      {"/auth/auth", controller::Auth()},
      {"/mosvek/slot/spin", controller::Spin()},
      {"/mosvek/slot/getInfo", controller::GetInfo()},
      {"/mosvek/slot/getFreeInfo", controller::GetFreeInfo()},
      {"/mosvek/slot/playerSelect", controller::PlayerSelect()},
      {"/mosvek/slot/buyFree", controller::BuyFree()},
      {"/mosvek/slot/heart", controller::Heart()},
      {"/mosvek/slot/history", controller::History()},
  };
}

Router SetupRouter(const std::vector<Route>& routes,
                   const RouterOptions& options) {
  Router router;
  if (options.access_writer) {
    router.Use(AccessLog(options.access_writer));
  } else {
    router.Use(AccessLog(options.access_log));
  }
  std::vector<std::string> paths;
  for (const Route& r : routes) paths.push_back(r.path);
  router.Use(Metrics(std::move(paths)));
  router.Use(Recovery(options.recovery_log));
  router.Use(Cors());
  router.Use(ErrorHandler(options.alert));
  for (const Route& r : routes) {
    Handler h = ProtoRoute(r.endpoint);
    // Admission encloses the endpoint, so a refused login never runs it. The match is on the exact
    // path, in custom route tables too.
    if (r.path == kLoginPath) h = LoginAdmission(std::move(h));
    router.Handle("POST", r.path, std::move(h));
  }
  return router;
}

}  // namespace route
