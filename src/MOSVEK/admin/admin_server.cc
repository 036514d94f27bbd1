/*
 * Runs a small HTTP server on its own thread for health, readiness, metrics and a player's recent
 * rounds. Requests go through the router to handlers that all answer by way of one helper. The
 * rounds lookup is a callback held for the whole process and read without a lock, so it has to be
 * set before the server starts. An AdminServer is used in the order Listen, Start, destruction.
 */
#include "src/MOSVEK/admin/admin_server.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/metrics/metrics.h"
#include "src/MOSVEK/admin/readiness.h"

namespace admin {

namespace {

// Replies carry no-store because they describe the state of the moment; a cached readiness answer
// or scrape would mislead its reader.
void Text(route::Context& c, int status, std::string body,
          std::string_view type = "text/plain; charset=utf-8") {
  route::Response& res = c.response();
  res.status = status;
  res.SetHeader("Content-Type", std::string(type));
  res.SetHeader("Cache-Control", "no-store");
  res.body = std::move(body);
}

// Built on first use, so it can be set from other static initialisers. It stays empty until
// SetRoundsSource is called, and /rounds answers 404 meanwhile.
RoundsSource& Rounds() {
  static RoundsSource source;
  return source;
}

// Returns -1 for a character that is no hex digit, which lets the caller test before it combines
// two values.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `name` in the target's query, percent-decoded ('+' is a
// space); nullopt when absent or malformed.
std::optional<std::string> QueryValue(std::string_view target,
                                      std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are compared as sent, without decoding, and the first match decides: in "uid=1&uid=2"
    // the value is "1".
    if (pair.substr(0, eq) != name) continue;
    // A name without '=' counts as present with an empty value, which is not the same as absent.
    const std::string_view raw =
        eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        out += ' ';
      } else if (raw[i] != '%') {
        out += raw[i];
      } else if (i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
                 HexValue(raw[i + 2]) >= 0) {
        // "%3A" gives 3 * 16 + 10 = 58, a colon, so "acme%3A42" is read as "acme:42". The loop's
        // own step passes the '%' and the line below passes the two digits.
        out +=
            static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
        i += 2;
      } else {
        return std::nullopt;
      }
    }
    return out;
  }
  return std::nullopt;
}

void ServeRounds(route::Context& c) {
  const RoundsSource& source = Rounds();
  if (!source) return Text(c, 404, "404 page not found");
  const std::string& target = c.request().target;
  const std::optional<std::string> gt = QueryValue(target, "gt");
  const std::optional<std::string> uid = QueryValue(target, "uid");
  if (!gt || gt->empty() || !uid || uid->empty()) {
    return Text(c, 400, "want /rounds?gt=<game type>&uid=<player id>\n");
  }
  int64_t limit = 10;
  if (const std::optional<std::string> l = QueryValue(target, "limit")) {
    char* end = nullptr;
    limit = std::strtoll(l->c_str(), &end, 10);
    // The empty text needs its own test because strtoll leaves `end` at its terminator, as after a
    // full parse. In "5x" `end` stops at the 'x', so the text is refused.
    if (l->empty() || *end != '\0' || limit < 1) {
      return Text(c, 400, "limit must be a whole number from 1 to 10\n");
    }
  }
  // No value means that the store did not answer, which is told apart from a player without rounds
  // by the 503.
  const std::optional<std::string> json = source(*gt, *uid, limit);
  if (!json) return Text(c, 503, "session store unreachable\n");
  Text(c, 200, *json, "application/json");
}

}  // namespace

void SetRoundsSource(RoundsSource source) { Rounds() = std::move(source); }

route::Router AdminRouter() {
  route::Router router;
  const std::pair<const char*, route::Handler> routes[] = {
      {"/healthz", [](route::Context& c) { Text(c, 200, "ok\n"); }},
      {"/readyz",
       [](route::Context& c) {
         // Only the reasons decide the status. Warnings and notes are added to the body, so a
         // reply can be 200 and "ready" and still list them.
         const std::vector<std::string> reasons = NotReadyReasons();
         std::string body = reasons.empty() ? "ready\n" : "";
         for (const std::string& r : reasons) body += r + "\n";
         for (const std::string& w : ReadinessWarnings()) body += w + "\n";
         for (const std::string& n : ReadinessNotes()) body += n + "\n";
         Text(c, reasons.empty() ? 200 : 503, std::move(body));
       }},
      {"/metrics",
       [](route::Context& c) {
         // The hooks run before Render so that whatever they update is in this scrape and not the
         // next.
         RunScrapeHooks();
         Text(c, 200, metrics::Default().Render(), metrics::kContentType);
       }},
      {"/rounds", ServeRounds},
  };
  // HEAD is answered as GET; the server sends no body for it (probes and
  // `curl -I` use it).
  for (const auto& [path, handler] : routes) {
    router.Handle("GET", path, handler);
    router.Handle("HEAD", path, handler);
  }
  return router;
}

namespace {

route::ServerOptions AdminOptions() {
  route::ServerOptions o;
  o.threads = 1;
  o.max_body_bytes = 4096;
  o.read_timeout = std::chrono::seconds(10);
  return o;
}

}  // namespace

AdminServer::AdminServer()
    : router_(AdminRouter()),
      server_(std::make_unique<route::HttpServer>(router_, AdminOptions())) {}

// Stop comes first so that Run can return and the join can end. The thread is not joinable when
// Start was never called; destroying one that still is would terminate the process.
AdminServer::~AdminServer() {
  server_->Stop();
  if (thread_.joinable()) thread_.join();
}

utils::Status AdminServer::Listen(std::string_view address) {
  return server_->Listen(address);
}

uint16_t AdminServer::port() const { return server_->port(); }

// Call once, after Listen has succeeded: assigning over a thread that is still joinable terminates
// the process.
void AdminServer::Start() {
  thread_ = std::thread([this] { server_->Run(); });
}

}  // namespace admin
