// Drawing a Grid: the rows and stop of every column from a reel set, the
// free-spin wilds of both series modes, the wild codes; the no-win grid and
// the scatters placed on a bought trigger. The order of the draws is part of
// the game: the same draws give the same grid.
//
// Template code over the random source (see draws.h). No state: safe on any
// number of threads as long as each uses its own source.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_GRID_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_GRID_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/draws.h"
#include "src/MOSVEK/engine/types.h"

namespace engine {
namespace grid_detail {

// Weight of each not yet chosen inner cell in the raining-wild draw.
inline constexpr int64_t kRainCellWeight = 10;
// Replacement weight of each candidate symbol of a no-win rewrite.
inline constexpr int64_t kReplacementWeight = 10;
// A bought trigger places a scatter when its draw exceeds this.
inline constexpr double kPlaceChance = 0.5;

inline uint8_t& At(Grid& g, int x, int y) {
  return g.cells[static_cast<size_t>(x)][static_cast<size_t>(y)];
}

template <class Rng>
MOSVEK_ENGINE_INLINE int64_t DrawRows(Rng& rng, const config::ReelInfo& r) {
  if (!r.RowCumWeight.empty() && r.RowCumWeight.back() == r.RowWeightTotal) {
    return PickCumulative(rng, kKeyRows, r.RowCumWeight) + 2;
  }
  return std::max<int64_t>(
             PickWeighted(rng, kKeyRows, r.RowWeight, r.RowWeightTotal), 0) +
         2;
}

template <class Rng>
MOSVEK_ENGINE_INLINE int64_t DrawStop(Rng& rng, const config::ReelInfo& r,
                                      size_t x) {
  const std::string_view key = kKeyColumn[x];
  const int64_t equal = x < r.ReelEqualWeight.size() ? r.ReelEqualWeight[x] : 0;
  int64_t stop;
  if (equal > 0) {
    stop = PickEqual(rng, key, static_cast<int64_t>(r.ReelWeight[x].size()),
                     equal);
  } else if (x < r.ReelCumWeight.size() && !r.ReelCumWeight[x].empty()) {
    stop = PickCumulative(rng, key, r.ReelCumWeight[x]);
  } else {
    stop = PickWeighted(rng, key, r.ReelWeight[x], r.AllWeight[x]);
  }
  return std::max<int64_t>(stop, 0);
}

// The window of `rows` codes of `strip` from `stop`, wrapping at its end.
inline bool FillWindow(const std::vector<int64_t>& strip, int64_t rows,
                       int64_t stop, Grid& g, int x) {
  const auto n = static_cast<int64_t>(strip.size());
  if (n == 0 || rows <= 0) {
    g.rows[static_cast<size_t>(x)] = 0;
    return false;
  }
  int64_t at = stop < n ? stop : stop % n;
  g.rows[static_cast<size_t>(x)] = static_cast<uint8_t>(rows);
  // Through unaliased pointers: a byte store may alias anything, and would
  // otherwise make the loop reload the strip after every cell.
  const int64_t* __restrict codes = strip.data();
  uint8_t* __restrict out = g.cells[static_cast<size_t>(x)].data();
  bool marker = false;
  for (int64_t y = 0; y < rows; ++y) {
    const int64_t code = codes[at];
    out[y] = static_cast<uint8_t>(code);
    marker |= code == config::kWildMarker;
    if (++at == n) at = 0;
  }
  return marker;
}

// Sticky-wild mode: per inner column a probability picked by weight, then
// one Float64 per cell; a cell turns into the marker when p > u.
template <class Rng>
void SpawnSticky(Rng& rng, const config::ReelInfo& r, int64_t scatters,
                 Grid& g) {
  const auto hit = r.StickyWildHit.find(scatters);
  const auto weight = r.StickyWildHitWeight.find(scatters);
  const auto total = r.StickyWildHitWeightTotal.find(scatters);
  if (hit == r.StickyWildHit.end() || weight == r.StickyWildHitWeight.end() ||
      total == r.StickyWildHitWeightTotal.end()) {
    return;
  }
  for (int x = 1; x + 1 < g.columns; ++x) {
    const int64_t d =
        PickWeighted(rng, kKeyWildSpawn, weight->second, total->second);
    double p = 0;
    if (d >= 0 && static_cast<size_t>(d) < hit->second.size()) {
      p = hit->second[static_cast<size_t>(d)];
    }
    for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
      const double u = rng.Float64(kKeyWildSpawn);
      if (p > u) At(g, x, y) = config::kWildMarker;
    }
  }
}

// Raining-wild mode: a wild count picked by weight, then that many distinct
// inner cells, each uniform among the cells not chosen before.
template <class Rng>
void Rain(Rng& rng, const config::ReelInfo& r, Grid& g) {
  const int64_t a = PickWeighted(rng, kKeyWildSpawn, r.RainingWildWeight,
                                 r.RainingWildWeightTotal);
  if (a < 0 || static_cast<size_t>(a) >= r.RainingWildHit.size()) return;
  int64_t count = r.RainingWildHit[static_cast<size_t>(a)];
  if (count <= 0) return;
  const int last = g.columns >= 2 ? g.columns - 1 : 0;
  int64_t n = 0;
  for (int x = 1; x < last; ++x) n += g.rows[static_cast<size_t>(x)];
  count = std::min(count, n);
  uint64_t chosen = 0;  // bit i: inner cell i (column by column) is wild
  for (int64_t remaining = n; count > 0; --count, --remaining) {
    int64_t k =
        rng.Intn(remaining * kRainCellWeight, kKeyWildSpawn) / kRainCellWeight;
    int i = 0;
    for (;; ++i) {
      if ((chosen >> i & 1) != 0) continue;
      if (k-- == 0) break;
    }
    chosen |= uint64_t{1} << i;
    int x = 1;
    while (i >= g.rows[static_cast<size_t>(x)]) {
      i -= g.rows[static_cast<size_t>(x)];
      ++x;
    }
    At(g, x, i) = config::kWildMarker;
  }
}

template <class Rng>
MOSVEK_ENGINE_INLINE uint8_t DrawWildCode(Rng& rng, const config::ReelInfo& r) {
  if (r.WildWeightTotal <= 0) return config::kWildMarker;
  int64_t v = rng.Intn(r.WildWeightTotal, kKeyWild) + 1;
  const size_t n = std::min(r.WildWeight.size(), r.Wild.size());
  for (size_t i = 0; i < n; ++i) {
    v -= r.WildWeight[i];
    if (v <= 0) return static_cast<uint8_t>(r.Wild[i]);
  }
  return config::kWildMarker;
}

// A symbol among the candidates `codes[0..n)` (all weighing the same): a
// draw of the helper stream, then a visit from a start that only arranges.
// Visiting from `start` (wrapping at the end), each candidate adds its
// weight, and the first to bring the sum to r or more is the symbol: since
// r < n * weight, that is the candidate (r - 1) / weight places on (the
// start itself for r = 0).
template <class Rng>
MOSVEK_ENGINE_INLINE uint8_t DrawReplacement(Rng& rng, const uint8_t* codes,
                                             size_t n) {
  const int64_t r = rng.ProIntn(static_cast<int64_t>(n) * kReplacementWeight);
  const auto start = static_cast<size_t>(rng.OrderDraw(n));
  size_t i =
      start + static_cast<size_t>(r > 0 ? (r - 1) / kReplacementWeight : 0);
  if (i >= n) i -= n;
  return codes[i];
}

inline bool HasScatter(const Grid& g, int x) {
  for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
    if (config::IsScatter(
            g.cells[static_cast<size_t>(x)][static_cast<size_t>(y)]))
      return true;
  }
  return false;
}

}  // namespace grid_detail

