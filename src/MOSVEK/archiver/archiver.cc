/*
 * Drains Redis streams into PostgreSQL from a single loop. Run visits the lanes in rotation and
 * gives one a Step per visit; Step picks its read by the lane's phase and passes the entries to
 * Archive, which parses, inserts and then settles them. Step and Archive do not retry but return a
 * Failure, and Run disconnects, rewinds and waits. Probe and Check make clients of their own, so
 * the lanes' cursors and down_ stay untouched.
 */
#include "src/MOSVEK/archiver/archiver.h"

#include <algorithm>
#include <set>
#include <thread>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace archiver {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the loop rests when no stream had anything new.
constexpr milliseconds kIdlePause{50};
// The wait doubles per failure up to the cap: 100, 200, 400, 800, 1600, 3200, then 5000 ms. A
// successful step on whichever lane sets it back to 100.
constexpr milliseconds kFirstPause{100};
constexpr milliseconds kLongestPause{5000};

// `peer` is the value of Archiver::Peer, which also indexes down_. The names must match the labels
// used in the ArchiverMetrics constructor.
const char* PeerName(int peer) { return peer == 0 ? "redis" : "postgres"; }

// Sleeps `pause`, waking early when `stop` is set.
void Pause(milliseconds pause, const std::atomic<bool>& stop) {
  // The flag is polled, so a pause of 120 ms sleeps about 50, 50 and 20 ms and a stop is noticed
  // within about 50 ms.
  const Clock::time_point end = Clock::now() + pause;
  while (!stop.load() && Clock::now() < end) {
    std::this_thread::sleep_for(
        std::min<Clock::duration>(milliseconds(50), end - Clock::now()));
  }
}

}  // namespace

ArchiverMetrics::ArchiverMetrics(metrics::Registry& r)
    : rows(r.AddCounter("mosvek_archiver_rows_total",
                        "Rounds written into the table.")
               .With({})),
      existing(r.AddCounter("mosvek_archiver_rows_existing_total",
                            "Rounds read again after a crash and found "
                            "already in the table (nothing written).")
                   .With({})),
      batches(r.AddCounter("mosvek_archiver_batches_total",
                           "Batches committed and acknowledged.")
                  .With({})),
      dead(r.AddCounter("mosvek_archiver_dead_letters_total",
                        "Entries moved to the dead-letter stream.")
               .With({})),
      errors(r.AddCounter("mosvek_archiver_errors_total",
                          "Failed calls to Redis or PostgreSQL.", {"peer"})),
      lag_rounds(r.AddGauge("mosvek_archiver_lag_rounds",
                            "Entries in the stream not yet archived.")
                     .With({})),
      lag_seconds(r.AddGauge("mosvek_archiver_lag_seconds",
                             "Age of the oldest entry not yet archived.")
                      .With({})),
      up(r.AddGauge("mosvek_archiver_up",
                    "Whether Redis or PostgreSQL answers (1) or not (0).",
                    {"peer"})) {
  // Asking for both label values here creates their series before the first failure or success is
  // noted.
  for (const char* peer : {"redis", "postgres"}) {
    errors.With({peer});
    up.With({peer});
  }
}

std::vector<StreamNames> Archiver::AllStreams(const Options& o) {
  // The untagged stream comes last in this list, which the pop_back below relies on.
  std::vector<std::string> keys = store::RoundStreamKeys(o.stream);
  // The untagged stream and its dead letters hash to different slots, so
  // a cluster cannot settle it in one step; no version before the shards
  // wrote rounds to a cluster.
  if (o.redis.kind == store::RedisAddress::Kind::kCluster) keys.pop_back();
  std::vector<StreamNames> out;
  out.reserve(keys.size());
  for (std::string& k : keys) {
    std::string dead = k + ":dead";
    out.push_back({std::move(k), std::move(dead), o.group, o.consumer});
  }
  return out;
}

// The initialisers read options_ rather than the moved-from parameter, which works because
// options_ is declared before nodes_ and pg_. The lanes share the node map but have a client
// apiece.
Archiver::Archiver(Options options, ArchiverMetrics& metrics)
    : options_(std::move(options)),
      metrics_(metrics),
      nodes_(std::make_shared<store::RedisNodeMap>(options_.redis,
                                                   options_.timeout)),
      pg_(options_.postgres, options_.timeout) {
  for (StreamNames& n : AllStreams(options_)) {
    lanes_.push_back(
        std::make_unique<Lane>(nodes_, std::move(n), options_.timeout));
  }
}

