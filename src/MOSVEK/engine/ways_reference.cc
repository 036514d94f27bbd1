/*
 * Walks the grid recursively to write out each way as a list of cells, then folds those ways into
 * wins keyed by start symbol and multiplier product. MergeWays reads codes and multipliers back
 * from the grid through the cells, so it needs the same grid that ListWays was given. The order of
 * the ways carries through: it fixes the order of the wins, of their cells and of the shown cells.
 */
#include "src/MOSVEK/engine/ways_reference.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "src/MOSVEK/config/game_codes.h"

namespace engine::reference {
namespace {

int64_t PayTable(const config::OddConfig& odds, int64_t symbol,
                 int64_t columns) {
  const auto s = odds.Odds.find(symbol);
  if (s == odds.Odds.end()) return 0;
  const auto pay = s->second.find(columns);
  return pay == s->second.end() ? 0 : pay->second;
}

int Code(const Grid& g, size_t x, size_t y) {
  return static_cast<int>(g.cells[x][y]);
}

// `way` is one shared buffer: each matching cell is pushed, followed to the end and popped, so the
// caller gets it back unchanged and `out` takes copies. A way is stored only where no cell of
// column x continues it, so a four-column way does not also yield its first three columns.
void Extend(const Grid& g, size_t x, int code, Way& way,
            std::vector<Way>& out) {
  bool extended = false;
  if (x < g.columns) {
    for (size_t y = 0; y < g.rows[x]; ++y) {
      const int c = Code(g, x, y);
      if (c != code && !config::IsWild(c)) continue;
      way.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
      Extend(g, x + 1, code, way, out);
      way.pop_back();
      extended = true;
    }
  }
  if (!extended && way.size() >= 3) out.push_back(way);
}

}  // namespace

std::vector<Way> ListWays(const Grid& grid) {
  std::vector<Way> out;
  for (size_t y = 0; grid.columns > 0 && y < grid.rows[0]; ++y) {
    const int code = Code(grid, 0, y);
    if (config::IsScatter(code)) continue;
    // A wild start keeps its own code as the symbol, so only wilds can continue it.
    Way way{{0, static_cast<uint8_t>(y)}};
    Extend(grid, 1, code, way, out);
  }
  return out;
}

Listing MergeWays(const config::OddConfig& odds, const Grid& grid,
                  const std::vector<Way>& ways) {
  // Per symbol in first-met order, its wins in first-met order; the cells
  // each win has listed.
  struct Merged {
    Group group;
    std::array<std::array<bool, kMaxRows>, kColumns> listed{};
  };
  std::vector<std::vector<Merged>> symbols;
  for (const Way& way : ways) {
    const int code = Code(grid, way[0].x, way[0].y);
    // Products wrap modulo 2^64, as unsigned integers do.
    uint64_t mul = 1;
    for (const Cell& c : way) {
      const int cell = Code(grid, c.x, c.y);
      if (config::IsWild(cell)) {
        mul *= static_cast<uint64_t>(
            grid.wildMul[static_cast<size_t>(cell - config::kFirstWild)]);
      }
    }
    std::vector<Merged>* wins = nullptr;
    for (auto& s : symbols) {
      // `s[0]` exists because a new symbol's list gets its first win in the same pass that creates
      // it.
      if (s[0].group.win.symbol == code) wins = &s;
    }
    if (wins == nullptr) wins = &symbols.emplace_back();
    Merged* merged = nullptr;
    for (Merged& m : *wins) {
      if (static_cast<uint64_t>(m.group.win.mul) == mul) merged = &m;
    }
    if (merged == nullptr) {
      merged = &wins->emplace_back();
      merged->group.win.symbol = static_cast<uint8_t>(code);
      // Whether a column continues depends only on the symbol, so all its ways have this length.
      merged->group.win.columns = static_cast<uint8_t>(way.size());
      merged->group.win.mul = static_cast<int64_t>(mul);
      merged->group.win.ways = 0;
    }
    merged->group.win.ways += 1;
    for (const Cell& c : way) {
      bool& listed = merged->listed[c.x][c.y];
      if (!listed) {
        listed = true;
        merged->group.cells.push_back(c);
      }
    }
  }
  Listing out;
  std::array<std::array<bool, kMaxRows>, kColumns> shown{};
  for (auto& s : symbols) {
    for (Merged& m : s) {
      Win& w = m.group.win;
      // Integers first (pay x ways, then x multiplier), one division last.
      const uint64_t win =
          static_cast<uint64_t>(PayTable(odds, w.symbol, w.columns)) *
          static_cast<uint64_t>(w.ways);
      // The pay leaves out the multiplier, which only the total takes in: pay 5, 4 ways,
      // multiplier 6 and base bet 10 give 2 here and add 12 to `out.win`.
      w.pay = static_cast<double>(static_cast<int64_t>(win)) / odds.BaseBet;
      out.win += static_cast<double>(
                     static_cast<int64_t>(win * static_cast<uint64_t>(w.mul))) /
                 odds.BaseBet;
      for (const Cell& c : m.group.cells) {
        if (!shown[c.x][c.y]) {
          shown[c.x][c.y] = true;
          out.shown.push_back(c);
        }
      }
      // The move comes last because `w` and the cells read above live in this group.
      out.wins.push_back(std::move(m.group));
    }
  }
  return out;
}

}  // namespace engine::reference
