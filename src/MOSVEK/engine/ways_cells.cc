#include "src/MOSVEK/engine/ways_cells.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "src/MOSVEK/config/game_codes.h"

namespace engine {
namespace {

// Products are multiplied modulo 2^64, as EvaluateWays multiplies them, so
// that a win's multiplier names the same state here as there.
using u64 = uint64_t;

constexpr int kMaxMuls = 1 + config::kWildCodes;  // distinct in one column
// Wins walked together: one bit each of a 64-bit mask.
constexpr size_t kBatch = 64;
constexpr int kNone = -1;

// The ways of one symbol as states: per column the distinct products of the
// multipliers of the partial ways ending there, and the cells that continue
// them.
struct SymbolStates {
  int columns = 0;  // columns of the ways (3 or more)
  int starts = 0;   // start cells: the symbol's rows of column 0
  std::array<uint8_t, kMaxRows> startRow{};
  // Per column x >= 1: its rows holding the symbol or a wild, top to bottom,
  // each with the index of its multiplier among the column's distinct ones.
  std::array<uint8_t, kColumns> matches{};
  std::array<std::array<uint8_t, kMaxRows>, kColumns> matchRow{};
  std::array<std::array<uint8_t, kMaxRows>, kColumns> matchMul{};
  std::array<uint8_t, kColumns> muls{};
  std::array<std::array<u64, kMaxMuls>, kColumns> mul{};
  // Per column its states' products (column 0: the start cells'
  // multiplier), and per state of column x - 1 and multiplier of column x
  // the state of column x it moves to.
  std::array<uint8_t, kColumns> size{};
  std::array<std::array<u64, kMaxProducts>, kColumns> product{};
  std::array<std::array<std::array<uint8_t, kMaxMuls>, kMaxProducts>, kColumns>
      next{};
};

// The cells of columns 1 on that the walk lists for each win of a batch, in
// listing order.
struct BatchCells {
  std::array<uint8_t, kBatch> count{};
  std::array<std::array<Cell, kCells>, kBatch> cells{};
};

int Columns(const Grid& g) { return std::min<int>(g.columns, kColumns); }
int Rows(const Grid& g, int x) {
  return std::min<int>(g.rows[static_cast<size_t>(x)], kMaxRows);
}
int Code(const Grid& g, int x, int y) {
  return static_cast<int>(
      g.cells[static_cast<size_t>(x)][static_cast<size_t>(y)]);
}
u64 MulOf(const Grid& g, int code) {
  if (!config::IsWild(code)) return 1;
  return static_cast<u64>(
      g.wildMul[static_cast<size_t>(code - config::kFirstWild)]);
}

// Index of `value` among list[0..n), or kNone.
int Find(const u64* list, int n, u64 value) {
  for (int i = 0; i < n; ++i) {
    if (list[i] == value) return i;
  }
  return kNone;
}

// The states of the ways of `symbol` on `g`. False when the symbol has no
// ways (a scatter, absent from column 0, or fewer than three columns).
bool BuildStates(const Grid& g, int symbol, SymbolStates& s) {
  const int columns = Columns(g);
  if (columns == 0 || config::IsScatter(symbol)) return false;
  s.starts = 0;
  for (int y = 0; y < Rows(g, 0); ++y) {
    if (Code(g, 0, y) == symbol) {
      s.startRow[static_cast<size_t>(s.starts++)] = static_cast<uint8_t>(y);
    }
  }
  if (s.starts == 0) return false;
  int k = 1;
  for (; k < columns; ++k) {
    const auto x = static_cast<size_t>(k);
    int n = 0;
    int muls = 0;
    for (int y = 0; y < Rows(g, k); ++y) {
      const int code = Code(g, k, y);
      if (code != symbol && !config::IsWild(code)) continue;
      const u64 m = MulOf(g, code);
      int j = Find(s.mul[x].data(), muls, m);
      if (j == kNone) {
        j = muls++;
        s.mul[x][static_cast<size_t>(j)] = m;
      }
      s.matchRow[x][static_cast<size_t>(n)] = static_cast<uint8_t>(y);
      s.matchMul[x][static_cast<size_t>(n)] = static_cast<uint8_t>(j);
      ++n;
    }
    if (n == 0) break;
    s.matches[x] = static_cast<uint8_t>(n);
    s.muls[x] = static_cast<uint8_t>(muls);
  }
  if (k < 3) return false;
  s.columns = k;
  s.size[0] = 1;
  s.product[0][0] = MulOf(g, symbol);
  for (size_t x = 1; x < static_cast<size_t>(k); ++x) {
    int size = 0;
    for (size_t i = 0; i < s.size[x - 1]; ++i) {
      for (size_t j = 0; j < s.muls[x]; ++j) {
        const u64 p = s.product[x - 1][i] * s.mul[x][j];
        int to = Find(s.product[x].data(), size, p);
        if (to == kNone) {
          to = size++;
          s.product[x][static_cast<size_t>(to)] = p;
        }
        s.next[x][i][j] = static_cast<uint8_t>(to);
      }
    }
    s.size[x] = static_cast<uint8_t>(size);
  }
  return true;
}

// Lists, for each win g of a batch whose ways end in state last[g] of the
// last column (kNone: none), the cells of columns 1 on in the order a
// depth-first walk of its ways first meets them.
//
// That order is the pre-order of the tree of partial ways pruned to those
// that can still reach the win's last state, each cell kept at its first
// node. Below a node everything depends only on its (column, state): once
// a state has been walked for a win, a later node with that state adds only
// its own cell. The wins of a batch share one walk, each node carrying the
// set of wins for which it is walked, so each win sees exactly the nodes of
// its own walk, in order.
class CellOrder {
 public:
  CellOrder(const SymbolStates& s, BatchCells& out) : s_(s), out_(out) {}

