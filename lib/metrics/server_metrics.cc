/*
 * Registers the game server's metrics in the default registry and supplies process figures that
 * are read anew at rendering. Server() builds its struct of references on the first call and
 * returns the same one afterwards, so callers update metrics without looking them up by name.
 * AddProcessMetrics is a separate step that hands callbacks to whichever registry it is given; the
 * small functions before it are those callbacks.
 */
#include "lib/metrics/server_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace metrics {

// The static's initialiser runs once, even when several threads make the first call together; the
// others wait for it. The struct is never deleted, like the registry its references point into.
ServerMetrics& Server() {
  static ServerMetrics* m = [] {
    Registry& r = Default();
    // The values fill ServerMetrics by position, so their order must match its members. Many
    // neighbours share a type: swapping bet and win would still compile and would report each
    // under the other's name. Braced initialisers run left to right, so this is also the
    // registration order. With({}) creates the child of a metric without labels at once, so it
    // renders as 0 before its first update, while a labelled family shows only its header until a
    // child is made.
    return new ServerMetrics{
        r.AddCounter(
            "mosvek_requests_total",
            "Requests answered, by route and result (ok or the error code).",
            {"route", "result"}),
        r.AddHistogram(
            "mosvek_request_duration_seconds",
            "Time from a whole request read to its answer, by route.",
            {"route"}, DefaultLatencyBuckets()),
        r.AddCounter("mosvek_spins_total",
                     "Spins played, by kind (base, free, bought).", {"kind"}),
        r.AddCounter("mosvek_bet_total", "Money staked by played spins.")
            .With({}),
        r.AddCounter("mosvek_win_total", "Money won by played spins.").With({}),
        r.AddGauge("mosvek_sessions", "Player sessions held.").With({}),
        r.AddCounter("mosvek_logins_total", "Guest logins granted.").With({}),
        r.AddCounter("mosvek_logins_refused_total", "Logins refused.").With({}),
        r.AddCounter(
             "mosvek_connections_refused_total",
             "Client connections refused or closed by the server's limits.")
            .With({}),
        r.AddCounter("mosvek_store_errors_total",
                     "Session store operations that failed.")
            .With({}),
        r.AddCounter("mosvek_store_failovers_total",
                     "Session store primaries replaced: a new primary named "
                     "by the sentinels, a cluster primary failed over.")
            .With({}),
        r.AddCounter("mosvek_store_redirections_total",
                     "Redis Cluster redirections followed, by kind (moved, "
                     "ask).",
                     {"kind"}),
        r.AddGauge("mosvek_simulation_rtp",
                   "Return to player of the start-up simulation as a ratio (0 "
                   "until it ends).")
            .With({}),
        r.AddGauge("mosvek_expected_rtp",
                   "Expected return to player of the loaded maths as a ratio, "
                   "measured on the live path by mosvek-sim --record (0 "
                   "without a record matching the maths files).")
            .With({}),
        r.AddCounter(
            "mosvek_log_lines_suppressed_total",
            "Log lines counted instead of written by the repeat limit.",
            {"level"}),
        r.AddCounter("mosvek_log_kafka_dropped_total",
                     "Log lines dropped because the Kafka queue was full.")
            .With({}),
        r.AddCounter("mosvek_log_kafka_delivery_errors_total",
                     "Log lines the Kafka brokers did not acknowledge.")
            .With({}),
        r.AddCounter("mosvek_idempotent_replays_total",
                     "Requests answered again with the reply kept under "
                     "their Idempotency-Key: nothing played or charged.")
            .With({}),
        r.AddCounter("mosvek_rounds_total",
                     "Rounds settled and recorded with their session.")
            .With({}),
        r.AddCounter("mosvek_wallet_calls_total",
                     "Calls to the operator's wallet, by call and result (ok, "
                     "error: answered with an error, unclear: no usable "
                     "answer).",
                     {"call", "result"}),
        r.AddHistogram("mosvek_wallet_call_seconds",
                       "Duration of calls to the operator's wallet, by call.",
                       {"call"}, DefaultLatencyBuckets()),
        r.AddGauge("mosvek_wallet_pending",
                   "Wallet transactions not yet acknowledged, by kind (debit: "
                   "a round not settled yet; credit; rollback).",
                   {"kind"}),
        r.AddGauge("mosvek_wallet_pending_oldest_seconds",
                   "Age of the oldest wallet transaction not yet "
                   "acknowledged (0: none).")
            .With({}),
    };
  }();
  return *m;
}

namespace {

// Multiplies the second field of statm, the resident pages, by the page size: 2560 pages of 4096
// bytes give 10485760. If the file cannot be opened or parsed, the result is 0.
double ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  // The first number is read only to get past it to the second.
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) *
         static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Counts the entries of /proc/self/fd, one per open descriptor, or returns 0 when the directory
// cannot be opened.
double OpenFds() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    // Leaves out the . and .. entries.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  // With 0, 1 and 2 open, the listing also shows the one opendir holds, so 4 entries give 3.
  return n - 1;  // the directory's own descriptor
}

// This clock covers the CPU time of all the process's threads. Seconds and nanoseconds are joined
// into one number: 2 s and 500000000 ns give 2.5. ts starts zeroed, so a failed call yields 0.
double CpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

// Calling it again for the same registry changes nothing, since AddFunc keeps the entry that
// already has the name.
void AddProcessMetrics(Registry& registry) {
  // Taken once, during this call, and captured by value below, so each rendering reports the same
  // moment.
  const double start = std::chrono::duration<double>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  registry.AddGaugeFunc("process_resident_memory_bytes",
                        "Resident memory size in bytes.", ResidentBytes);
  registry.AddGaugeFunc("process_open_fds", "Number of open file descriptors.",
                        OpenFds);
  // The cast to an integer drops the fraction, so 1000.9 is reported as 1000.
  registry.AddGaugeFunc(
      "process_start_time_seconds",
      "Start time of the process since the epoch in seconds.",
      [start] { return static_cast<double>(static_cast<int64_t>(start)); });
  // Registered as a counter because CPU time used only grows.
  registry.AddCounterFunc("process_cpu_seconds_total",
                          "User and system CPU time spent in seconds.",
                          CpuSeconds);
}

}  // namespace metrics
