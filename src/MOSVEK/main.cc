// The MOSVEK game server: reads the service configuration, loads the game
// maths, sets up the logger, binds the players' and the admin addresses,
// builds the router and serves HTTP until stopped.
//
//   mosvek-server [file] [--config file] [--conf-dir DIR] [--maths-dir DIR]
//   mosvek-server --check [file] [same flags]
//   mosvek-server --version
//
// Both name a YAML file in the configuration directory (default ../../conf
// under the working directory, or --conf-dir) and read the maths from
// ../../config/mosvek (or --maths-dir); the file defaults to server.yml. Exit
// statuses: 0 after a stop by SIGINT/SIGTERM (requests in flight are answered
// first), 1 when the file cannot be read, an address cannot be bound or
// start-up fails, 2 for a rejected command line. --check reads everything,
// prints what it found and exits 0, or 1 after printing every problem;
// --version prints the version and build.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "conf/config.h"
#include "conf/flags.h"
#include "conf/path.h"
#include "conf/std_log.h"
#include "conf/yaml_decode.h"
#include "lib/game/logic/registry.h"
#include "lib/game/payments/payments.h"
#include "lib/game/payments/worker.h"
#include "lib/game/store/redis_store.h"
#include "lib/game/store/session_store.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/admin/admin_server.h"
#include "src/MOSVEK/admin/readiness.h"
#include "src/MOSVEK/config/expected_rtp.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/route/fd_limit.h"
#include "src/MOSVEK/route/listen_address.h"
#include "src/MOSVEK/route/server.h"
#include "src/MOSVEK/route/setup.h"
#include "src/MOSVEK/settings_check.h"
#include "src/MOSVEK/test/simulation.h"
#include "src/MOSVEK/version.h"
#include "src/MOSVEK/wallet_setup.h"

