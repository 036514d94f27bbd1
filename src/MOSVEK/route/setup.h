// Builds the server's router: the middleware chain and the seven POST routes.
//
//   route::Router router = route::SetupRouter();
//   std::string error;
//   if (!route::Serve(listen, router, options, &error)) ...;
//
// Tests pass their own route table (for example an endpoint whose operation
// fails) and options (log streams, alert hook).
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_SETUP_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_SETUP_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/controller/endpoint.h"
#include "src/MOSVEK/route/middleware.h"
#include "src/MOSVEK/route/router.h"

namespace route {

struct Route {
  std::string path;  // POST only
  controller::Endpoint endpoint;
};

// "/auth/auth" and the six "/mosvek/slot/..." routes with the real operations.
std::vector<Route> DefaultRoutes();

// Guest logins answered 503 since start because the session store could keep
// no more sessions.
int64_t RefusedLogins();

struct RouterOptions {
  std::FILE* access_log = stdout;  // null: no access lines
  // When set, access lines go here instead of `access_log`.
  std::function<void(std::string_view line)> access_writer;
  std::FILE* recovery_log = stderr;
  AlertHook alert = flog::DingLogCatch;
};

// Access log, metrics, recovery, CORS and error handler, in that order, then
// `routes` answering status 200 with Content-Type "application/x-protobuf" and
// the encoded reply; "/auth/auth" answers 503 with Retry-After: 1 and no body
// while the session store accepts no new sessions.
Router SetupRouter(const std::vector<Route>& routes = DefaultRoutes(),
                   const RouterOptions& options = {});

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_SETUP_H_