// Counts each failure but logs the first of an outage: ten failed retries give ten errors and one
// line, until NoteSuccess clears down_.
void Archiver::NoteFailure(const Failure& f) {
  const int peer = static_cast<int>(f.peer);
  metrics_.errors.With({PeerName(peer)}).Inc();
  metrics_.up.With({PeerName(peer)}).Set(0);
  if (down_[peer]) return;
  down_[peer] = true;
  const std::string where = f.peer == Peer::kRedis
                                ? options_.redis.Describe()
                                : DescribePostgres(options_.postgres);
  FLOG_FAILUREF(
      "archive paused: %s (%s): %s; retrying with a growing pause, no round "
      "is skipped",
      PeerName(peer), where, f.status.message());
}

void Archiver::NoteSuccess(Peer peer) {
  const int p = static_cast<int>(peer);
  metrics_.up.With({PeerName(p)}).Set(1);
  if (!down_[p]) return;
  down_[p] = false;
  FLOG_WARNF("archive resumed: %s answers again", PeerName(p));
}

int Archiver::Run(const std::atomic<bool>& stop) {
  FLOG_INFOF(
      "archiving %d streams %s... (group %s, consumer %s) from %s into table "
      "rounds at %s",
      static_cast<int64_t>(lanes_.size()), options_.stream, options_.group,
      options_.consumer, options_.redis.Describe(),
      DescribePostgres(options_.postgres));
  milliseconds pause = kFirstPause;
  size_t at = 0;  // the stream stepped next
  // Holds back the end-of-turn work until one turn is done; otherwise Redis would be reported up
  // before it was asked.
  bool turned = false;
  // Since the turn over every stream began: some stream had work; a call
  // to Redis failed (Redis is said to answer again only after a whole
  // turn without failure, so one node down does not log every turn).
  bool busy = false;
  bool redis_failed = false;
  // The lane goes back to its own pending entries because a batch may have been delivered but not
  // settled, and a read of new entries does not return it again.
  auto failed = [&](const Failure& f, Lane& lane) {
    NoteFailure(f);
    if (f.peer == Peer::kRedis) {
      redis_failed = true;
      // The other streams' connections likely went the same way (the same
      // server, or a cluster whose map changed): all are made again.
      for (const auto& l : lanes_) {
        l->redis.Disconnect();
        l->Restart();
      }
    } else {
      pg_.Disconnect();
    }
    lane.Restart();
    Pause(pause, stop);
    pause = std::min(pause * 2, kLongestPause);
  };
  while (!stop.load()) {
    if (at == 0 && turned) {
      const bool all_drained =
          std::all_of(lanes_.begin(), lanes_.end(),
                      [](const auto& l) { return l->drained; });
      // Restart clears drained, so a failure puts off this exit until the lane has worked through
      // its phases again.
      if (all_drained && options_.exit_when_idle) {
        FLOG_INFO("nothing left to archive: exiting");
        return 0;
      }
      if (!redis_failed) NoteSuccess(Peer::kRedis);
      // A phase change counts as work too, since quiet is set only by an empty read of new
      // entries; the first phases therefore pass without a rest.
      if (!busy) Pause(kIdlePause, stop);
      busy = false;
      redis_failed = false;
    }
    Lane& lane = *lanes_[at];
    // Advanced before the work, so the `continue` after a failure goes on to the next stream.
    at = (at + 1) % lanes_.size();
    turned = true;
    if (utils::Status s = lane.redis.Connect(); !s.ok()) {
      failed({Peer::kRedis, s}, lane);
      continue;
    }
    if (utils::Status s = pg_.Connect(); !s.ok()) {
      failed({Peer::kPostgres, s}, lane);
      continue;
    }
    bool quiet = false;
    if (std::optional<Failure> f = Step(lane, quiet)) {
      failed(*f, lane);
      continue;
    }
    NoteSuccess(Peer::kPostgres);
    pause = kFirstPause;
    if (!quiet) busy = true;
  }
  FLOG_INFO("stopped");
  return 0;
}

