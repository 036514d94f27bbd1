#include "src/MOSVEK/engine/referee/grid.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "src/MOSVEK/engine/referee/log_once.h"

namespace helper {
namespace {

constexpr std::string_view kColKeys[] = {
    "ReelAxisCol1", "ReelAxisCol2", "ReelAxisCol3", "ReelAxisCol4",
    "ReelAxisCol5", "ReelAxisCol6", "ReelAxisCol7", "ReelAxisCol8",
    "ReelAxisCol9", "ReelAxisCol10"};
constexpr size_t kMaxColumns = std::size(kColKeys);

// Weight of one not yet chosen inner cell in the raining-wild draw.
constexpr int64_t kRainCellWeight = 10;

// Where a window starting at `stop` begins on a strip of n > 0 stops. A drawn
// stop is below n, so the division is only for a stop from elsewhere.
size_t windowStart(size_t n, int64_t stop) {
  const auto at = static_cast<size_t>(stop);
  return at < n ? at : at % n;
}

// The window of `rows` codes of `strip` starting at `stop`, wrapping at the
// end of the strip (the same rule as ReelInfo::Randmon). An empty strip
// gives an empty column rather than a division by zero. Copies whole runs,
// reusing the column's storage.
void fillWindow(const std::vector<int64_t>& strip, int64_t rows, int64_t stop,
                std::vector<int64_t>& column) {
  column.clear();
  const int64_t n = static_cast<int64_t>(strip.size());
  if (n == 0 || rows <= 0) return;
  auto at = static_cast<int64_t>(windowStart(strip.size(), stop));
  while (rows > 0) {
    const int64_t run = std::min(rows, n - at);
    column.insert(column.end(), strip.begin() + at, strip.begin() + at + run);
    rows -= run;
    at = 0;
  }
}

// Whether the window of `rows` stops of strip x from `stop` may show a wild
// marker: false only when the strip's marker counts say there is none.
bool mayShowMarker(const config::ReelInfo& reels, size_t x, int64_t rows,
                   int64_t stop) {
  const size_t n = reels.Reel[x].size();
  if (x >= reels.ReelMarkersBefore.size()) return true;
  const std::vector<int32_t>& before = reels.ReelMarkersBefore[x];
  if (before.size() != n + 1 || rows <= 0 || static_cast<size_t>(rows) >= n) {
    return true;
  }
  const size_t at = windowStart(n, stop);
  const size_t end = at + static_cast<size_t>(rows);
  const int32_t markers = end <= n ? before[end] - before[at]
                                   : before[n] - before[at] + before[end - n];
  return markers > 0;
}

// Sticky-wild mode: per inner column a probability picked by weight, then
// one Float64 per cell; a cell turns into the marker when p > u.
void spawnStickyWilds(slots::random::IRandom& random,
                      const config::ReelInfo& reels, int64_t scatterCount,
                      json::Cards& cards) {
  auto hit = reels.StickyWildHit.find(scatterCount);
  auto weight = reels.StickyWildHitWeight.find(scatterCount);
  auto total = reels.StickyWildHitWeightTotal.find(scatterCount);
  if (hit == reels.StickyWildHit.end() ||
      weight == reels.StickyWildHitWeight.end() ||
      total == reels.StickyWildHitWeightTotal.end()) {
    HELPER_ERROR_ONCE("wildSpawnHit has no entry for scatter count ",
                      scatterCount, "; no sticky wilds are spawned");
    return;
  }
  for (size_t x = 1; x + 1 < cards.size(); ++x) {
    int64_t d =
        getRandArrayKey(random, kKeyWildSpawn, weight->second, total->second);
    double p = 0;
    if (d >= 0 && static_cast<size_t>(d) < hit->second.size()) {
      p = hit->second[static_cast<size_t>(d)];
    }
    for (int64_t& cell : cards[x]) {
      double u = random.Float64(kKeyWildSpawn);
      if (p > u) cell = config::kWildMarker;
    }
  }
}

// Raining-wild mode: a wild count picked by weight, then that many distinct
// inner cells, each picked uniformly among the cells not chosen before.
void rainWilds(slots::random::IRandom& random, const config::ReelInfo& reels,
               json::Cards& cards) {
  int64_t a = getRandArrayKey(random, kKeyWildSpawn, reels.RainingWildWeight,
                              reels.RainingWildWeightTotal);
  if (a < 0 || static_cast<size_t>(a) >= reels.RainingWildHit.size()) return;
  int64_t wildCount = reels.RainingWildHit[static_cast<size_t>(a)];
  if (wildCount <= 0) return;

  const size_t last = cards.size() >= 2 ? cards.size() - 1 : 0;
  int64_t n = 0;
  for (size_t x = 1; x < last; ++x) n += static_cast<int64_t>(cards[x].size());
  if (wildCount > n) {
    HELPER_ERROR_ONCE("rainingWild count ", wildCount, " exceeds the ", n,
                      " inner cells; every inner cell turns wild");
    wildCount = n;
  }
  thread_local std::vector<int64_t> weights;
  weights.assign(static_cast<size_t>(n), kRainCellWeight);
  int64_t remaining = n;
  for (; wildCount > 0; --wildCount) {
    int64_t r = getRandArrayKey(random, kKeyWildSpawn, weights,
                                remaining * kRainCellWeight);
    if (r < 0) return;
    weights[static_cast<size_t>(r)] = 0;
    --remaining;
    size_t x = 1;
    while (r >= static_cast<int64_t>(cards[x].size())) {
      r -= static_cast<int64_t>(cards[x].size());
      ++x;
    }
    cards[x][static_cast<size_t>(r)] = config::kWildMarker;
  }
}

// The smallest index whose running sum of `weights` reaches r (r >= 1), or
// -1 when the whole list stays below r. Skips blocks of eight weights whose
// sum stays below the remainder: a strip of sixty stops takes a handful of
// steps instead of thirty on average. REQUIRES: no negative weight (checked
// at load), so a block's sum bounds every running sum inside it.
int64_t walkWeights(std::span<const int64_t> weights, int64_t r) {
  constexpr size_t kBlock = 8;
  const size_t n = weights.size();
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    int64_t s = 0;
    for (size_t k = 0; k < kBlock; ++k) s += weights[i + k];
    if (s >= r) break;
    r -= s;
  }
  for (; i < n; ++i) {
    r -= weights[i];
    if (r <= 0) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

std::string_view ReelAxisColKey(size_t x) { return kColKeys[x]; }

int64_t getRandArrayKey(slots::random::IRandom& random,
                        std::string_view randomKey,
                        std::span<const int64_t> weights, int64_t total) {
  if (total <= 0) {
    HELPER_ERROR_ONCE("weights of ", randomKey, " sum to ", total,
                      "; nothing can be picked");
    return -1;
  }
  int64_t r = random.Intn(total, randomKey) + 1;
  if (r > total) {
    FLOG_ERRORF("Error: random value larger than total %d %d %s", r, total,
                randomKey);
  }
  int64_t i = walkWeights(weights, r);
  if (i < 0) {
    HELPER_ERROR_ONCE("weights of ", randomKey,
                      " sum to less than their total ", total);
  }
  return i;
}

int64_t getRandCumulativeKey(slots::random::IRandom& random,
                             std::string_view randomKey,
                             std::span<const int64_t> cumulative) {
  const int64_t r = random.Intn(cumulative.back(), randomKey) + 1;
  // Branch-free lower bound: the answer stays within [base, base + len).
  const int64_t* base = cumulative.data();
  size_t len = cumulative.size();
  while (len > 1) {
    const size_t half = len / 2;
    // Arithmetic rather than a branch the compiler might keep: the
    // comparison is a coin flip for the branch predictor.
    base += static_cast<size_t>(base[half - 1] < r) * half;
    len -= half;
  }
  return base - cumulative.data();
}

int64_t getRandEqualKey(slots::random::IRandom& random,
                        std::string_view randomKey, int64_t count,
                        int64_t weight) {
  // The shipped strips weigh every stop 1: no division then.
  if (weight == 1) return random.Intn(count, randomKey);
  return random.Intn(count * weight, randomKey) / weight;
}

int64_t randRow(slots::random::IRandom& random, const config::ReelInfo& s) {
  // The same draw and pick as the walk below, by a search without branches
  // to mispredict: the pick is a coin flip for the branch predictor.
  if (!s.RowCumWeight.empty() && s.RowCumWeight.back() == s.RowWeightTotal) {
    return getRandCumulativeKey(random, kKeyRows, s.RowCumWeight) + 2;
  }
  return std::max<int64_t>(
             getRandArrayKey(random, kKeyRows, s.RowWeight, s.RowWeightTotal),
             0) +
         2;
}

int64_t getRandomWildMul(slots::random::IRandom& random,
                         const config::ReelInfo& reels) {
  if (reels.WildWeightTotal <= 0) {
    HELPER_ERROR_ONCE("wildWeight sums to ", reels.WildWeightTotal,
                      "; wild cells keep code 13");
    return config::kWildMarker;
  }
  int64_t r = random.Intn(reels.WildWeightTotal, kKeyWild) + 1;
  const size_t n = std::min(reels.WildWeight.size(), reels.Wild.size());
  size_t i = 0;
  for (; i < n; ++i) {
    r -= reels.WildWeight[i];
    if (r <= 0) return reels.Wild[i];
  }
  HELPER_ERROR_ONCE(
      "wild and wildWeight do not cover wildWeight's total; wild cells keep "
      "code 13");
  return config::kWildMarker;
}

void addWildMul(std::vector<int64_t>& cards, slots::random::IRandom& random,
                const config::ReelInfo& reels) {
  for (int64_t& cell : cards) {
    if (cell == config::kWildMarker) cell = getRandomWildMul(random, reels);
  }
}

void FillCard(slots::random::IRandom& random, const config::ReelInfo& reels,
              bool isFree, int64_t freeGameType, int64_t scatterCount,
              json::Cards& out) {
  out.resize(reels.Reel.size());
  out.MarkPresent();
  for (auto& column : out) {
    column.clear();
    column.MarkPresent();
  }
  const size_t columns = std::min(
      {reels.Reel.size(), reels.ReelWeight.size(), reels.AllWeight.size()});
  uint64_t markers = 0;  // bit x: column x may show a wild marker
  std::string wideKey;   // only for grids wider than the key constants
  for (size_t x = 0; x < columns; ++x) {
    int64_t rows = randRow(random, reels);
    std::string_view key;
    if (x < kMaxColumns) {
      key = kColKeys[x];
    } else {
      wideKey = "ReelAxisCol" + std::to_string(x + 1);
      key = wideKey;
    }
    const int64_t equal =
        x < reels.ReelEqualWeight.size() ? reels.ReelEqualWeight[x] : 0;
    const bool sums =
        x < reels.ReelCumWeight.size() && !reels.ReelCumWeight[x].empty();
    int64_t stop;
    if (equal > 0) {
      stop = getRandEqualKey(
          random, key, static_cast<int64_t>(reels.ReelWeight[x].size()), equal);
    } else if (sums) {
      stop = getRandCumulativeKey(random, key, reels.ReelCumWeight[x]);
    } else {
      stop =
          getRandArrayKey(random, key, reels.ReelWeight[x], reels.AllWeight[x]);
    }
    stop = std::max<int64_t>(stop, 0);
    fillWindow(reels.Reel[x], rows, stop, out[x]);
    if (x < 64 && mayShowMarker(reels, x, rows, stop)) {
      markers |= uint64_t{1} << x;
    }
  }
  if (isFree) {
    if (freeGameType == config::kStickyMode) {
      spawnStickyWilds(random, reels, scatterCount, out);
    } else {
      rainWilds(random, reels, out);
    }
    markers = ~uint64_t{0};  // spawned wilds may sit in any inner column
  }
  // Wild codes are drawn in column order, for the columns that may show a
  // marker: the others hold none, and would draw nothing. Columns past the
  // 64th are always looked at.
  for (size_t x = 0; x < out.size(); ++x) {
    if (x >= 64 || (markers >> x & 1) != 0) addWildMul(out[x], random, reels);
  }
}

json::Cards GetCard(slots::random::IRandom& random,
                    const config::ReelInfo& reels, bool isFree,
                    int64_t freeGameType, int64_t scatterCount) {
  json::Cards cards;
  FillCard(random, reels, isFree, freeGameType, scatterCount, cards);
  return cards;
}

}  // namespace helper
