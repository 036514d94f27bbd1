/*
 * Plays a run by cutting its base spins and purchases into a fixed list of chunks, which the
 * threads claim through one shared atomic index. Each chunk fills a tally slot of its own, so
 * storing results needs no lock. After the join the slots are merged in list order, which keeps
 * the floating-point sums the same for any thread count. Stakes played apart go to their mode's
 * tally and stay out of the total.
 */
#include "src/MOSVEK/sim/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "lib/slots/random/random.h"
#include "src/MOSVEK/sim/streams.h"

namespace sim {
namespace {

// The domain of base spins played apart in the mode of ModeIndex `mode`.
uint64_t SeriesDomain(size_t mode) {
  return mode == ModeIndex(kStickyMode) ? kStickySeriesDomain
                                        : kRainingSeriesDomain;
}

// One unit of work: a chunk of base spins or of purchases in one mode.
struct Chunk {
  uint64_t domain = kBaseDomain;
  uint64_t number = 0;  // within its domain
  int64_t count = 0;
};

// The list's order is also the merge order. The last chunk of a kind takes the remainder: 20007
// base spins give 10000, 10000 and 7; a total of zero adds no chunk.
std::vector<Chunk> SplitWork(const RunSpec& spec) {
  std::vector<Chunk> chunks;
  auto split = [&](uint64_t domain, int64_t total, int64_t size) {
    for (int64_t done = 0, n = 0; done < total; done += size, ++n) {
      chunks.push_back(
          {domain, static_cast<uint64_t>(n), std::min(size, total - done)});
    }
  };
  split(kBaseDomain, spec.spins, kChunkSpins);
  split(kBuyStickyDomain, spec.buys, kChunkBuys);
  split(kBuyRainingDomain, spec.buys, kChunkBuys);
  for (size_t mode : ApartModes(spec.choose)) {
    split(SeriesDomain(mode), spec.modeSpins, kChunkSpins);
  }
  return chunks;
}

bool IsBuy(uint64_t domain) {
  return domain == kBuyStickyDomain || domain == kBuyRainingDomain;
}

// Stakes and purchases played so far, over every thread.
struct Done {
  std::atomic<int64_t> spins{0};
  std::atomic<int64_t> buys{0};
};

Tally PlayChunk(const RunSpec& spec, const Chunk& c, Done& done,
                const Progress& progress) {
  ChunkStreams streams(spec.seed, c.domain, c.number);
  slots::random::ThreadGenerators use(streams.pro(), streams.order());
  Choose choose = spec.choose;
  // The two series domains override the spec's choice, so each series won in such a chunk is
  // played in that one mode.
  if (c.domain == kStickySeriesDomain) choose = Choose::kSticky;
  if (c.domain == kRainingSeriesDomain) choose = Choose::kRaining;
  Player player(streams, choose);
  Tally t;
  constexpr int64_t kReportEvery = 1000;
  for (int64_t i = 0; i < c.count; ++i) {
    if (!IsBuy(c.domain)) {
      player.PlayStake(t);
    } else {
      player.PlayBuy(c.domain == kBuyStickyDomain ? kStickyMode : kRainingMode,
                     t);
    }
    // Progress is added in batches to spare the shared counters: a chunk of 2500 adds 1000, 1000
    // and then the remaining 500.
    if ((i + 1) % kReportEvery == 0 || i + 1 == c.count) {
      const int64_t step =
          (i + 1) % kReportEvery == 0 ? kReportEvery : (i + 1) % kReportEvery;
      (IsBuy(c.domain) ? done.buys : done.spins).fetch_add(step);
      if (progress) progress(done.spins.load(), done.buys.load());
    }
  }
  return t;
}

}  // namespace

// Under kAlternate neither mode gets every series, so both are played apart.
std::vector<size_t> ApartModes(Choose choose) {
  switch (choose) {
    case Choose::kSticky:
      return {ModeIndex(kRainingMode)};
    case Choose::kRaining:
      return {ModeIndex(kStickyMode)};
    case Choose::kAlternate:
      break;
  }
  return {ModeIndex(kStickyMode), ModeIndex(kRainingMode)};
}

int64_t AllSpins(const RunSpec& spec) {
  return spec.spins +
         spec.modeSpins * static_cast<int64_t>(ApartModes(spec.choose).size());
}

RunResult Run(const RunSpec& spec, const Progress& progress) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Chunk> chunks = SplitWork(spec);
  std::vector<Tally> tallies(chunks.size());
  std::atomic<size_t> next{0};
  Done done;
  std::mutex errorMu;
  std::exception_ptr error;
  auto worker = [&] {
    // fetch_add gives each index to one worker; the index may run past the end, which only ends
    // the loops.
    for (size_t i; (i = next.fetch_add(1)) < chunks.size();) {
      try {
        tallies[i] = PlayChunk(spec, chunks[i], done, progress);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMu);
        if (!error) error = std::current_exception();
        // Leaves no chunk to claim, so the other workers stop after the one they are playing.
        next.store(chunks.size());
      }
    }
  };
  const int threads = std::max(1, spec.threads);
  std::vector<std::thread> pool;
  // The calling thread works too, so the pool holds one thread fewer than asked for.
  for (int i = 1; i < threads; ++i) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  // Read without the lock, since every worker has been joined by now.
  if (error) std::rethrow_exception(error);

  RunResult r;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const uint64_t domain = chunks[i].domain;
    if (domain == kStickySeriesDomain || domain == kRainingSeriesDomain) {
      r.byMode[ModeIndex(domain == kStickySeriesDomain ? kStickyMode
                                                       : kRainingMode)]
          .Merge(tallies[i]);
      continue;
    }
    r.total.Merge(tallies[i]);
    if (domain == kBaseDomain) {
      // Base chunks lead the list, so each checkpoint is a running sum over the base chunks so
      // far.
      r.convergence.push_back(
          {r.total.stakes.n, r.total.stakes.win, r.total.stakes.winSquares});
    }
  }
  // No chunk was played apart for the mode always chosen, so this copy overwrites an empty tally.
  if (spec.choose == Choose::kSticky)
    r.byMode[ModeIndex(kStickyMode)] = r.total;
  if (spec.choose == Choose::kRaining) {
    r.byMode[ModeIndex(kRainingMode)] = r.total;
  }
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return r;
}

}  // namespace sim
