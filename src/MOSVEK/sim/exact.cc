#include "src/MOSVEK/sim/exact.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <utility>

#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/engine/ways.h"

namespace sim {
namespace {

using Real = long double;
constexpr size_t kOrdinary = std::size(config::kOrdinaryCard);  // codes 1..11
// Ways shorter than this pay nothing, whatever the pay table says.
constexpr size_t kMinWays = 3;

// What one column contributes, summed over its windows weighted by their
// chance.
struct Column {
  // Per code 0..15: expected cells holding it (column 0's start cells), and
  // expected cells continuing it (it or a wild, at the wild's multiplier).
  std::array<Real, kSymbols> start{};
  std::array<Real, kSymbols> match{};
  // Per code: the chance that no cell continues it (neither it nor a wild).
  std::array<Real, kSymbols> none{};
  // The chance of each (ordinary symbols shown as bits, any wild shown).
  std::map<std::pair<uint32_t, bool>, Real> masks;
  std::vector<Real> scatters;  // chance of each scatter count
};

// The multiplier of wild code `code` (13, 14 or 15) in reel set `reels`.
Real WildMul(int64_t code, const config::ReelInfo& reels,
             const std::vector<int64_t>& wildMul) {
  return static_cast<Real>(engine::WildMultipliers(
      reels, wildMul)[static_cast<size_t>(code - config::kFirstWild)]);
}

// The expected multiplier of a cell holding `code` once its wild code is
// drawn: a marker takes each code of the set's `wild` list by weight.
Real CellMul(int64_t code, const config::ReelInfo& reels,
             const std::vector<int64_t>& wildMul, Real markerMul) {
  if (!config::IsWild(code)) return 1;
  if (code == config::kWildMarker) return markerMul;
  return WildMul(code, reels, wildMul);
}

Column ReadColumn(const config::ReelInfo& reels, size_t x,
                  const std::vector<int64_t>& wildMul, Real markerMul) {
  Column col;
  const std::vector<int64_t>& strip = reels.Reel[x];
  const std::vector<int64_t>& weights = reels.ReelWeight[x];
  const size_t n = std::min(strip.size(), weights.size());
  const Real stopTotal = static_cast<Real>(reels.AllWeight[x]);
  const Real rowTotal = static_cast<Real>(reels.RowWeightTotal);
  for (size_t k = 0; k < reels.RowWeight.size(); ++k) {
    if (reels.RowWeight[k] <= 0) continue;
    const size_t rows = k + 2;
    const Real pRows = static_cast<Real>(reels.RowWeight[k]) / rowTotal;
    for (size_t j = 0; j < n; ++j) {
      if (weights[j] <= 0) continue;
      const Real p = pRows * static_cast<Real>(weights[j]) / stopTotal;
      std::array<int64_t, kSymbols> count{};
      Real wildMuls = 0;
      bool wild = false;
      size_t scatters = 0;
      for (size_t m = 0; m < rows; ++m) {
        const int64_t code = strip[(j + m) % strip.size()];
        if (code >= 0 && code < static_cast<int64_t>(kSymbols)) {
          ++count[static_cast<size_t>(code)];
        }
        if (config::IsWild(code)) {
          wild = true;
          wildMuls += CellMul(code, reels, wildMul, markerMul);
        }
        if (config::IsScatter(code)) ++scatters;
      }
      uint32_t mask = 0;
      for (size_t s = 1; s <= kOrdinary; ++s) {
        if (count[s] > 0) mask |= uint32_t{1} << (s - 1);
      }
      col.masks[{mask, wild}] += p;
      if (col.scatters.size() <= scatters) col.scatters.resize(scatters + 1);
      col.scatters[scatters] += p;
      for (size_t s = 1; s <= kOrdinary; ++s) {
        col.start[s] += p * static_cast<Real>(count[s]);
        col.match[s] += p * (static_cast<Real>(count[s]) + wildMuls);
        if (count[s] == 0 && !wild) col.none[s] += p;
      }
    }
  }
  return col;
}

std::vector<Real> Convolve(const std::vector<Real>& a,
                           const std::vector<Real>& b) {
  std::vector<Real> out(a.size() + b.size() - 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  }
  return out;
}

// The scatter counts of a grid of `columns`, leaving out column `skip`
// (none when it is past the last).
std::vector<Real> ScatterCounts(const std::vector<Column>& columns,
                                size_t skip) {
  std::vector<Real> dist{1};
  for (size_t x = 0; x < columns.size(); ++x) {
    if (x != skip) dist = Convolve(dist, columns[x].scatters);
  }
  return dist;
}

int64_t Pay(const config::OddConfig& odds, size_t symbol, size_t k) {
  return engine::Odds(odds, static_cast<int64_t>(symbol),
                      static_cast<int64_t>(k));
}

// The chance that a grid of `columns` pays some ways win: the symbols of
// column 0 are followed column by column as a set of those still running;
// a symbol leaves it when a column shows neither it nor a wild, and wins
// when its pay for the columns it ran is above 0.
Real HitChance(const std::vector<Column>& columns,
               const config::OddConfig& odds) {
  const size_t n = columns.size();
  // payAt[k]: the symbols whose ways of k columns pay.
  std::vector<uint32_t> payAt(n + 1, 0);
  for (size_t k = kMinWays; k <= n; ++k) {
    for (size_t s = 1; s <= kOrdinary; ++s) {
      if (Pay(odds, s, k) > 0) payAt[k] |= uint32_t{1} << (s - 1);
    }
  }
  std::vector<Real> running(size_t{1} << kOrdinary, 0);
  for (const auto& [key, p] : columns[0].masks) running[key.first] += p;
  Real won = 0;
  for (size_t x = 1; x < n; ++x) {
    std::vector<Real> next(running.size(), 0);
    for (uint32_t alive = 0; alive < running.size(); ++alive) {
      const Real here = running[alive];
      if (here == 0) continue;
      for (const auto& [key, p] : columns[x].masks) {
        const uint32_t stays = key.second ? alive : alive & key.first;
        if ((alive & ~stays & payAt[x]) != 0) {
          won += here * p;
        } else {
          next[stays] += here * p;
        }
      }
    }
    running = std::move(next);
  }
  for (uint32_t alive = 0; alive < running.size(); ++alive) {
    if ((alive & payAt[n]) != 0) won += running[alive];
  }
  return won;
}

}  // namespace

ExactBase ComputeExactBase(const config::Maths& maths, double uRtp) {
  ExactBase e;
  e.uRtp = uRtp;
  const config::ReelConfig* cfg = maths.AxisConfig(0).first;
  if (cfg == nullptr) {
    e.error = "no reel configuration is loaded";
    return e;
  }
  for (const auto& [symbol, pays] : maths.odds.Odds) {
    const bool ordinary =
        symbol >= 1 && symbol <= static_cast<int64_t>(kOrdinary);
    if (ordinary || config::IsScatter(symbol)) continue;
    for (const auto& [count, pay] : pays) {
      if (pay > 0) {
        e.error = "the pay table pays code " + std::to_string(symbol) +
                  ", which the exact figures do not cover (ordinary symbols " +
                  "1-11 and the scatter only)";
        return e;
      }
    }
  }
  const config::ReelInfo& reels = cfg->Normal;
  const size_t n = std::min(
      {reels.Reel.size(), reels.ReelWeight.size(), reels.AllWeight.size()});
  if (n == 0) {
    e.error = "the base reel set has no columns";
    return e;
  }
  // A marker keeps code 13 when the weights cannot pick one.
  Real markerMul = WildMul(config::kWildMarker, reels, maths.game.WildMul);
  if (reels.WildWeightTotal > 0) {
    markerMul = 0;
    for (size_t i = 0; i < std::min(reels.Wild.size(), reels.WildWeight.size());
         ++i) {
      const int64_t code = reels.Wild[i];
      const Real mul =
          config::IsWild(code) ? WildMul(code, reels, maths.game.WildMul) : 1;
      markerMul += static_cast<Real>(reels.WildWeight[i]) * mul;
    }
    markerMul /= static_cast<Real>(reels.WildWeightTotal);
  }
  std::vector<Column> columns;
  columns.reserve(n);
  for (size_t x = 0; x < n; ++x) {
    columns.push_back(ReadColumn(reels, x, maths.game.WildMul, markerMul));
  }

  e.drawnShare = std::clamp<Real>(static_cast<Real>(reels.Hit) * uRtp, 0, 1);
  const Real baseBet = static_cast<Real>(maths.odds.BaseBet);
  for (size_t s = 1; s <= kOrdinary; ++s) {
    Real sum = 0;
    Real ways = columns[0].start[s];  // product over the columns so far
    for (size_t k = 1; k < n; ++k) {
      ways *= columns[k].match[s];
      if (k + 1 < kMinWays) continue;
      const Real stop = k + 1 < n ? columns[k + 1].none[s] : 1;
      sum += static_cast<Real>(Pay(maths.odds, s, k + 1)) * ways * stop;
    }
    e.perSymbol[s] = e.drawnShare * sum / baseBet;
    e.rtp += e.perSymbol[s];
  }
  e.hitRate = e.drawnShare * HitChance(columns, maths.odds);

  // Losing grids: FillNoWinCards clears the scatters of column 0, 2 or 4,
  // each as likely.
  const std::vector<Real> drawn = ScatterCounts(columns, n);
  std::vector<Real> losing;
  for (size_t c = 0; c <= 4; c += 2) {
    std::vector<Real> d = ScatterCounts(columns, c);
    if (losing.size() < d.size()) losing.resize(d.size(), 0);
    for (size_t i = 0; i < d.size(); ++i) losing[i] += d[i] / 3;
  }
  e.scatterCount.assign(std::max(drawn.size(), losing.size()), 0);
  for (size_t i = 0; i < drawn.size(); ++i) {
    e.scatterCount[i] += e.drawnShare * drawn[i];
  }
  for (size_t i = 0; i < losing.size(); ++i) {
    e.scatterCount[i] += (1 - e.drawnShare) * losing[i];
  }
  for (size_t i = 0; i < e.scatterCount.size(); ++i) {
    if (static_cast<int64_t>(i) < maths.game.MinScatter) continue;
    e.triggerRate += e.scatterCount[i];
    e.scatterAward +=
        e.scatterCount[i] *
        static_cast<Real>(engine::Odds(maths.odds, config::kScatterCard,
                                       static_cast<int64_t>(i))) /
        baseBet;
  }
  return e;
}

namespace {

// 12 significant digits.
std::string Digits(Real v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12Lg", v);
  return buf;
}

std::string OneIn(Real p) {
  if (p <= 0) return "never";
  char buf[64];
  std::snprintf(buf, sizeof buf, "1 in %.2Lf", 1 / p);
  return buf;
}

}  // namespace

std::string ExactText(const ExactBase& e, int64_t minScatter) {
  std::string out;
  auto line = [&out](const std::string& s) { out += s + "\n"; };
  line("exact base game (return factor " + Digits(e.uRtp) + ": " +
       Digits(e.drawnShare * 100) + "% of base spins drawn from the strips)");
  line("rtp                " + Digits(e.rtp * 100) + "%");
  for (size_t s = 0; s < e.perSymbol.size(); ++s) {
    if (e.perSymbol[s] == 0) continue;
    char head[32];
    std::snprintf(head, sizeof head, "  symbol %2zu        ", s);
    line(head + Digits(e.perSymbol[s] * 100) + "%");
  }
  line("hit rate           " + Digits(e.hitRate * 100) + "% (" +
       OneIn(e.hitRate) + ")");
  line("trigger rate       " + Digits(e.triggerRate) + " (" +
       OneIn(e.triggerRate) + ")");
  for (size_t c = 0; c < e.scatterCount.size(); ++c) {
    if (e.scatterCount[c] == 0) continue;
    char head[40];
    std::snprintf(head, sizeof head, "  %2zu scatters       ", c);
    line(head + Digits(e.scatterCount[c]) + " (" + OneIn(e.scatterCount[c]) +
         (static_cast<int64_t>(c) >= minScatter ? "), a trigger" : ")"));
  }
  line("scatter award      " + Digits(e.scatterAward * 100) +
       "% (shown on trigger images, not paid by live play)");
  return out;
}

std::string ExactJson(const ExactBase& e) {
  std::string out = "{\"return_factor\":" + Digits(e.uRtp) +
                    ",\"drawn_share\":" + Digits(e.drawnShare) +
                    ",\"rtp\":" + Digits(e.rtp) + ",\"per_symbol\":{";
  bool first = true;
  for (size_t s = 0; s < e.perSymbol.size(); ++s) {
    if (e.perSymbol[s] == 0) continue;
    out += (first ? "\"" : ",\"") + std::to_string(s) +
           "\":" + Digits(e.perSymbol[s]);
    first = false;
  }
  out += "},\"hit_rate\":" + Digits(e.hitRate) + ",\"scatter_count\":[";
  for (size_t c = 0; c < e.scatterCount.size(); ++c) {
    out += (c ? "," : "") + Digits(e.scatterCount[c]);
  }
  out += "],\"trigger_rate\":" + Digits(e.triggerRate) +
         ",\"scatter_award\":" + Digits(e.scatterAward) + "}";
  return out;
}

}  // namespace sim