std::optional<Archiver::Failure> Archiver::Step(Lane& lane, bool& quiet) {
  const int batch = options_.batch;
  StreamClient& redis = lane.redis;
  switch (lane.phase) {
    case Phase::kOwnPending: {
      // An ID in place of `>` makes Redis answer from this consumer's own pending list, so a
      // restart under the same name recovers its unfinished batch.
      auto r = redis.Read(lane.cursor, batch, milliseconds(0));
      if (!r.ok()) return Failure{Peer::kRedis, r.status()};
      if (r->empty()) {
        lane.phase = Phase::kClaim;
        lane.cursor = "0-0";
        return std::nullopt;
      }
      // Moves on before the batch is archived; if Archive fails, Run rewinds the cursor to 0-0 and
      // the batch is read again.
      lane.cursor = r->back().id;
      return Archive(lane, std::move(*r));
    }
    case Phase::kClaim: {
      // A page can come back empty although the scan is not over, so the end is told by the
      // returned cursor, 0-0, and not by missing entries.
      auto c = redis.AutoClaim(lane.cursor, batch, options_.claim_idle);
      if (!c.ok()) return Failure{Peer::kRedis, c.status()};
      if (!c->entries.empty()) {
        FLOG_WARNF("claimed %d entries of %s another consumer left pending",
                   static_cast<int64_t>(c->entries.size()),
                   redis.names().stream);
      }
      if (std::optional<Failure> f = Archive(lane, std::move(c->entries))) {
        return f;
      }
      lane.cursor = c->next;
      if (lane.cursor == "0-0") {
        lane.phase = Phase::kNew;
        lane.last_claim = Clock::now();
      }
      return std::nullopt;
    }
    case Phase::kNew: {
      // Consumers that died meanwhile are looked for now and then.
      const milliseconds every = std::clamp(
          options_.claim_idle / 2, milliseconds(100), milliseconds(30000));
      // The interval is half the claim idle time, held between 100 ms and 30 s: 300 ms gives 150,
      // 120 s gives 30 s. It runs from the end of the last scan.
      if (Clock::now() - lane.last_claim >= every) {
        lane.phase = Phase::kClaim;
        lane.cursor = "0-0";
        return std::nullopt;
      }
      auto r = redis.Read(">", batch, milliseconds(0));
      if (!r.ok()) return Failure{Peer::kRedis, r.status()};
      if (r->empty()) {
        quiet = true;
        bool drained = true;
        // An empty read does not prove an empty stream, as entries may be pending with another
        // consumer. Before an exit the backlog must be zero too, so the lane stays until they are
        // claimed or settled.
        if (options_.exit_when_idle) {
          auto b = redis.ReadBacklog();
          if (!b.ok()) return Failure{Peer::kRedis, b.status()};
          drained = b->entries == 0;
        }
        lane.drained = drained;
        return std::nullopt;
      }
      return Archive(lane, std::move(*r));
    }
  }
  return std::nullopt;
}

std::optional<Archiver::Failure> Archiver::Archive(Lane& lane,
                                                   std::vector<Entry> entries) {
  if (entries.empty()) return std::nullopt;
  lane.drained = false;
  const StreamNames& names = lane.redis.names();
  std::vector<Round> rounds;
  std::vector<DeadLetter> dead;
  std::vector<std::string> ids;
  rounds.reserve(entries.size());
  ids.reserve(entries.size());
  for (Entry& e : entries) {
    // Taken for stored, dead and deleted entries alike: an ID left out of Settle would stay
    // pending.
    ids.push_back(e.id);
    if (e.deleted) {
      FLOG_ERRORF(
          "entry %s was deleted from %s by someone else before it was "
          "archived: its round is not in the archive",
          e.id, names.stream);
      continue;
    }
    if (!e.record) {
      dead.push_back({e.id, "the entry has no field r", ""});
      continue;
    }
    utils::Expected<Round> r = ParseRound(e.id, *e.record);
    if (r.ok()) {
      rounds.push_back(std::move(*r));
    } else {
      dead.push_back({e.id, r.status().message(), *e.record});
    }
  }
  // Must precede Settle: entries acknowledged first would be lost if the insert then failed. It
  // runs even with no valid round, since dead letters still need settling.
  utils::Expected<PgWriter::Outcome> o = pg_.Insert(rounds);
  if (!o.ok()) return Failure{Peer::kPostgres, o.status()};
  // The index counts within rounds, not entries. If the first of three entries did not parse,
  // index 1 means the third entry, so rounds must not change after Insert.
  for (const auto& [index, why] : o->refused) {
    dead.push_back({rounds[index].stream_id, "postgres refused the row: " + why,
                    rounds[index].record});
  }
  if (utils::Status s = lane.redis.Settle(ids, dead); !s.ok()) {
    return Failure{Peer::kRedis, s};
  }
  // Logged and counted once settled, so a batch repeated after a failed Settle is not counted
  // twice; rows it had already committed then count as existing.
  for (const DeadLetter& d : dead) {
    FLOG_WARNF("entry %s moved to %s: %s", d.id, names.dead, d.reason);
  }
  metrics_.rows.Inc(static_cast<double>(o->inserted));
  metrics_.existing.Inc(static_cast<double>(o->existing));
  metrics_.batches.Inc();
  metrics_.dead.Inc(static_cast<double>(dead.size()));
  return std::nullopt;
}

