// The ways of a grid listed one by one, depth first, exactly as the game's
// rules define them, then merged into wins in the order met: the slow but
// plainly faithful reference that the fast evaluation (ways.cc) and the
// listing of the cells of the ways (ways_cells.cc) are tested against.
// Costs a step per cell of every way: for tests only.
//
//   const auto ways = engine::reference::ListWays(grid);
//   const engine::reference::Listing want =
//       engine::reference::MergeWays(odds, grid, ways);
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_WAYS_REFERENCE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_WAYS_REFERENCE_H_

#include <vector>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/types.h"
#include "src/MOSVEK/engine/ways_cells.h"

namespace engine::reference {

// One way: a cell per column from column 0 on.
using Way = std::vector<Cell>;

// Every way of `grid`: from each cell of column 0 that is not a scatter, one
// cell per next column holding the start's code or a wild, for as long as
// the columns continue without a gap, and only when that makes at least
// three columns. In depth-first order: start cells top to bottom, then rows
// top to bottom in column 1, column 2, ...
std::vector<Way> ListWays(const Grid& grid);

// A win with the cells of its ways.
struct Group {
  Win win;
  std::vector<Cell> cells;
};

// What the reply shows of a grid's ways.
struct Listing {
  std::vector<Group> wins;
  std::vector<Cell> shown;  // each cell of the wins once, in listing order
  double win = 0;           // in multiples of the bet
};

// Merges `ways` (ListWays of `grid`) into wins: one per (symbol, multiplier
// of the way, the product of its wilds' multipliers), symbols in the order
// their first way is met, then multipliers in that order; each win's cells
// in the order its ways list them, each once. Pays the pay-table value of
// the symbol over the ways' columns times the ways over the base bet, times
// the multiplier in the total.
Listing MergeWays(const config::OddConfig& odds, const Grid& grid,
                  const std::vector<Way>& ways);

}  // namespace engine::reference

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_WAYS_REFERENCE_H_
