/*
 * Handlers that wrap the rest of the chain: each acts around c.Next(), which runs what comes after
 * it. The access log and metrics read the response once Next returns, so an exception passing
 * through them skips their record; a handler that catches has to sit further in for failures to be
 * counted. Recovery and ErrorHandler both stop exceptions, and whichever is nearer the failure
 * gets it. Cors may answer a request itself without calling Next.
 */
#include "src/MOSVEK/route/middleware.h"

#include <ctime>
#include <exception>

#include "conf/config.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/orvo-server-core/core/flog/stack.h"
#include "lib/utils/quote.h"

namespace route {
namespace {

constexpr const char* kPreflightMaxAge = "7200";  // seconds

// Uses localtime_r because localtime shares one static result between threads. Text that does not
// fit the 64 bytes comes back empty, as strftime then returns 0.
std::string LocalTime(const char* layout) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, layout, &local);
  return std::string(buf, n);
}

// "1.2.3.4:5" -> "1.2.3.4", "[::1]:5" -> "::1".
std::string_view HostOf(std::string_view address) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own. The
  // result is a view into the argument and must not outlive it.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return address;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// `v` / `unit` with up to `decimals` digits after the point, trailing zeros
// dropped.
std::string Scaled(int64_t v, int64_t unit, int decimals) {
  // Expects v >= 0 and unit equal to 10 to the power of decimals. For 1050, 1000, 3 the remainder
  // 50 is padded to "050" and trimmed to "05", giving "1.05"; without the padding it would read
  // 1.5.
  std::string out = std::to_string(v / unit);
  int64_t frac = v % unit;
  if (frac == 0) return out;
  std::string digits = std::to_string(frac);
  digits.insert(0, decimals - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return out + "." + digits;
}

void WriteLine(std::FILE* out, const std::string& line) {
  // One fwrite holds the stream's lock, so lines from concurrent requests do
  // not interleave; the flush makes the line visible when stdout is a file.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

// Picks the largest unit that leaves a whole part of at least 1, so 1500000 ns becomes "1.5ms".
// Negative durations show as "0ns".
std::string FormatLatency(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns < 0) ns = 0;
  if (ns < 1000) return std::to_string(ns) + "ns";
  if (ns < 1000000) return Scaled(ns, 1000, 3) + "µs";
  if (ns < 1000000000) return Scaled(ns, 1000000, 6) + "ms";
  return Scaled(ns, 1000000000, 9) + "s";
}

namespace {

// The access line's clock, formatted once a second per thread rather than
// on every request.
const std::string& AccessTime() {
  // Per-thread storage lets the reference be returned without a lock; the text holds until this
  // thread's next call. The start value -1 forces formatting on first use.
  thread_local std::time_t shown = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    shown = now;
    text = LocalTime("%Y/%m/%d - %H:%M:%S");
  }
  return text;
}

// The access line without its line break.
std::string AccessLine(Context& c, std::chrono::nanoseconds latency) {
  const Request& req = c.request();
  // Only the bounded fields go through this buffer; the target can be of any length and is
  // appended afterwards, so it is not cut. A method of 32 characters or more is shown as "?", and
  // the host is printed with an explicit length because a view need not end in a null.
  char buf[160];
  std::snprintf(
      buf, sizeof buf, "[HTTP] %s | %3d | %13s | %15.*s | %-7s ",
      AccessTime().c_str(), c.response().status, FormatLatency(latency).c_str(),
      static_cast<int>(HostOf(req.remote).size()), HostOf(req.remote).data(),
      req.method.size() < 32 ? req.method.c_str() : "?");
  return buf + utils::Quote(req.target);
}

}  // namespace

Handler AccessLog(std::FILE* out) {
  // A null stream turns logging off while the chain still runs.
  if (out == nullptr) return [](Context& c) { c.Next(); };
  return [out](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    WriteLine(out,
              AccessLine(c, std::chrono::steady_clock::now() - start) + "\n");
  };
}

Handler AccessLog(std::function<void(std::string_view line)> write) {
  return [write = std::move(write)](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    write(AccessLine(c, std::chrono::steady_clock::now() - start));
  };
}

// Requests are labelled by route and result. Paths not in the list share the label "other", so
// clients asking for arbitrary paths cannot create endless metric series.
Handler Metrics(std::vector<std::string> routes) {
  return [routes = std::move(routes)](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    std::string_view route = "other";
    for (const std::string& r : routes) {
      if (r == c.request().path) route = r;
    }
    const Response& res = c.response();
    // Declared outside the branch because result is only a view and may point into it until the
    // counter is updated.
    std::string status;
    std::string_view result = res.outcome;
    if (result.empty()) {
      if (res.status < 400) {
        result = "ok";
      } else {
        status = std::to_string(res.status);
        result = status;
      }
    }
    metrics::ServerMetrics& m = metrics::Server();
    m.requests.With({route, result}).Inc();
    m.request_duration.With({route}).Observe(seconds);
  };
}

Handler Recovery(std::FILE* out) {
  return [out](Context& c) {
    try {
      c.Next();
    } catch (...) {
      std::string text = flog::FailureText(std::current_exception());
      WriteLine(out, "[Recovery] " + LocalTime("%Y/%m/%d - %H:%M:%S") +
                         " panic recovered:\n" + text + "\n" +
                         flog::StackTraceFrom(nullptr) + "\n");
      // Whatever body the failed handler had begun is dropped; headers already set remain.
      c.response().status = 500;
      c.response().body.clear();
    }
  };
}

Handler Cors() {
  return [](Context& c) {
    const utils::Header& h = c.request().header;
    const std::string origin = h.Get("Origin");
    if (origin.empty()) return c.Next();
    const std::string host = h.Get("Host");
    // A same-origin request needs no CORS headers. The scheme is not known here, so both are tried
    // against Host.
    if (origin == "http://" + host || origin == "https://" + host)
      return c.Next();
    Response& res = c.response();
    // Every cross-origin OPTIONS request is treated as a preflight, so a route's own OPTIONS
    // handler is not reached from another origin.
    if (c.request().method == "OPTIONS") {
      res.SetHeader("Access-Control-Allow-Headers", "*");
      res.SetHeader("Access-Control-Allow-Origin", "*");
      // Browsers may reuse the preflight for this long instead of asking
      // again before every request (Chromium caps it at two hours).
      res.SetHeader("Access-Control-Max-Age", kPreflightMaxAge);
      res.status = 204;
      res.body.clear();
      return;  // preflight answered: no handler runs
    }
    res.SetHeader("Access-Control-Allow-Origin", "*");
    c.Next();
  };
}

// Logs the failure, then passes it to the hook if one is set. The exception ends here and the
// status is left as it was.
Handler ErrorHandler(AlertHook alert) {
  return [alert = std::move(alert)](Context& c) {
    try {
      c.Next();
    } catch (...) {
      const std::string failure = flog::FailureText(std::current_exception());
      FLOG_ERRORF("服务异常: %v", failure);
      const std::string text = flog::Sprintf("服务异常: \n地址: %s\n内容: %v",
                                             c.request().path, failure);
      if (alert) alert(conf::ServerName, text, 0);
      // Gives Metrics an explicit result, which it prefers over the status; a status still at 200
      // would otherwise count as "ok".
      c.response().outcome = "internal error";
    }
  };
}

}  // namespace route
