// Debits per second of mosvek-wallet on this machine: starts a PostgreSQL
// (durable settings) and mosvek-wallet on loopback, then debits one small
// stake after another from several client threads for a while, each debit
// a new transaction of its own player.
//
//   wallet_load [THREADS [SECONDS [WALLET_THREADS]]]   # default 4 10 4
//
// Prints the debits answered per second and the latency percentiles.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/wallet/client.h"
#include "tests/child_process.h"
#include "tests/http_client.h"
#include "tests/postgres_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSecretEnv = "MOSVEK_WALLET_LOAD_SECRET";

// The fallback applies only when the argument is absent. Text that atoi reads as 0, such as "abc",
// is raised to 1 by the max, so the thread count and the divisor in the rate are at least 1.
int Arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::max(1, std::atoi(argv[i])) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = Arg(argc, argv, 1, 4);
  const int seconds = Arg(argc, argv, 2, 10);
  const int wallet_threads = Arg(argc, argv, 3, 4);
  if (!e2e::PostgresInstalled()) {
    std::fprintf(stderr, "%s\n", e2e::kNoPostgres);
    return 1;
  }
  auto pg = e2e::PostgresServer::Start(/*durable=*/true);
  if (!pg) return 1;
  std::string dir =
      (std::filesystem::temp_directory_path() / "wallet-load-XXXXXX").string();
  // mkdtemp replaces the trailing X's inside dir's own buffer, so dir holds the real path from
  // here on.
  if (mkdtemp(dir.data()) == nullptr) return 1;
  // Set before the wallet process starts so that it can inherit the variable; its command line
  // carries only the variable's name.
  setenv(kSecretEnv, "load-secret", 1);
  const uint16_t port = e2e::FreePort();
  // One player per client thread: thread t debits p<t>. At 0.01 a debit, a balance of 1000000000
  // lasts for 100000000000 debits, so funds do not run out during a run.
  for (int t = 0; t < threads; ++t) {
    e2e::ChildProcess add({MOSVEK_WALLET_BIN, "--postgres", pg->ConnInfo(),
                           "--add-player", "load", "p" + std::to_string(t),
                           "tok" + std::to_string(t), "1000000000"},
                          dir + "/add.log");
    if (add.Wait(std::chrono::seconds(20)) != 0) {
      std::fprintf(stderr, "--add-player failed: %s\n", add.Log().c_str());
      return 1;
    }
  }
  e2e::ChildProcess wallet(
      {MOSVEK_WALLET_BIN, "--listen", "127.0.0.1:" + std::to_string(port),
       "--postgres", pg->ConnInfo(), "--secret-env", kSecretEnv, "--threads",
       std::to_string(wallet_threads)},
      dir + "/wallet.log");
  bool up = false;
  // Up to 200 tries with 50 ms between them, so about 10 s plus the time of the calls themselves.
  for (int i = 0; i < 200 && !up; ++i) {
    up = e2e::HttpCall(port, "GET", "/healthz").status == 200;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) {
    std::fprintf(stderr, "mosvek-wallet did not start: %s\n",
                 wallet.Log().c_str());
    return 1;
  }
  auto client = wallet::Client::Create(
      {"http://127.0.0.1:" + std::to_string(port) + "/wallet", "load-secret",
       std::chrono::milliseconds(2000), nullptr});
  if (!client.ok()) return 1;
  std::atomic<int64_t> ok{0}, failed{0};
  std::mutex mu;
  std::vector<double> latencies;
  // All workers share this deadline. It is checked only before a debit, so one begun just in time
  // still finishes and is counted.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    workers.emplace_back([&, t] {
      // Samples stay in the thread until its loop ends, which keeps the mutex out of the measured
      // time.
      std::vector<double> mine;
      const std::string player = "p" + std::to_string(t);
      for (int64_t i = 0; Clock::now() < end; ++i) {
        const std::string tx = player + "-" + std::to_string(i);
        const Clock::time_point start = Clock::now();
        wallet::CallResult r =
            (*client)->Debit({"load", player, tx, tx, 0.01, "EUR"});
        // Failed debits are timed too, so timeouts show up in the percentiles.
        mine.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start)
                .count());
        (r.answered && r.reply.error.empty() ? ok : failed)++;
      }
      std::lock_guard<std::mutex> lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& w : workers) w.join();
  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted vector. The index is rounded down: with 10 samples p50 gives 0.5 * 9 = 4.5,
  // so index 4, the fifth smallest.
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[static_cast<size_t>(p * (latencies.size() - 1))];
  };
  std::printf(
      "debits: %lld answered, %lld failed in %d s from %d client threads "
      "(%d wallet threads): %.0f debits/s; latency p50 %.2f ms, p99 %.2f "
      "ms, max %.2f ms\n",
      static_cast<long long>(ok.load()), static_cast<long long>(failed.load()),
      seconds, threads, wallet_threads,
      static_cast<double>(ok.load()) / seconds, pct(0.5), pct(0.99), pct(1.0));
  wallet.Kill();
  std::filesystem::remove_all(dir);
  // A single failed debit makes the exit status 1.
  return failed.load() == 0 ? 0 : 1;
}