// Draws the grid of one spin from `reels`. `mode` (sticky, else raining) is
// read only when `isFree`; `scatters` (of the series' trigger) only in the
// sticky mode. REQUIRES: at most kColumns strips, at most kMaxRows rows.
template <class Rng>
void DrawGrid(Rng& rng, const config::ReelInfo& reels, bool isFree,
              int64_t mode, int64_t scatters, Grid& g) {
  using namespace grid_detail;
  g.columns = static_cast<uint8_t>(reels.Reel.size());
  g.rows = {};
  const size_t columns = std::min(
      {reels.Reel.size(), reels.ReelWeight.size(), reels.AllWeight.size()});
  unsigned markers = 0;  // bit x: column x shows a wild marker
  for (size_t x = 0; x < columns; ++x) {
    const int64_t rows = DrawRows(rng, reels);
    const int64_t stop = DrawStop(rng, reels, x);
    if (FillWindow(reels.Reel[x], rows, stop, g, static_cast<int>(x))) {
      markers |= 1u << x;
    }
  }
  if (isFree) {
    if (mode == config::kStickyMode) {
      SpawnSticky(rng, reels, scatters, g);
    } else {
      Rain(rng, reels, g);
    }
    markers = ~0u;  // spawned wilds may sit in any inner column
  }
  // Wild codes, in column order, top to bottom; a column without a marker
  // would draw none.
  for (int x = 0; markers != 0 && x < g.columns; ++x, markers >>= 1) {
    if ((markers & 1) == 0) continue;
    for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
      uint8_t& cell = At(g, x, y);
      if (cell == config::kWildMarker) cell = DrawWildCode(rng, reels);
    }
  }
}

