// The middleware layers every request passes, outermost first:
//
//   router.Use(route::AccessLog(stdout));   // one access line per request
//   router.Use(route::Metrics(paths));      // request counts and latencies
//   router.Use(route::Recovery(stderr));    // 500 for failures escaping all
//   router.Use(route::Cors());              // open to every origin
//   router.Use(route::ErrorHandler(flog::DingLogCatch));  // handler failures
//
// Each factory returns a layer that holds no mutable state, so one router may
// serve any number of threads at once.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_MIDDLEWARE_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_MIDDLEWARE_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/MOSVEK/route/router.h"

namespace route {

// Writes one line per request to `out` once the rest of the chain has run:
// "[HTTP] 2024/01/31 - 13:45:07 | 200 |     52.3µs |       127.0.0.1 | POST
// "/x"" (time, status, latency, client address, method, target). REQUIRES:
// `out` stays open while the router serves. A null `out` writes nothing.
Handler AccessLog(std::FILE* out);
// The same line, without its line break, handed to `write` (for example the
// logger's sinks). REQUIRES: `write` is safe to call from any thread.
Handler AccessLog(std::function<void(std::string_view line)> write);

// Counts every request in mosvek_requests_total{route,result} and times it
// in mosvek_request_duration_seconds{route}. The route label is the path
// when it is one of `routes`, "other" otherwise, so labels stay few; the
// result is the response's outcome, else "ok" below status 400 and the
// status number from 400 on.
Handler Metrics(std::vector<std::string> routes);

// Catches a failure escaping every later layer: writes it with a stack trace
// to `out` and answers status 500 with no body, keeping headers already set.
Handler Recovery(std::FILE* out);

// CORS for all origins and all request headers. A request without Origin, or
// whose Origin is "http://" or "https://" followed by its own Host, passes
// untouched. Otherwise an OPTIONS request ends here with 204, no body,
// Access-Control-Allow-Headers and Access-Control-Allow-Origin set to "*" and
// Access-Control-Max-Age "7200" (seconds a browser may cache the preflight);
// any other method gets Access-Control-Allow-Origin "*" and continues.
Handler Cors();

// The alert hook: service name, alert text, a time (always 0 here).
using AlertHook = std::function<void(std::string_view service,
                                     std::string_view message, int64_t t)>;

// Runs the rest of the chain and contains any failure it raises: logs
// "服务异常: <failure>" at error level and hands
// "服务异常: \n地址: <path>\n内容: <failure>" to `alert` with the server name.
// The response stays as the handler left it (a handler that failed before
// answering leaves status 200 and an empty body).
Handler ErrorHandler(AlertHook alert);

// Go-style duration text: "850ns", "52.3µs", "1.25ms", "2.5s".
std::string FormatLatency(std::chrono::nanoseconds d);

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_MIDDLEWARE_H_
