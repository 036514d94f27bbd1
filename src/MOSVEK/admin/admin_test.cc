/*
 * Drives a real AdminServer over HTTP on a loopback port and walks the process-wide readiness
 * state from ready through failing, warned and stopping. Nothing unregisters a check, so the steps
 * build on each other and their order matters: checks added early still run in later requests, and
 * MarkStopping comes last because it cannot be undone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/metrics/server_metrics.h"
#include "src/MOSVEK/admin/admin_server.h"
#include "src/MOSVEK/admin/readiness.h"
#include "tests/http_client.h"

namespace admin {
namespace {

using ::testing::HasSubstr;

// Readiness is process-wide, so one test walks through its states in order.
TEST(AdminServerTest, HealthReadinessAndMetrics) {
  AdminServer server;
  // Port 0 lets the system pick a free port, so port() is read after Listen.
  const utils::Status listening = server.Listen("127.0.0.1:0");
  ASSERT_TRUE(listening.ok()) << listening.message();
  server.Start();
  const uint16_t port = server.port();

  // /readyz is ready here because nothing has been registered yet.
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {{"GET", "/healthz", 200}, {"GET", "/readyz", 200},
               {"GET", "/metrics", 200}, {"POST", "/healthz", 404},
               {"GET", "/", 404},        {"GET", "/metrics/x", 404}};
  for (const Case& c : cases) {
    EXPECT_EQ(e2e::HttpCall(port, c.method, c.path).status, c.status)
        << c.method << c.path;
  }
  EXPECT_EQ(e2e::HttpCall(port, "GET", "/readyz").body, "ready\n");

  // HEAD is GET without the body: same status, type and length.
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    const e2e::HttpReply get = e2e::HttpCall(port, "GET", path);
    const e2e::HttpReply head = e2e::HttpCall(port, "HEAD", path);
    EXPECT_EQ(head.status, get.status) << path << head.error;
    EXPECT_EQ(head.body, "") << path;
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << path;
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()))
        << path;
  }
  EXPECT_EQ(e2e::HttpCall(port, "HEAD", "/nothing").status, 404);

  bool store_up = false;
  // The check holds store_up by reference, so flipping it changes the next reply without
  // registering again.
  AddReadinessCheck("store", [&]() -> std::optional<std::string> {
    if (store_up) return std::nullopt;
    return "store unreachable";
  });
  e2e::HttpReply r = e2e::HttpCall(port, "GET", "/readyz");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "store: store unreachable\n");
  store_up = true;
  EXPECT_EQ(e2e::HttpCall(port, "GET", "/readyz").status, 200);
  // A warning is shown after the verdict and leaves the instance ready.
  bool durable = false;
  AddReadinessWarning("store", [&]() -> std::optional<std::string> {
    if (durable) return std::nullopt;
    return "no persistence";
  });
  r = e2e::HttpCall(port, "GET", "/readyz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ready\nwarning: store: no persistence\n");
  // With the check and the warning both quiet, the body is the bare verdict again.
  durable = true;
  EXPECT_EQ(e2e::HttpCall(port, "GET", "/readyz").body, "ready\n");

  int refreshed = 0;
  // Registered after the earlier /metrics requests, so the scrape below is the hook's first run
  // and sets the gauge to 1.
  OnScrape([&] { metrics::Server().sessions.Set(++refreshed); });
  r = e2e::HttpCall(port, "GET", "/metrics");
  EXPECT_EQ(r.Header("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8");
  // The leading newline pins the match to a whole sample line.
  EXPECT_THAT(r.body, HasSubstr("\nmosvek_sessions 1\n"));
  EXPECT_THAT(r.body, HasSubstr("# TYPE mosvek_requests_total counter\n"));

  MarkStopping();
  r = e2e::HttpCall(port, "GET", "/readyz");
  EXPECT_EQ(r.status, 503);
  // The store check still passes, so stopping is the sole reason.
  EXPECT_EQ(r.body, "stopping\n");
  EXPECT_EQ(e2e::HttpCall(port, "GET", "/healthz").status,
            200);  // still serving
}

}  // namespace
}  // namespace admin