std::vector<std::string> Archiver::Probe() {
  std::vector<std::string> problems;
  StreamClient::Backlog total;
  std::string redis_problem;
  for (const StreamNames& names : AllStreams(options_)) {
    StreamClient redis(nodes_, names, options_.timeout);
    utils::Status s = redis.Connect(/*ensure_group=*/false);
    utils::Expected<StreamClient::Backlog> b =
        s.ok() ? redis.ReadBacklog()
               : utils::Expected<StreamClient::Backlog>(s);
    // A sum over some of the streams would understate the lag, so the first failure ends the scan
    // and the lag gauges keep their last values.
    if (!b.ok()) {
      redis_problem = names.stream + ": " + b.status().message();
      break;
    }
    total.entries += b->entries;
    // Zero means no entry, so it must not win as the smallest: 0, 9000 and 7000 give 7000.
    if (b->oldest_ms > 0 &&
        (total.oldest_ms == 0 || b->oldest_ms < total.oldest_ms)) {
      total.oldest_ms = b->oldest_ms;
    }
  }
  metrics_.up.With({"redis"}).Set(redis_problem.empty() ? 1 : 0);
  if (redis_problem.empty()) {
    metrics_.lag_rounds.Set(static_cast<double>(total.entries));
    // Wall-clock time, unlike the loop's steady clock, because oldest_ms is measured against the
    // epoch. An age of 1500 ms reads 1.5, and an entry stamped ahead of this host reads 0.
    const int64_t now_ms =
        std::chrono::duration_cast<milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    metrics_.lag_seconds.Set(total.oldest_ms > 0
                                 ? static_cast<double>(std::max<int64_t>(
                                       0, now_ms - total.oldest_ms)) /
                                       1000.0
                                 : 0.0);
  } else {
    problems.push_back("redis: " + redis_problem);
  }
  const bool pg_up = PgWriter::Ping(options_.postgres, options_.timeout);
  metrics_.up.With({"postgres"}).Set(pg_up ? 1 : 0);
  if (!pg_up) problems.push_back("postgres: not answering");
  return problems;
}

// The clients append to problems while returning their findings. PostgreSQL is examined even after
// a Redis problem, so one run can name both.
int Archiver::Check(const Options& options, std::string& out) {
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  std::set<std::string> seen;  // lines every stream's node repeats
  auto nodes =
      std::make_shared<store::RedisNodeMap>(options.redis, options.timeout);
  for (const StreamNames& names : AllStreams(options)) {
    StreamClient redis(nodes, names, options.timeout);
    const size_t known = problems.size();
    for (std::string& l : redis.Check(problems)) {
      if (seen.insert(l).second) lines.push_back(std::move(l));
    }
    if (problems.size() > known) break;  // one stream's problem says it
  }
  PgWriter pg(options.postgres, options.timeout);
  for (std::string& l : pg.Check(problems)) lines.push_back(std::move(l));
  for (const std::string& l : lines) out += l + "\n";
  for (const std::string& p : problems) out += "problem: " + p + "\n";
  out += problems.empty() ? "ok\n" : "not ready: fix the problems above\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace archiver
