// The cells of the ways of an image's wins, as the spin reply lists them:
// per win (one symbol, one multiplier) the distinct cells of its ways in the
// order a depth-first walk of those ways first meets them (start cells top
// to bottom, then rows top to bottom in column 1, column 2, ...), and over
// all wins each cell once, in the order the wins list them.
//
//   engine::WayCells cells;              // reusable: keeps its storage
//   engine::ListWayCells(image, cells);  // image as EvaluateWays left it
//   for (engine::Cell c : cells.Of(0)) show(c.x, c.y);
//
// Groups ways by product column by column, as EvaluateWays counts them,
// and walks each (column, product) state at most once per win: the work is
// bounded by states x rows, never by the number of ways. No state of its
// own: safe on any number of threads.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_WAYS_CELLS_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_WAYS_CELLS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "src/MOSVEK/engine/types.h"

namespace engine {

// A cell of a grid: column x, row y (0 at the top).
struct Cell {
  uint8_t x = 0;
  uint8_t y = 0;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// The listing of one image.
struct WayCells {
  std::vector<Cell> cells;     // every win's cells, win after win
  std::vector<uint32_t> ends;  // win i's cells end at ends[i]
  std::vector<Cell> shown;     // each listed cell once, in listing order

  // The cells of win `i`. REQUIRES: i < ends.size().
  std::span<const Cell> Of(size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return {cells.data() + begin, ends[i] - begin};
  }
};

// Lists the cells of `image.wins` on `image.grid` (with its wild
// multipliers) into `out`, replacing what it held. A win the grid does not
// give (a symbol without ways, or a multiplier none of its ways has) lists
// no cells.
void ListWayCells(const Image& image, WayCells& out);

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_WAYS_CELLS_H_