// A reel set laid out for drawing (built once, by Model::Of): the row count
// of every value of the rows draw, each strip as bytes followed by its first
// kMaxRows codes again so that a window never wraps, and the multipliers of
// the wild codes. `fast` is false when the set needs the general walk of
// DrawGrid: a strip whose stops weigh differently or do not match its length,
// an empty strip, a row weight total outside (0, kMaxRowTable], or lists of
// different lengths.
struct ReelPlan {
  static constexpr int64_t kMaxRowTable = 1024;
  const config::ReelInfo* reels = nullptr;  // the set this plan was made of
  bool fast = false;
  uint8_t columns = 0;
  uint64_t rowTotal = 0;
  std::array<uint8_t, kMaxRowTable> rowsOf{};
  std::array<const uint8_t*, kColumns> strip{};
  std::array<uint64_t, kColumns> stops{};   // bound of the stop draw
  std::array<uint64_t, kColumns> weight{};  // what each stop weighs
  std::array<int64_t, config::kWildCodes> wildMul{1, 1, 1};
  std::vector<uint8_t> codes;  // the strips' bytes (strip points into it)
};

namespace grid_detail {

inline constexpr uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fULL;

// Bit 7 of every byte of `word` that equals `code`, and nothing else.
inline uint64_t BytesEqual(uint64_t word, uint8_t code) {
  const uint64_t x = word ^ (0x0101010101010101ULL * code);
  return ~(((x & kLowBits) + kLowBits) | x | kLowBits);
}

// Bytes set in `high` (bit 7 each) among the low `rows` bytes.
inline uint64_t CountLow(uint64_t high, int64_t rows) {
  const uint64_t mask = (uint64_t{1} << (8 * rows)) - 1;
  return ((high & mask) >> 7) * 0x0101010101010101ULL >> 56;
}

// Rows and stops of every column from `plan` (plan.fast), each window
// written as kMaxRows codes; returns the columns that show a wild marker as
// bits and adds the scatters shown to `scatters`.
template <class Keyed>
MOSVEK_ENGINE_INLINE unsigned FillPlanned(Keyed& k, const ReelPlan& p, Grid& g,
                                          int64_t& scatters) {
  unsigned markers = 0;
  for (size_t x = 0; x < p.columns; ++x) {
    const int64_t rows = p.rowsOf[static_cast<size_t>(
        k.Intn(static_cast<int64_t>(p.rowTotal), kKeyRows))];
    const uint64_t w = p.weight[x];
    const auto bound = static_cast<int64_t>(p.stops[x]);
    const uint64_t stop =
        w == 1 ? static_cast<uint64_t>(k.Intn(bound, kKeyColumn[x]))
               : static_cast<uint64_t>(k.Intn(bound, kKeyColumn[x])) / w;
    uint64_t word;
    std::memcpy(&word, p.strip[x] + stop, sizeof(word));
    std::memcpy(g.cells[x].data(), &word, kMaxRows);
    g.rows[x] = static_cast<uint8_t>(rows);
    markers |= static_cast<unsigned>(
                   CountLow(BytesEqual(word, config::kWildMarker), rows) != 0)
               << x;
    scatters += static_cast<int64_t>(
        CountLow(BytesEqual(word, config::kScatterCard), rows));
  }
  return markers;
}

// The wild codes of the marked columns, in column order, top to bottom.
template <class Keyed>
MOSVEK_ENGINE_INLINE void DrawWildCodes(Keyed& k, const config::ReelInfo& r,
                                        unsigned markers, Grid& g) {
  for (int x = 0; markers != 0 && x < g.columns; ++x, markers >>= 1) {
    if ((markers & 1) == 0) continue;
    for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
      uint8_t& cell = At(g, x, y);
      if (cell == config::kWildMarker) cell = DrawWildCode(k, r);
    }
  }
}

