// The MOSVEK game server: reads the service configuration, loads the game
// maths, sets up the logger, builds the router and serves HTTP until serving
// ends.
//
//   mosvek-server [file] [--config file]
//
// Both name a YAML file in ../../conf under the working directory
// (default server.yml). Exit statuses: 0 when serving ends (the address
// cannot be bound, or SIGINT/SIGTERM), 1 when the file cannot be read or
// start-up fails, 2 for a rejected command line.
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "conf/config.h"
#include "lib/game/logic/registry.h"
#include "lib/game/store/redis_store.h"
#include "lib/game/store/session_store.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/route/server.h"
#include "src/MOSVEK/route/setup.h"
#include "src/MOSVEK/test/simulation.h"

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

constexpr int64_t kMaxThreads = 1024;

route::ServerOptions ServerOptionsFrom(const conf::ServerSection& s) {
  route::ServerOptions o;
  o.threads = static_cast<int>(std::clamp<int64_t>(s.Threads, 0, kMaxThreads));
  o.max_body_bytes = s.MaxBodyBytes;
  o.stop_on_signals = true;
  return o;
}

// Sessions stay in memory unless the settings name a shared store. A
// malformed store address ends the start; a store that does not answer yet
// is only reported, since requests reconnect on their own.
void SetUpSessionStore(const conf::ServerSection& s) {
  if (s.SessionStore.empty()) return;
  const store::ParsedAddress address = store::ParseRedisAddress(s.SessionStore);
  if (!address.ok()) {
    FLOG_ERROR(address.error);
    std::fprintf(stderr, "%s\n", address.error.c_str());
    Exit(1);
  }
  store::RedisStore::Options options;
  if (s.SessionStoreTimeout > 0) {
    options.timeout = std::chrono::milliseconds(s.SessionStoreTimeout);
  }
  auto redis = std::make_unique<store::RedisStore>(*address, options,
                                                   logic::DefaultRegistry());
  FLOG_INFOF("session store %s", redis->Describe());
  redis->Problem();  // logs the outage once when Redis is not there yet
  store::SetDefaultStore(std::move(redis));
}

void Start(const std::vector<std::string>& argv) {
  const int64_t started = std::time(nullptr);
  conf::GameType = "MOSVEK";
  conf::InitConfig(argv);
  config::Init();
  conf::ServerName = conf::Config.MOSVEK.Server.Name;
  const std::string listen = conf::Config.MOSVEK.Server.Listen;
  flog::InitLoggerWithConfig(conf::Config.Logger);
  SetUpSessionStore(conf::Config.MOSVEK.Server);
  slots::random::InitRandom(slots::random::kStartupKeys);
  const int64_t spins = conf::Config.MOSVEK.Server.SimulationSpins;
  if (spins > 0) {
    test::StartSingleRunAsync(std::string(slots::random::kDefaultOps), 2, spins, 2, 0, 1.0);
  }
  route::Router router = route::SetupRouter();
  FLOG_INFOF("服务器(%s)启动: %s------------------", conf::ServerName, listen);
  FLOG_DEBUGF("\n服务启动时间: %d秒---------", std::time(nullptr) - started);
  route::Serve(listen, router, ServerOptionsFrom(conf::Config.MOSVEK.Server));
}

// A failure during start-up ends the process abnormally, after the logger
// (or, before it exists, the standard error stream) has the reason.
void OnStartFailure(std::exception_ptr failure) {
  FLOG_ERROR("服务执行异常", flog::FailureText(failure));
  std::fputs("服务异常 restart\n", stderr);
  Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  flog::TryCatch([&] { Start(args); }, OnStartFailure);
  Exit(0);
}
