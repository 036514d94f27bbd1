#include "src/MOSVEK/archiver/archiver.h"

#include <algorithm>
#include <thread>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace archiver {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a read of new entries waits for one.
constexpr milliseconds kBlock{1000};
constexpr milliseconds kFirstPause{100};
constexpr milliseconds kLongestPause{5000};

const char* PeerName(int peer) { return peer == 0 ? "redis" : "postgres"; }

StreamNames NamesOf(const Options& o) {
  return {o.stream, o.DeadStream(), o.group, o.consumer};
}

// Sleeps `pause`, waking early when `stop` is set.
void Pause(milliseconds pause, const std::atomic<bool>& stop) {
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
  for (const char* peer : {"redis", "postgres"}) {
    errors.With({peer});
    up.With({peer});
  }
}

Archiver::Archiver(Options options, ArchiverMetrics& metrics)
    : options_(std::move(options)),
      metrics_(metrics),
      redis_(options_.redis, NamesOf(options_), options_.timeout),
      pg_(options_.postgres, options_.timeout) {}

void Archiver::Restart() {
  phase_ = Phase::kOwnPending;
  cursor_ = "0-0";
}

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
      "archiving %s (group %s, consumer %s) from %s into table rounds at %s",
      options_.stream, options_.group, options_.consumer,
      options_.redis.Describe(), DescribePostgres(options_.postgres));
  milliseconds pause = kFirstPause;
  auto failed = [&](const Failure& f) {
    NoteFailure(f);
    if (f.peer == Peer::kRedis) {
      redis_.Disconnect();
    } else {
      pg_.Disconnect();
    }
    Restart();
    Pause(pause, stop);
    pause = std::min(pause * 2, kLongestPause);
  };
  while (!stop.load()) {
    if (utils::Status s = redis_.Connect(); !s.ok()) {
      failed({Peer::kRedis, s});
      continue;
    }
    if (utils::Status s = pg_.Connect(); !s.ok()) {
      failed({Peer::kPostgres, s});
      continue;
    }
    bool idle = false;
    if (std::optional<Failure> f = Step(idle)) {
      failed(*f);
      continue;
    }
    NoteSuccess(Peer::kRedis);
    NoteSuccess(Peer::kPostgres);
    pause = kFirstPause;
    if (idle && options_.exit_when_idle) {
      FLOG_INFO("nothing left to archive: exiting");
      return 0;
    }
  }
  FLOG_INFO("stopped");
  return 0;
}

std::optional<Archiver::Failure> Archiver::Step(bool& idle) {
  const int batch = options_.batch;
  switch (phase_) {
    case Phase::kOwnPending: {
      auto r = redis_.Read(cursor_, batch, milliseconds(0));
      if (!r.ok()) return Failure{Peer::kRedis, r.status()};
      if (r->empty()) {
        phase_ = Phase::kClaim;
        cursor_ = "0-0";
        return std::nullopt;
      }
      cursor_ = r->back().id;
      return Archive(std::move(*r));
    }
    case Phase::kClaim: {
      auto c = redis_.AutoClaim(cursor_, batch, options_.claim_idle);
      if (!c.ok()) return Failure{Peer::kRedis, c.status()};
      if (!c->entries.empty()) {
        FLOG_WARNF("claimed %d entries another consumer left pending",
                   static_cast<int64_t>(c->entries.size()));
      }
      if (std::optional<Failure> f = Archive(std::move(c->entries))) return f;
      cursor_ = c->next;
      if (cursor_ == "0-0") {
        phase_ = Phase::kNew;
        last_claim_ = Clock::now();
      }
      return std::nullopt;
    }
    case Phase::kNew: {
      // Consumers that died meanwhile are looked for now and then.
      const milliseconds every = std::clamp(
          options_.claim_idle / 2, milliseconds(100), milliseconds(30000));
      if (Clock::now() - last_claim_ >= every) {
        phase_ = Phase::kClaim;
        cursor_ = "0-0";
        return std::nullopt;
      }
      auto r = redis_.Read(">", batch, kBlock);
      if (!r.ok()) return Failure{Peer::kRedis, r.status()};
      if (r->empty()) {
        if (options_.exit_when_idle) {
          auto b = redis_.ReadBacklog();
          if (!b.ok()) return Failure{Peer::kRedis, b.status()};
          idle = b->entries == 0;
        }
        return std::nullopt;
      }
      return Archive(std::move(*r));
    }
  }
  return std::nullopt;
}

std::optional<Archiver::Failure> Archiver::Archive(std::vector<Entry> entries) {
  if (entries.empty()) return std::nullopt;
  std::vector<Round> rounds;
  std::vector<DeadLetter> dead;
  std::vector<std::string> ids;
  rounds.reserve(entries.size());
  ids.reserve(entries.size());
  for (Entry& e : entries) {
    ids.push_back(e.id);
    if (e.deleted) {
      FLOG_ERRORF(
          "entry %s was deleted from %s by someone else before it was "
          "archived: its round is not in the archive",
          e.id, options_.stream);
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
  utils::Expected<PgWriter::Outcome> o = pg_.Insert(rounds);
  if (!o.ok()) return Failure{Peer::kPostgres, o.status()};
  for (const auto& [index, why] : o->refused) {
    dead.push_back({rounds[index].stream_id, "postgres refused the row: " + why,
                    rounds[index].record});
  }
  if (utils::Status s = redis_.Settle(ids, dead); !s.ok()) {
    return Failure{Peer::kRedis, s};
  }
  for (const DeadLetter& d : dead) {
    FLOG_WARNF("entry %s moved to %s: %s", d.id, options_.DeadStream(),
               d.reason);
  }
  metrics_.rows.Inc(static_cast<double>(o->inserted));
  metrics_.existing.Inc(static_cast<double>(o->existing));
  metrics_.batches.Inc();
  metrics_.dead.Inc(static_cast<double>(dead.size()));
  return std::nullopt;
}

std::vector<std::string> Archiver::Probe() {
  std::vector<std::string> problems;
  StreamClient redis(options_.redis, NamesOf(options_), options_.timeout);
  utils::Status s = redis.Connect(/*ensure_group=*/false);
  utils::Expected<StreamClient::Backlog> b =
      s.ok() ? redis.ReadBacklog() : utils::Expected<StreamClient::Backlog>(s);
  metrics_.up.With({"redis"}).Set(b.ok() ? 1 : 0);
  if (b.ok()) {
    metrics_.lag_rounds.Set(static_cast<double>(b->entries));
    const int64_t now_ms =
        std::chrono::duration_cast<milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    metrics_.lag_seconds.Set(
        b->oldest_ms > 0
            ? static_cast<double>(std::max<int64_t>(0, now_ms - b->oldest_ms)) /
                  1000.0
            : 0.0);
  } else {
    problems.push_back("redis: " + b.status().message());
  }
  const bool pg_up = PgWriter::Ping(options_.postgres, options_.timeout);
  metrics_.up.With({"postgres"}).Set(pg_up ? 1 : 0);
  if (!pg_up) problems.push_back("postgres: not answering");
  return problems;
}

int Archiver::Check(const Options& options, std::string& out) {
  std::vector<std::string> problems;
  StreamClient redis(options.redis, NamesOf(options), options.timeout);
  PgWriter pg(options.postgres, options.timeout);
  std::vector<std::string> lines = redis.Check(problems);
  for (std::string& l : pg.Check(problems)) lines.push_back(std::move(l));
  for (const std::string& l : lines) out += l + "\n";
  for (const std::string& p : problems) out += "problem: " + p + "\n";
  out += problems.empty() ? "ok\n" : "not ready: fix the problems above\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace archiver