// Whether `Rng` lends a copy of its keyed stream (see draws.h).
template <class Rng>
concept LendsKeyed = requires(Rng& rng) {
  rng.Keep(rng.Keyed());
};

// The rewrite of DrawNoWinGrid after its draw, from the helper and the
// arranging draws only.
template <class Helpers>
MOSVEK_ENGINE_INLINE bool RewriteNoWin(Helpers& rng, Grid& g) {
  const auto c = static_cast<int>(2 * rng.ProIntn(3));
  if (c < g.columns) {
    for (int y = 0; y < g.rows[static_cast<size_t>(c)]; ++y) {
      uint8_t& cell = At(g, c, y);
      if (config::IsScatter(cell)) {
        cell = static_cast<uint8_t>(config::kOrdinaryCard[rng.ProIntn(
            std::size(config::kOrdinaryCard))]);
      }
    }
  }
  constexpr size_t kOrdinary = std::size(config::kOrdinaryCard);
  std::array<bool, kOrdinary + 1> present{};
  if (g.columns > 0) {
    for (int y = 0; y < g.rows[0]; ++y) {
      const uint8_t code = g.cells[0][static_cast<size_t>(y)];
      if (code >= 1 && code <= kOrdinary) present[code] = true;
    }
  }
  std::array<uint8_t, kOrdinary> codes{};
  size_t n = 0;
  for (int64_t code : config::kOrdinaryCard) {
    if (!present[static_cast<size_t>(code)]) {
      codes[n++] = static_cast<uint8_t>(code);
    }
  }
  if (n == 0) return false;
  for (int x = 1; x <= 2 && x < g.columns; ++x) {
    for (int y = 0; y < g.rows[static_cast<size_t>(x)]; ++y) {
      uint8_t& cell = At(g, x, y);
      if (!config::IsScatter(cell)) {
        cell = DrawReplacement(rng, codes.data(), n);
      }
    }
  }
  return true;
}

// Whether `Rng` lends a copy of its helper and arranging streams.
template <class Rng>
concept LendsHelpers = requires(Rng& rng) {
  rng.Keep(rng.Helpers());
};

}  // namespace grid_detail

