// The archive loop: moves every round from the Redis streams into the
// PostgreSQL table, exactly once.
//
// The rounds are in one stream per player shard (store::RoundStreamKeys:
// each shard's, then the untagged stream older versions wrote). Each stream
// has its own consumer group, dead-letter stream ("<stream>:dead", in the
// same hash slot) and place in the work below; the streams are stepped in
// turn, a batch each, and when none had anything new the loop pauses
// briefly.
//
//   archiver::Archiver a(options);
//   int status = a.Run(stop);  // until `stop` is set (or idle, on request)
//
// Order of work per stream, after start and after every failure: this
// consumer's own pending entries first (delivered before a crash but maybe
// never acknowledged), then entries other consumers left pending for longer
// than the claim idle time, then new ones. A batch is inserted in one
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
#include <memory>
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

  // One stream and where its work stands.
  struct Lane {
    Lane(std::shared_ptr<store::RedisNodeMap> nodes, StreamNames names,
         std::chrono::milliseconds timeout)
        : redis(std::move(nodes), std::move(names), timeout) {}
    StreamClient redis;
    Phase phase = Phase::kOwnPending;
    std::string cursor = "0-0";  // of the pending read or the claim
    std::chrono::steady_clock::time_point last_claim{};
    // The last read of new entries found none (and, when the archiver
    // leaves once idle, the stream was empty).
    bool drained = false;
    void Restart() {  // back to the own pending entries
      phase = Phase::kOwnPending;
      cursor = "0-0";
      drained = false;
    }
  };

  // The names of every stream the archiver reads, per Options.
  static std::vector<StreamNames> AllStreams(const Options& options);

  // One unit of work of `lane`'s current phase; `quiet` is set when it
  // found nothing new to read. A failure names its peer.
  std::optional<Failure> Step(Lane& lane, bool& quiet);
  std::optional<Failure> Archive(Lane& lane, std::vector<Entry> entries);
  void NoteFailure(const Failure& f);
  void NoteSuccess(Peer peer);

  const Options options_;
  ArchiverMetrics& metrics_;
  std::shared_ptr<store::RedisNodeMap> nodes_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  PgWriter pg_;
  bool down_[2] = {false, false};
};

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_ARCHIVER_H_
