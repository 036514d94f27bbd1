// The archiver's throughput: fills the shard streams with rounds as the
// server writes them (spread evenly over the 16 streams), then times
// mosvek-archiver draining them into PostgreSQL.
//
//   archiver_drain_bench [rounds (100000)] [batch (500)] [archivers (1)]
//                        [shown-result bytes (1480)] [start-state bytes (800)]
//
// Starts its own redis-server (appendonly yes, appendfsync everysec, as
// scripts/cluster runs it) and PostgreSQL (default durable settings: fsync
// and synchronous commits on) on free loopback ports, and prints the
// rounds per second from the archiver's start to its exit (connections and
// the table's creation included), after checking that every round is in
// the table.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/game/store/redis_nodes.h"
#include "src/MOSVEK/archiver/round_samples.h"
#include "tests/postgres_fixture.h"
#include "tests/redis_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Starts an archiver; its pid.
pid_t StartArchiver(std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 1);
    args.insert(args.begin(), MOSVEK_ARCHIVER_BIN);
    std::vector<char*> c;
    for (std::string& a : args) c.push_back(a.data());
    c.push_back(nullptr);
    ::execv(c[0], c.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for `pid`; its exit status, and adds its processor time (user and
// system) to `cpu`.
int WaitFor(pid_t pid, double& cpu) {
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  cpu += static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int batch = argc > 2 ? std::atoi(argv[2]) : 500;
  const int archivers = argc > 3 ? std::atoi(argv[3]) : 1;
  const size_t shown = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1480;
  const size_t start = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 800;
  if (rounds <= 0 || batch <= 0 || archivers <= 0) {
    std::fprintf(stderr,
                 "usage: archiver_drain_bench [rounds] [batch] [archivers] "
                 "[shown-result bytes] [start-state bytes]\n");
    return 2;
  }
  if (!e2e::PostgresInstalled() || !e2e::RedisInstalled()) {
    std::fprintf(stderr,
                 "needs redis-server and PostgreSQL "
                 "(scripts/install-deps installs them)\n");
    return 1;
  }
  // MOSVEK_BENCH_FSYNC=off: PostgreSQL without fsync, to tell the disk's
  // share from the processors'.
  const char* fsync = std::getenv("MOSVEK_BENCH_FSYNC");
  auto pg = e2e::PostgresServer::Start(fsync == nullptr ||
                                       std::string(fsync) != "off");
  auto redis = e2e::RedisServer::Start(
      {"--appendonly", "yes", "--appendfsync", "everysec"});
  if (!pg || !redis) return 1;
  Clock::time_point t = Clock::now();
  archiver::samples::Producer producer(redis->port());
  // Shard s gets rounds [rounds * s / 16, rounds * (s + 1) / 16).
  for (int s = 0; s < store::kShards; ++s) {
    const int first = static_cast<int>(int64_t{rounds} * s / store::kShards);
    const int end =
        static_cast<int>(int64_t{rounds} * (s + 1) / store::kShards);
    if (!producer.AddRounds(store::ShardStreamKey(store::kRoundStreamKey, s),
                            first, end - first, shown, start)) {
      std::fprintf(stderr, "filling the streams failed\n");
      return 1;
    }
  }
  const double fill = Seconds(t);
  std::printf("filled %d rounds (%.0f bytes each) into %d streams in %.2f s\n",
              rounds,
              static_cast<double>(archiver::samples::MakeRound(0, shown, start)
                                      .SerializeAsString()
                                      .size()),
              store::kShards, fill);
  t = Clock::now();
  // Several archivers share the streams as consumers of one group each.
  std::vector<pid_t> pids;
  for (int a = 0; a < archivers; ++a) {
    pids.push_back(
        StartArchiver({"--redis", redis->Url(), "--postgres", pg->ConnInfo(),
                       "--batch", std::to_string(batch), "--consumer",
                       "bench-" + std::to_string(a), "--exit-when-idle"}));
  }
  int status = 0;
  double cpu = 0;
  for (pid_t p : pids) status = std::max(status, WaitFor(p, cpu));
  const double drain = Seconds(t);
  const auto rows = pg->Query("SELECT count(*) FROM rounds");
  const std::string stored = rows.empty() ? "?" : rows[0][0];
  int64_t left = 0;
  for (const std::string& key : store::RoundStreamKeys()) {
    left += std::atoll(redis->Command({"XLEN", key}).c_str());
  }
  std::printf("archiver exit status %d; %s rows stored; streams left %lld\n",
              status, stored.c_str(), static_cast<long long>(left));
  std::printf(
      "drained %d rounds in %.2f s: %.0f rounds/s (batch %d, %d archivers)\n",
      rounds, drain, rounds / drain, batch, archivers);
  // What the archiver itself costs, apart from Redis and PostgreSQL: its
  // rate on a core of its own when the stores run elsewhere.
  std::printf(
      "archiver processor time %.2f s: %.1f us per round, %.0f rounds/s "
      "per core\n",
      cpu, cpu * 1e6 / rounds, rounds / cpu);
  return status == 0 && stored == std::to_string(rounds) && left == 0 ? 0 : 1;
}
