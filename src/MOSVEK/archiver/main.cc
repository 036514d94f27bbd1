// mosvek-archiver: moves the settled rounds from the Redis streams
// "mosvek:rounds:{<tag>}" (one per player shard) and "mosvek:rounds" (older
// versions') into the PostgreSQL table "rounds" (see archiver.h for how
// each round is stored exactly once).
//
//   mosvek-archiver --postgres "host=127.0.0.1 dbname=mosvek user=archiver"
//                   [--redis redis://127.0.0.1:6379/0] [--listen
//                   127.0.0.1:9190]
//   mosvek-archiver --check [same flags]
//   mosvek-archiver --help
//
// Exit statuses: 0 after a stop by SIGINT/SIGTERM (the batch in hand is
// finished first) or --check finding nothing wrong, 1 when --check names a
// problem or the listen address cannot be bound, 2 for a rejected command
// line.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "lib/metrics/metrics.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/core_conf/log_config.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/admin/admin_server.h"
#include "src/MOSVEK/admin/readiness.h"
#include "src/MOSVEK/archiver/archiver.h"
#include "src/MOSVEK/archiver/options.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  archiver::Parsed p =
      archiver::ParseOptions(argc, argv, std::getenv(archiver::kRedisEnv));
  if (!p.options) {
    (p.exitCode == 0 ? std::cout : std::cerr) << p.message;
    return p.exitCode;
  }
  const archiver::Options& options = *p.options;
  if (options.check) {
    std::string out;
    const int status = archiver::Archiver::Check(options, out);
    std::cout << out;
    return status;
  }
  core_conf::LogConfig log;
  log.Stdout = "stdout";
  log.Level = "info";
  flog::InitLoggerWithConfig(log);
  archiver::ArchiverMetrics m(metrics::Default());
  metrics::AddProcessMetrics(metrics::Default());
  archiver::Archiver a(options, m);
  std::optional<admin::AdminServer> admin_server;
  if (!options.listen.empty()) {
    admin::OnScrape([&a] { a.Probe(); });
    admin::AddReadinessCheck("archive", [&a]() -> std::optional<std::string> {
      const std::vector<std::string> problems = a.Probe();
      if (problems.empty()) return std::nullopt;
      return Joined(problems);
    });
    admin_server.emplace();
    if (utils::Status s = admin_server->Listen(options.listen); !s.ok()) {
      FLOG_FAILUREF("listen %s", s.message());
      flog::Flush();
      return 1;
    }
    admin_server->Start();
    FLOG_INFOF(
        "health and metrics: http://%s (/healthz, /readyz, /metrics), "
        "port %d",
        options.listen, static_cast<int>(admin_server->port()));
  }
  CatchStopSignals();
  const int status = a.Run(g_stop);
  flog::Flush();
  return status;
}
