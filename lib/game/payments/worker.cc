/*
 * A background thread settles due sessions in small batches and, at slower rates, takes a census
 * and probes a silent wallet. loop() sleeps on wake_ for one pass, calls RunOnce, then checks
 * whether Census or the probe is due. mu_ guards stop_ and is not held while a pass works, so Stop
 * can set the flag at any time.
 */
#include "lib/game/payments/worker.h"

#include <limits>
#include <string>
#include <vector>

#include "lib/game/payments/payments.h"
#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"

namespace payments {
namespace {

// Sessions looked at per pass, and counted per census.
constexpr size_t kPassBatch = 64;
constexpr size_t kCensusLimit = 10000;
// How long a claim keeps other workers off a session: a settling that
// dies midway is taken up again after it.
constexpr int64_t kClaimMs = 30000;
constexpr std::chrono::seconds kCensusEvery{5};
constexpr std::chrono::seconds kProbeEvery{2};

}  // namespace

Worker::Worker(store::SessionStore& store, std::chrono::milliseconds pass)
    : store_(store), pass_(pass) {}

Worker::~Worker() { Stop(); }

// Does nothing while a thread is already there. Resetting stop_ lets a worker that was stopped
// start again.
void Worker::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { loop(); });
}

void Worker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // mu_ is released before the join: the loop must take it again to see stop_, so joining under it
  // would deadlock. A second Stop, such as the destructor's, finds nothing to join.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t Worker::RunOnce() {
  const int64_t now = NowMs();
  std::optional<std::vector<store::SessionStore::Owing>> due =
      store_.OwingSessions(now, kPassBatch);
  if (!due) return 0;
  size_t settled = 0;
  for (const store::SessionStore::Owing& o : *due) {
    // A session whose claim fails is left alone and not counted. A claim made at 1000 lasts until
    // 31000.
    if (!store_.ClaimOwing(o, now, now + kClaimMs)) continue;
    SettleOwed(store_, o.gameType, o.uid);
    ++settled;
  }
  return settled;
}

size_t Worker::Census() {
  // The largest possible time makes sessions due only later count as well.
  std::optional<std::vector<store::SessionStore::Owing>> owing =
      store_.OwingSessions(std::numeric_limits<int64_t>::max(), kCensusLimit);
  if (!owing) return 0;
  const int64_t now = NowMs();
  size_t debits = 0, credits = 0, rollbacks = 0;
  // Starting at now gives an age of 0 when nothing is owed.
  int64_t oldest = now;
  for (const store::SessionStore::Owing& o : *owing) {
    store::Access(store_, o.gameType, o.uid, nullptr, [&](logic::Slot& s) {
      for (const logic::WalletTask& t : s.walletTasks.all()) {
        switch (t.kind) {
          case logic::WalletTask::kDebit:
            ++debits;
            break;
          case logic::WalletTask::kCredit:
            ++credits;
            break;
          case logic::WalletTask::kRollback:
            ++rollbacks;
            break;
        }
        oldest = std::min(oldest, t.createdMs);
        const int64_t age = now - t.createdMs;
        // alertAfter is scaled to milliseconds: a limit of 60 s logs a task aged 60001 ms but not
        // one aged 60000.
        if (age > Config().alertAfter.count() * 1000) {
          FLOG_ERRORF("wallet %s %s of round %s for %s unsettled for %d s",
                      KindName(t.kind), t.tx, t.round, s.dbo.Uid, age / 1000);
        }
      }
      return false;
    });
  }
  metrics::ServerMetrics& m = metrics::Server();
  // The gauges are set even to 0, so settled tasks disappear from them.
  m.wallet_pending.With({"debit"}).Set(static_cast<double>(debits));
  m.wallet_pending.With({"credit"}).Set(static_cast<double>(credits));
  m.wallet_pending.With({"rollback"}).Set(static_cast<double>(rollbacks));
  m.wallet_oldest.Set(static_cast<double>(now - oldest) / 1000.0);
  return debits + credits + rollbacks;
}

void Worker::loop() {
  auto lastCensus = std::chrono::steady_clock::time_point{};
  auto lastProbe = std::chrono::steady_clock::time_point{};
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate is tested before sleeping, so a stop requested during a pass ends the thread
      // here at once. A timeout returns false and starts the next pass.
      if (wake_.wait_for(lock, pass_, [this] { return stop_; })) return;
    }
    RunOnce();
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCensus >= kCensusEvery) {
      Census();
      lastCensus = now;
    }
    // A wallet that stopped answering is asked again now and then, so
    // /readyz sees it come back even when nothing is owed. Any signed
    // answer, an error included, shows it is there.
    if (WalletProblem() && now - lastProbe >= kProbeEvery &&
        !Config().operators.empty()) {
      wallet::CallResult r =
          Wallet()->Balance({Config().operators.front(), "-"});
      NoteReachable(r.answered, r.problem);
      lastProbe = now;
    }
  }
}

}  // namespace payments