namespace {

// Leaves the process with `status` once buffered output is written. Static
// destructors are skipped on purpose: background tasks started during
// start-up may still be running and must not see the process-wide records
// torn down under them.
[[noreturn]] void Exit(int status) {
  flog::Flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// Request threads per hardware thread when none are set: one keeps a core
// busy with sessions in memory; with Redis a spin's thread waits for its
// round trip, so more threads keep the cores busy meanwhile (measured best
// at four: BENCHMARKS.md).
constexpr int kThreadsPerCore = 1;
constexpr int kThreadsPerCoreWithRedis = 4;
// Body limit of the game routes and the login.
constexpr int64_t kGameBodyBytes = 4096;

int RequestThreads(const conf::ServerSection& s) {
  if (s.Threads > 0)
    return static_cast<int>(std::min(s.Threads, startup::kMaxThreads));
  const int per_core =
      s.SessionStore.empty() ? kThreadsPerCore : kThreadsPerCoreWithRedis;
  return per_core *
         static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

route::ServerOptions ServerOptionsFrom(const conf::ServerSection& s) {
  route::ServerOptions o;
  o.threads = RequestThreads(s);
  o.max_body_bytes = s.MaxBodyBytes;
  // Seconds in the file; 0 or less keeps the server's defaults.
  o.header_timeout =
      std::chrono::seconds(std::max<int64_t>(s.HeaderTimeout, 0));
  o.idle_timeout = std::chrono::seconds(std::max<int64_t>(s.IdleTimeout, 0));
  if (s.MaxConnections > 0) o.max_connections = s.MaxConnections;
  o.stop_on_signals = true;
  o.shutdown_grace =
      std::chrono::seconds(std::max<int64_t>(s.ShutdownGrace, 0));
  o.drain_delay = std::chrono::seconds(std::max<int64_t>(s.DrainDelay, 0));
  // No game request needs more than a few hundred bytes: a large body there
  // is refused before it costs any parsing.
  for (const route::Route& r : route::DefaultRoutes()) {
    o.path_body_bytes[r.path] = kGameBodyBytes;
  }
  o.on_stopping = [] {
    // Not ready first, so load balancers stop sending players here.
    admin::MarkStopping();
    FLOG_INFO("stopping");
  };
  return o;
}

route::RouterOptions RouterOptionsFrom(const core_conf::LogConfig& logger) {
  route::RouterOptions o;
  if (logger.AccessLog == "logger") {
    o.access_writer = [](std::string_view line) {
      flog::EmitUnlimited(flog::Level::kInfo, __FILE__, __LINE__, line);
    };
  } else if (logger.AccessLog == "off") {
    o.access_log = nullptr;
  }
  return o;
}

// Figures kept elsewhere, copied into their gauges at each scrape.
void RefreshGauges() {
  metrics::Server().sessions.Set(
      static_cast<double>(logic::DefaultRegistry().size()));
  const double rtp = test::RTP.load();
  // The run reports a percentage; Prometheus ratios run from 0 to 1.
  if (!std::isnan(rtp)) metrics::Server().simulation_rtp.Set(rtp / 100);
}

// The maths' expected return as mosvek-sim measured it on the live path,
// for the live drift alert; a record of other maths files is not used.
void ReportExpectedRtp(const std::string& mathsDir) {
  const config::ExpectedRtpRead r = config::ReadExpectedRtp(mathsDir);
  if (r.value) {
    metrics::Server().expected_rtp.Set(r.value->rtp);
    FLOG_INFO("expected return of the maths: ", r.value->rtp, " (",
              r.value->spins, " spins measured)");
  } else if (r.absent) {
    FLOG_INFO(r.problem);
  } else {
    FLOG_WARN("expected return not used: ", r.problem);
  }
}

// Start-up warnings and errors, once the logger exists.
void ReportSettings(const std::vector<std::string>& unknown_keys) {
  for (const std::string& w : unknown_keys) FLOG_WARN(w);
  for (const std::string& w : startup::LevelWarnings(conf::Config.Logger))
    FLOG_WARN(w);
  if (std::optional<std::string> maths = startup::MathsProblem()) {
    FLOG_ERROR("not ready, spins are refused with \"server.cfg\": ", *maths);
  }
}

// Sessions stay in memory unless the settings name a shared store. A
// malformed store address ends the start; a store that does not answer yet
// is only reported, since requests reconnect on their own.
void SetUpSessionStore(const conf::ServerSection& s) {
  const size_t maxSessions = s.MaxSessions > 0
                                 ? static_cast<size_t>(s.MaxSessions)
                                 : store::kDefaultMaxSessions;
  if (s.SessionStore.empty()) {
    store::SetDefaultStore(std::make_unique<store::MemoryStore>(
        logic::DefaultRegistry(), maxSessions));
    return;
  }
  const utils::Expected<store::RedisAddress> address =
      store::ParseRedisAddress(s.SessionStore);
  if (!address.ok()) {
    FLOG_ERROR(address.status().message());
    std::fprintf(stderr, "%s\n", address.status().message().c_str());
    Exit(1);
  }
  store::RedisStore::Options options;
  options.max_local_copies = maxSessions;
  if (s.SessionStoreTimeout > 0) {
    options.timeout = std::chrono::milliseconds(s.SessionStoreTimeout);
  }
  if (s.SessionStoreCommitTimeout > 0) {
    options.commit_timeout =
        std::chrono::milliseconds(s.SessionStoreCommitTimeout);
  }
  options.replicas = static_cast<int>(s.SessionStoreReplicas);
  auto redis = std::make_unique<store::RedisStore>(*address, options,
                                                   logic::DefaultRegistry());
  FLOG_INFOF("session store %s (%s), commits wait for %d replicas",
             redis->Describe(), redis->DescribeNodes(), options.replicas);
  redis->Problem();  // logs the outage once when Redis is not there yet
  if (std::optional<std::string> w = redis->PersistenceWarning()) {
    FLOG_WARN(*w);
  }
  store::SetDefaultStore(std::move(redis));
}

// Operator play when the settings name a wallet: the wallet installed, its
// readiness check, and the worker that settles what sessions owe it.
// Unusable wallet settings end the start.
void SetUpWallet(const conf::ServerConfig& c) {
  startup::WalletSetup w = startup::WalletFromSettings(c.Wallet);
  if (!w.problems.empty()) {
    for (const std::string& p : w.problems) conf::StdLog(p);
    Exit(1);
  }
  FLOG_INFO(startup::DescribeWallet(c.Wallet));
  if (w.client == nullptr) return;
  payments::Install(std::move(w.client), w.settings);
  if (c.Server.SessionStore.empty()) {
    FLOG_WARN(
        "operator play with sessions in this process's memory: credits and "
        "rollbacks not yet acknowledged by the wallet are lost if it stops; "
        "set MOSVEK.Server.SessionStore to keep them");
  }
  admin::AddReadinessCheck("wallet", payments::WalletProblem);
  // Runs for the life of the process (which ends with _Exit).
  auto* worker = new payments::Worker(store::DefaultStore());
  worker->Start();
}

// The settings could not be read: the command line is refused (the usage
// text, status 2) or the file is missing or not YAML (one line, status 1).
[[noreturn]] void ExitOnUnreadSettings(const utils::Status& s) {
  if (s.code() == utils::StatusCode::kUsage) {
    std::fwrite(s.message().data(), 1, s.message().size(), stderr);
    std::fflush(stderr);
    Exit(2);
  }
  conf::StdLog(s.message());
  Exit(1);
}

// Where the admin endpoints answer, and how to stop, after the start line.
void ReportStartLines(const conf::ServerSection& settings,
                      const std::optional<admin::AdminServer>& admin_server) {
  if (admin_server) {
    std::string host = "127.0.0.1";
    if (auto hp = route::SplitHostPort(settings.AdminListen);
        hp.ok() && !hp->host.empty()) {
      host = hp->host.find(':') == std::string::npos ? hp->host
                                                     : "[" + hp->host + "]";
    }
    FLOG_INFOF("admin listener: http://%s:%d (/healthz, /readyz, /metrics)",
               host, admin_server->port());
  } else {
    FLOG_INFO("admin listener: off (MOSVEK.Server.AdminListen is empty)");
  }
  FLOG_INFOF(
      "stop with Ctrl-C or SIGTERM (kill %d): requests in flight are "
      "answered first, a second signal stops at once",
      static_cast<int>(::getpid()));
}

void Start(const std::vector<std::string>& argv, const conf::Dirs& dirs) {
  const int64_t started = std::time(nullptr);
  conf::GameType = "MOSVEK";
  std::vector<std::string> unknown_keys;
  if (const utils::Status s = conf::InitConfig(argv, &unknown_keys, dirs.conf);
      !s.ok()) {
    if (s.code() != utils::StatusCode::kInvalidArgument)
      ExitOnUnreadSettings(s);
    // A value that fits no setting ends the start through the failure
    // handler, with its stack, as a fault at start-up always has.
    throw conf::DecodeError(s.message());
  }
  // A number outside its setting's range, or an address that cannot be
  // read (a port above 65535), is refused before anything starts.
  std::vector<std::string> refused = startup::RangeProblems(conf::Config);
  for (std::string& p : startup::AddressProblems(conf::Config.MOSVEK.Server))
    refused.push_back(std::move(p));
  if (!refused.empty()) {
    for (const std::string& p : refused) conf::StdLog(p);
    Exit(1);
  }
  // Not fatal: the problems are printed, the readiness check reports them
  // and spins are refused until a playable model is deployed.
  static_cast<void>(config::InitFromDir(dirs.maths));
  conf::ServerName = conf::Config.MOSVEK.Server.Name;
  const conf::ServerSection& settings = conf::Config.MOSVEK.Server;
  const std::string listen = settings.Listen;
  flog::InitLoggerWithConfig(conf::Config.Logger);
  ReportSettings(unknown_keys);
  metrics::Server();  // every metric listed from the first scrape on
  ReportExpectedRtp(dirs.maths);
  metrics::AddProcessMetrics(metrics::Default());
  admin::OnScrape(RefreshGauges);
  admin::AddReadinessCheck("maths", startup::MathsProblem);
  SetUpSessionStore(conf::Config.MOSVEK.Server);
  admin::SetRoundsSource(mosvek::RoundsJson);
  admin::AddReadinessCheck("store",
                           [] { return store::DefaultStore().Problem(); });
  admin::AddReadinessWarning(
      "store", [] { return store::DefaultStore().PersistenceWarning(); });
  admin::AddReadinessNote("store", []() -> std::optional<std::string> {
    auto* redis = dynamic_cast<store::RedisStore*>(&store::DefaultStore());
    if (redis == nullptr) return std::nullopt;
    return redis->Describe() + ": " + redis->DescribeNodes();
  });
  SetUpWallet(conf::Config.MOSVEK);
  slots::random::InitRandom(slots::random::kStartupKeys);
  if (settings.SimulationSpins > 0) {
    test::StartSingleRunAsync(
        {.ops = std::string(slots::random::kDefaultOps), .randomType = 2},
        {.count = settings.SimulationSpins,
         .freeGameType = config::kRainingMode,
         .idx = test::kBaseAtOne,
         .uRtp = 1.0});
  }
  route::Router router = route::SetupRouter(
      route::DefaultRoutes(), RouterOptionsFrom(conf::Config.Logger));
  // Both addresses are bound before the start lines: a server that never
  // listened does not claim to have started.
  const route::ServerOptions options = ServerOptionsFrom(settings);
  if (std::string warning = route::EnsureOpenFileLimit(options.max_connections);
      !warning.empty()) {
    FLOG_WARN(warning);
  }
  route::HttpServer server(router, options);
  if (const utils::Status s = server.Listen(listen); !s.ok()) {
    FLOG_FAILUREF("%s", s.message());
    Exit(1);
  }
  std::optional<admin::AdminServer> admin_server;
  if (!settings.AdminListen.empty()) {
    admin_server.emplace();
    if (const utils::Status s = admin_server->Listen(settings.AdminListen);
        !s.ok()) {
      FLOG_FAILUREF("admin %s", s.message());
      Exit(1);
    }
    admin_server->Start();
  }
  FLOG_INFOF("服务器(%s)启动: %s------------------", conf::ServerName, listen);
  ReportStartLines(settings, admin_server);
  FLOG_DEBUGF("\n服务启动时间: %d秒---------", std::time(nullptr) - started);
  server.Run();
  FLOG_INFO("stopped");
  Exit(0);
}

// A failure during start-up ends the process abnormally, after the logger
// (or, before it exists, the standard error stream) has the reason.
void OnStartFailure(std::exception_ptr failure) {
  FLOG_ERROR("服务执行异常", flog::FailureText(failure));
  std::fputs("服务异常 restart\n", stderr);
  Exit(1);
}

// --check: everything start-up reads, nothing served.
int Check(const std::vector<std::string>& argv, const conf::Dirs& dirs) {
  std::vector<std::string> problems;
  std::vector<std::string> unknown_keys;
  if (const utils::Status s = conf::InitConfig(argv, &unknown_keys, dirs.conf);
      !s.ok()) {
    if (s.code() != utils::StatusCode::kInvalidArgument)
      ExitOnUnreadSettings(s);
    problems.push_back(s.message());
  }
  problems.insert(problems.end(), unknown_keys.begin(), unknown_keys.end());
  const std::vector<std::string> out_of_range =
      startup::RangeProblems(conf::Config);
  problems.insert(problems.end(), out_of_range.begin(), out_of_range.end());
  const conf::ServerSection& s = conf::Config.MOSVEK.Server;
  for (const std::string& w : startup::LevelWarnings(conf::Config.Logger))
    problems.push_back(w);
  for (const std::string& p : startup::AddressProblems(s))
    problems.push_back(p);
  // ConfigProblems lists every problem.
  static_cast<void>(config::InitFromDir(dirs.maths));
  for (const std::string& p : config::ConfigProblems())
    problems.push_back("game configuration: " + p);

  // The paths read, as the server would read them.
  std::error_code ec;
  const std::string wd = std::filesystem::current_path(ec).string();
  const std::span<const std::string> args(argv);
  const conf::ConfigPath file =
      conf::ResolveConfigPath(wd, conf::ConfigFileName(args), "config",
                              argv.front(), args.subspan(1), dirs.conf);
  std::printf("config: %s\n", file.path.c_str());
  std::printf("maths: %s\n", conf::ResolveDir(wd, dirs.maths).c_str());

  std::printf("listen: %s\n", s.Listen.empty() ? ":80" : s.Listen.c_str());
  std::printf("admin: %s\n",
              s.AdminListen.empty() ? "off" : s.AdminListen.c_str());
  if (s.Threads > 0) {
    std::printf("threads: %d\n", RequestThreads(s));
  } else {
    std::printf(
        "threads: %d (%d per hardware thread)\n", RequestThreads(s),
        s.SessionStore.empty() ? kThreadsPerCore : kThreadsPerCoreWithRedis);
  }
  if (s.SessionStore.empty()) {
    std::printf("store: memory\n");
  } else if (const auto a = store::ParseRedisAddress(s.SessionStore); a.ok()) {
    std::printf("store: %s\n", a->Describe().c_str());
    // Only a warning: the store may not be up while its server is checked.
    store::RedisStore redis(*a, {}, logic::DefaultRegistry());
    std::printf("store nodes: %s\n", redis.DescribeNodes().c_str());
    if (std::optional<std::string> w = redis.PersistenceWarning()) {
      std::printf("warning: %s\n", w->c_str());
    }
  } else {
    std::printf("store: %s\n", s.SessionStore.c_str());
    problems.push_back("MOSVEK.Server.SessionStore: " + a.status().message());
  }
  std::printf("%s\n",
              startup::DescribeWallet(conf::Config.MOSVEK.Wallet).c_str());
  for (const std::string& p :
       startup::WalletFromSettings(conf::Config.MOSVEK.Wallet).problems) {
    problems.push_back(p);
  }
  std::printf("model: %s\n", startup::ModelSummary().c_str());
  const config::ExpectedRtpRead expected = config::ReadExpectedRtp(dirs.maths);
  if (expected.value) {
    std::printf(
        "expected rtp: %.4f%% (99%% interval %.4f%% .. %.4f%%, %lld "
        "spins, matches the maths files)\n",
        expected.value->rtp * 100, expected.value->low * 100,
        expected.value->high * 100,
        static_cast<long long>(expected.value->spins));
  } else if (expected.absent) {
    std::printf("expected rtp: none (%s)\n", expected.problem.c_str());
  } else {
    problems.push_back("expected return: " + expected.problem);
  }
  for (const std::string& p : problems) std::printf("problem: %s\n", p.c_str());
  if (problems.empty()) {
    std::printf("ok\n");
    return 0;
  }
  std::printf("%zu problem(s)\n", problems.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (std::find(args.begin() + 1, args.end(), "--version") != args.end()) {
    std::printf("mosvek-server %s (build %s)\n", mosvek::kVersion,
                mosvek::kBuild);
    Exit(0);
  }
  conf::Dirs dirs;
  if (const std::string error = conf::TakeDirFlags(args, dirs);
      !error.empty()) {
    std::error_code ec;
    const std::string usage = conf::ServerUsage(
        args.front(),
        conf::JoinPath(
            {conf::ResolveDir(std::filesystem::current_path(ec).string(),
                              dirs.conf),
             "server.yml"}));
    std::fprintf(stderr, "%s\n%s", error.c_str(), usage.c_str());
    Exit(2);
  }
  auto check = std::find(args.begin() + 1, args.end(), "--check");
  if (check != args.end()) {
    args.erase(check);
    Exit(Check(args, dirs));
  }
  flog::TryCatch([&] { Start(args, dirs); }, OnStartFailure);
  Exit(0);
}
