// The archive loop: moves every round from the Redis stream into the
// PostgreSQL table, exactly once.
//
//   archiver::Archiver a(options);
//   int status = a.Run(stop);  // until `stop` is set (or idle, on request)
//
// Order of work, after start and after every failure: this consumer's own
// pending entries first (delivered before a crash but maybe never
// acknowledged), then entries other consumers left pending for longer than
// the claim idle time, then new ones. A batch is inserted in one
// transaction with ON CONFLICT (round_id) DO NOTHING and committed before
// its entries are acknowledged and deleted, so a crash between the two
// re-reads the batch and stores nothing twice. An entry that is not a
// round goes, with the reason, to the dead-letter stream in the same atomic
// step that acknowledges it. When Redis or PostgreSQL goes away: one line,
// retries with a growing pause, nothing skipped.
//
// Run on one thread; the metrics and the probes may be read from others.
#ifndef MOSVEK_SRC_MOSVEK_ARCHIVER_ARCHIVER_H_
#define MOSVEK_SRC_MOSVEK_ARCHIVER_ARCHIVER_H_

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "lib/metrics/metrics.h"
#include "src/MOSVEK/archiver/options.h"
#include "src/MOSVEK/archiver/pg_writer.h"
#include "src/MOSVEK/archiver/stream_client.h"

namespace archiver {

// The archiver's metrics, registered in `registry` at construction.
struct ArchiverMetrics {
  explicit ArchiverMetrics(metrics::Registry& registry);
  metrics::Counter& rows;          // mosvek_archiver_rows_total
  metrics::Counter& existing;      // mosvek_archiver_rows_existing_total
  metrics::Counter& batches;       // mosvek_archiver_batches_total
  metrics::Counter& dead;          // mosvek_archiver_dead_letters_total
  metrics::CounterFamily& errors;  // mosvek_archiver_errors_total{peer}
  metrics::Gauge& lag_rounds;      // mosvek_archiver_lag_rounds
  metrics::Gauge& lag_seconds;     // mosvek_archiver_lag_seconds
  metrics::GaugeFamily& up;        // mosvek_archiver_up{peer}
};

class Archiver {
 public:
  Archiver(Options options, ArchiverMetrics& metrics);

  // Archives until `stop` is set, then finishes the batch in hand. Returns
  // the exit status: 0, or 1 when a key in Redis is not a stream.
  int Run(const std::atomic<bool>& stop);

  // Reads the backlog and the reachability of both peers into the gauges
  // (for /metrics and /readyz), on connections of its own. Returns why the
  // archiver cannot work now, one line per peer; empty when both answer.
  std::vector<std::string> Probe();

  // --check: prints what was found; 0 when everything can be used, 1
  // after naming each problem.
  static int Check(const Options& options, std::string& out);

 private:
  enum class Phase { kOwnPending, kClaim, kNew };
  enum class Peer { kRedis, kPostgres };
  struct Failure {
    Peer peer;
    utils::Status status;
  };

  // One unit of work of the current phase; a failure names its peer.
  std::optional<Failure> Step(bool& idle);
  std::optional<Failure> Archive(std::vector<Entry> entries);
  void NoteFailure(const Failure& f);
  void NoteSuccess(Peer peer);
  void Restart();  // back to the own pending entries

  const Options options_;
  ArchiverMetrics& metrics_;
  StreamClient redis_;
  PgWriter pg_;
  Phase phase_ = Phase::kOwnPending;
  std::string cursor_ = "0-0";  // of the pending read or the claim
  std::chrono::steady_clock::time_point last_claim_{};
  bool down_[2] = {false, false};
};

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_ARCHIVER_H_
