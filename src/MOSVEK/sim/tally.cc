/*
 * Adds up counts, sums and squared sums trial by trial, and merges the tallies of separate chunks
 * field by field. Means and deviations are worked out from these sums on demand, so no single win
 * has to be kept.
 */
#include "src/MOSVEK/sim/tally.h"

#include <algorithm>
#include <cmath>

namespace sim {

// Scans the lower bounds from the top, so the first one reached is the bucket: 3 stops at bound 2,
// index 3. A win above 0 but below 1 falls through to index 1.
size_t BucketOf(double win) {
  if (win <= 0) return 0;
  for (size_t i = kBucketFrom.size() - 1; i > 1; --i) {
    if (win >= kBucketFrom[i]) return i;
  }
  return 1;
}

void WinTally::Add(double w) {
  ++n;
  win += w;
  winSquares += w * w;
  // A zero maxWinCount marks an empty tally, so a first win of 0 still counts as the maximum.
  if (w > maxWin || maxWinCount == 0) {
    maxWin = w;
    maxWinCount = 1;
  } else if (w == maxWin) {
    ++maxWinCount;
  }
}

void WinTally::Merge(const WinTally& o) {
  if (o.n == 0) return;
  // Counts add up only for equal maxima: 5 seen twice merged with 8 seen once gives 8, once.
  if (maxWinCount == 0 || o.maxWin > maxWin) {
    maxWin = o.maxWin;
    maxWinCount = o.maxWinCount;
  } else if (o.maxWin == maxWin) {
    maxWinCount += o.maxWinCount;
  }
  n += o.n;
  win += o.win;
  winSquares += o.winSquares;
}

double WinTally::Mean() const {
  return n == 0 ? 0 : win / static_cast<double>(n);
}

// For wins 0 and 4 the mean is 2 and the variance 16 / 2 - 4 = 4, giving 2.
double WinTally::Stdev() const {
  if (n == 0) return 0;
  const double mean = Mean();
  // Rounding can leave a tiny negative variance when every win is equal.
  return std::sqrt(
      std::max(0.0, winSquares / static_cast<double>(n) - mean * mean));
}

void SeriesTally::Add(int64_t length, double w) {
  ++series;
  spins += length;
  maxLength = std::max(maxLength, length);
  win += w;
  winSquares += w * w;
}

void SeriesTally::Merge(const SeriesTally& o) {
  series += o.series;
  spins += o.spins;
  maxLength = std::max(maxLength, o.maxLength);
  win += o.win;
  winSquares += o.winSquares;
}

void BuyTally::Merge(const BuyTally& o) {
  wins.Merge(o.wins);
  hiddenTriggers += o.hiddenTriggers;
  for (size_t i = 0; i < byScatter.size(); ++i)
    byScatter[i].Merge(o.byScatter[i]);
  capped.Merge(o.capped);
}

// A field left out here would be missing from the run's total.
void Tally::Merge(const Tally& o) {
  stakes.Merge(o.stakes);
  baseWin += o.baseWin;
  freeWin += o.freeWin;
  baseWinSquares += o.baseWinSquares;
  freeWinSquares += o.freeWinSquares;
  hits += o.hits;
  baseHits += o.baseHits;
  triggers += o.triggers;
  for (size_t i = 0; i < byScatter.size(); ++i)
    byScatter[i].Merge(o.byScatter[i]);
  capped.Merge(o.capped);
  for (size_t i = 0; i < buckets.size(); ++i) buckets[i] += o.buckets[i];
  for (size_t i = 0; i < perSymbol.size(); ++i) perSymbol[i] += o.perSymbol[i];
  for (size_t i = 0; i < free.size(); ++i) free[i].Merge(o.free[i]);
  for (size_t i = 0; i < buy.size(); ++i) buy[i].Merge(o.buy[i]);
}

}  // namespace sim