  void Run(const std::array<int, kBatch>& last, size_t n) {
    const auto k = static_cast<size_t>(s_.columns);
    feasible_ = {};
    for (size_t g = 0; g < n; ++g) {
      if (last[g] != kNone) {
        feasible_[k - 1][static_cast<size_t>(last[g])] |= u64{1} << g;
      }
    }
    // Backwards: the wins whose last state each state can still reach.
    for (size_t x = k - 1; x >= 1; --x) {
      for (size_t i = 0; i < s_.size[x - 1]; ++i) {
        u64 reach = 0;
        for (size_t j = 0; j < s_.muls[x]; ++j) {
          reach |= feasible_[x][s_.next[x][i][j]];
        }
        feasible_[x - 1][i] = reach;
      }
    }
    walked_ = {};
    listed_ = {};
    out_.count = {};
    Walk(0, 0, feasible_[0][0]);
  }

 private:
  // Walks on from state `i` of column x for the wins in `active`.
  void Walk(size_t x, size_t i, u64 active) {
    const size_t to_x = x + 1;
    const bool deeper = to_x + 1 < static_cast<size_t>(s_.columns);
    for (size_t m = 0; m < s_.matches[to_x]; ++m) {
      const uint8_t to = s_.next[to_x][i][s_.matchMul[to_x][m]];
      // Fast path (ways_test "two multipliers"): only toward reachable wins.
      const u64 here = active & feasible_[to_x][to];
      if (here == 0) continue;
      const uint8_t y = s_.matchRow[to_x][m];
      u64& cell = listed_[to_x][y];
      for (u64 fresh = here & ~cell; fresh != 0; fresh &= fresh - 1) {
        const auto g = static_cast<size_t>(std::countr_zero(fresh));
        out_.cells[g][out_.count[g]++] = {static_cast<uint8_t>(to_x), y};
      }
      cell |= here;
      // Fast path (ways_test "products that meet"): a state is walked once.
      const u64 go = here & ~walked_[to_x][to];
      if (go == 0) continue;
      walked_[to_x][to] |= go;
      if (deeper) Walk(to_x, to, go);
    }
  }

  const SymbolStates& s_;
  BatchCells& out_;
  std::array<std::array<u64, kMaxProducts>, kColumns> feasible_{};
  std::array<std::array<u64, kMaxProducts>, kColumns> walked_{};
  std::array<std::array<u64, kMaxRows>, kColumns> listed_{};
};

// The last-column state of `s` whose product is `mul`, or kNone.
int LastState(const SymbolStates& s, const Win& w) {
  if (w.columns != s.columns) return kNone;
  const auto x = static_cast<size_t>(s.columns - 1);
  return Find(s.product[x].data(), s.size[x], static_cast<u64>(w.mul));
}

class Listing {
 public:
  explicit Listing(WayCells& out) : out_(out) {
    out_.cells.clear();
    out_.ends.clear();
    out_.shown.clear();
  }

  void Add(int x, int y) {
    const Cell c{static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
    out_.cells.push_back(c);
    bool& seen = seen_[static_cast<size_t>(x)][static_cast<size_t>(y)];
    if (!seen) {
      seen = true;
      out_.shown.push_back(c);
    }
  }

  void EndWin() {
    out_.ends.push_back(static_cast<uint32_t>(out_.cells.size()));
  }

 private:
  WayCells& out_;
  std::array<std::array<bool, kMaxRows>, kColumns> seen_{};
};

}  // namespace

void ListWayCells(const Image& image, WayCells& out) {
  Listing listing(out);
  SymbolStates states;
  BatchCells batch;
  std::array<int, kBatch> last{};
  const size_t wins = std::min<size_t>(image.winCount, kMaxWins);
  for (size_t first = 0; first < wins;) {
    // A run of wins of one symbol (they follow each other), walked at once.
    const uint8_t symbol = image.wins[first].symbol;
    size_t n = 0;
    while (first + n < wins && n < kBatch &&
           image.wins[first + n].symbol == symbol) {
      ++n;
    }
    const bool ways = BuildStates(image.grid, symbol, states);
    for (size_t g = 0; g < n; ++g) {
      last[g] = ways ? LastState(states, image.wins[first + g]) : kNone;
    }
    // Fast path (ways_test "seven rows of every product"): one shared walk.
    if (ways) CellOrder(states, batch).Run(last, n);
    for (size_t g = 0; g < n; ++g) {
      if (last[g] != kNone) {
        // Every start cell has the same continuations: the first one's walk
        // meets all cells of columns 1 on, the others add only themselves.
        listing.Add(0, states.startRow[0]);
        for (size_t i = 0; i < batch.count[g]; ++i) {
          listing.Add(batch.cells[g][i].x, batch.cells[g][i].y);
        }
        for (size_t i = 1; i < static_cast<size_t>(states.starts); ++i) {
          listing.Add(0, states.startRow[i]);
        }
      }
      listing.EndWin();
    }
    first += n;
  }
}

}  // namespace engine
