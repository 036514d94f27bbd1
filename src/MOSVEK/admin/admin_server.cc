#include "src/MOSVEK/admin/admin_server.h"

#include "lib/metrics/metrics.h"
#include "src/MOSVEK/admin/readiness.h"

namespace admin {

namespace {

void Text(route::Context& c, int status, std::string body,
          std::string_view type = "text/plain; charset=utf-8") {
  route::Response& res = c.response();
  res.status = status;
  res.SetHeader("Content-Type", std::string(type));
  res.SetHeader("Cache-Control", "no-store");
  res.body = std::move(body);
}

}  // namespace

route::Router AdminRouter() {
  route::Router router;
  const std::pair<const char*, route::Handler> routes[] = {
      {"/healthz", [](route::Context& c) { Text(c, 200, "ok\n"); }},
      {"/readyz",
       [](route::Context& c) {
         const std::vector<std::string> reasons = NotReadyReasons();
         std::string body = reasons.empty() ? "ready\n" : "";
         for (const std::string& r : reasons) body += r + "\n";
         for (const std::string& w : ReadinessWarnings()) body += w + "\n";
         Text(c, reasons.empty() ? 200 : 503, std::move(body));
       }},
      {"/metrics",
       [](route::Context& c) {
         RunScrapeHooks();
         Text(c, 200, metrics::Default().Render(), metrics::kContentType);
       }},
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

AdminServer::~AdminServer() {
  server_->Stop();
  if (thread_.joinable()) thread_.join();
}

utils::Status AdminServer::Listen(std::string_view address) {
  return server_->Listen(address);
}

uint16_t AdminServer::port() const { return server_->port(); }

void AdminServer::Start() {
  thread_ = std::thread([this] { server_->Run(); });
}

}  // namespace admin