// DrawGrid from a plan of the same reel set: the same draws in the same
// order, the same grid (cells below a column's rows aside). Returns the
// scatters the grid shows, or -1 when they were not counted (a free spin's
// grid, or a plan that is not fast).
template <class Rng>
int64_t DrawPlannedGrid(Rng& rng, const ReelPlan& plan, bool isFree,
                        int64_t mode, int64_t scatters, Grid& g) {
  using namespace grid_detail;
  const config::ReelInfo& reels = *plan.reels;
  if (!plan.fast) {
    DrawGrid(rng, reels, isFree, mode, scatters, g);
    return -1;
  }
  g.columns = plan.columns;
  g.rows = {};
  int64_t shown = 0;
  unsigned markers = 0;
  if constexpr (LendsKeyed<Rng>) {
    // The keyed stream in registers while the columns are drawn: stores to
    // the grid cannot touch a copy no pointer leads to.
    auto k = rng.Keyed();
    markers = FillPlanned(k, plan, g, shown);
    if (!isFree) DrawWildCodes(k, reels, markers, g);
    rng.Keep(k);
  } else {
    markers = FillPlanned(rng, plan, g, shown);
    if (!isFree) DrawWildCodes(rng, reels, markers, g);
  }
  if (!isFree) return shown;
  if (mode == config::kStickyMode) {
    SpawnSticky(rng, reels, scatters, g);
  } else {
    Rain(rng, reels, g);
  }
  // Spawned wilds may sit in any inner column.
  DrawWildCodes(rng, reels, ~0u, g);
  return -1;
}

// A grid without ways wins, from reel configuration 0's base reels: the
// scatters of column 0, 2 or 4 (picked by the helper stream) replaced by
// ordinary symbols, then every non-scatter cell of columns 1 and 2 replaced
// by an ordinary symbol absent from column 0. Then no symbol of column 0
// continues into column 1, so the grid pays nothing as drawn. Returns false
// when no symbol was absent from column 0 (impossible within kMaxRows rows)
// and the grid was left as drawn. `plan`, when given, is the plan of those
// reels (reel configuration 0's base reels of `maths`).
template <class Rng>
bool DrawNoWinGrid(Rng& rng, const config::Maths& maths, Grid& g,
                   const ReelPlan* plan = nullptr) {
  using namespace grid_detail;
  if (plan != nullptr) {
    DrawPlannedGrid(rng, *plan, false, config::kNoMode, 0, g);
  } else {
    DrawGrid(rng, maths.AxisConfig(0).first->Normal, false, config::kNoMode, 0,
             g);
  }
  if constexpr (LendsHelpers<Rng>) {
    auto h = rng.Helpers();
    const bool rewritten = RewriteNoWin(h, g);
    rng.Keep(h);
    return rewritten;
  } else {
    return RewriteNoWin(rng, g);
  }
}

// Places scatters on a bought trigger's grid until 3 + the weighted pick of
// `cfg` columns show one: passes over the columns left to right, each
// scatter-free column taking one at a drawn row when its Float64 draw
// exceeds 0.5. Never removes a scatter or adds a second one to a column.
template <class Rng>
void PlaceBoughtScatters(Rng& rng, const config::ReelConfig& cfg, Grid& g) {
  using namespace grid_detail;
  const int64_t want =
      std::max<int64_t>(
          PickWeighted(rng, kKeyBuyScatter, cfg.BuyFreeSpinScatterWeight,
                       cfg.BuyFreeSpinScatterWeightTotal),
          0) +
      config::kBoughtScatterBase;
  int64_t shown = 0;
  int64_t open = 0;
  for (int x = 0; x < g.columns; ++x) {
    if (g.rows[static_cast<size_t>(x)] == 0) continue;
    if (HasScatter(g, x)) {
      ++shown;
    } else {
      ++open;
    }
  }
  while (shown < want && open > 0) {
    for (int x = 0; x < g.columns; ++x) {
      if (shown >= want) break;
      const uint8_t rows = g.rows[static_cast<size_t>(x)];
      if (rows == 0 || HasScatter(g, x)) continue;
      if (rng.Float64(kKeyBuyScatter) > kPlaceChance) {
        const int64_t y = rng.Intn(rows, kKeyBuyScatter);
        At(g, x, static_cast<int>(y)) = config::kScatterCard;
        ++shown;
        --open;
      }
    }
  }
}

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_GRID_H_
