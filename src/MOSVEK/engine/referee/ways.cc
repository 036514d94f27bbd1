#include "src/MOSVEK/engine/referee/ways.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace helper {
namespace {

// Multipliers and numbers of ways are multiplied modulo 2^64, the wrap of
// 64-bit integers, so that even an absurd configuration cannot reach
// undefined behaviour; the configuration checks refuse pays and multipliers
// whose wins could wrap. Real figures stay far below the limit: a way's
// multiplier is at most the largest wild multiplier to the sixth power, and
// one start cell has at most rows^5 ways (10^5 with ten rows, 7^5 = 16807
// with seven), so a symbol's ways stay below 10^6 with ten start cells.
using u64 = uint64_t;

int64_t Times(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<u64>(a) * static_cast<u64>(b));
}

constexpr u64 WildBits() {
  u64 bits = 0;
  for (int64_t w = config::kFirstWild; w <= config::kLastWild; ++w)
    bits |= u64{1} << w;
  return bits;
}
constexpr u64 kWildBits = WildBits();

// A cell of column 0 holding the current symbol, with its multiplier.
struct StartCell {
  int32_t y;
  u64 mul;
};

// A cell that continues the current symbol, with its multiplier and the
// index of that multiplier among the column's distinct ones.
struct Match {
  int32_t y;
  int32_t mul_index;
  u64 mul;
};

// A multiplier or product, with the number of cells or partial ways that
// have it.
struct ProductCount {
  u64 product;
  u64 count;
};

// Groups filled by one walk: one bit each in a 64-bit mask.
constexpr size_t kBatch = 64;

// Scratch buffers kept per thread and reused from call to call, so that an
// evaluation allocates only its output. Every call starts by resetting what
// it reads, so a call cut short by an exception leaves nothing behind.
struct Workspace {
  std::vector<int32_t> col_start;  // cell index of (x, 0); one extra entry
  std::vector<u64> col_codes;      // per column, bit c set when code c shows
  std::vector<uint8_t> seen;       // by cell index: cell already listed
  std::vector<StartCell> starts;   // column-0 cells of the current symbol
  std::vector<Match> matches;      // columns 1..k-1 of the current symbol
  // matches of column x: [match_start[x], match_start[x + 1]).
  std::vector<size_t> match_start;
  // Per column x >= 1, entries [mul_start[x], mul_start[x + 1]): the
  // distinct multipliers of its matching cells, with their numbers of cells.
  std::vector<ProductCount> muls;
  std::vector<size_t> mul_start;
  // Per column, entries [state_start[x], state_start[x + 1]): the distinct
  // products of partial ways ending there, with their numbers of ways.
  std::vector<ProductCount> states;
  std::vector<size_t> state_start;
  // Per column x >= 1: for each state of column x - 1 and each multiplier of
  // column x, the state reached; rows of next_start[x] + i * width + j.
  std::vector<int32_t> next_state;
  std::vector<size_t> next_start;
  std::vector<uint8_t> flags;  // by state: visited by OrderLastStates
  // By state, one bit per group of the batch being filled: the groups whose
  // last state it can reach, and those for which it has been walked.
  std::vector<u64> feasible;
  std::vector<u64> walked;
  std::vector<u64> listed;  // by cell index: groups that list the cell
  // The cells of columns 1 on that the walk lists, per group of the batch.
  std::vector<json::CardPos> walk_cells;
  // Per group of the batch, where the walk writes its next cell.
  std::array<json::CardPos*, kBatch> cursors;
  std::vector<size_t> order;  // last-column states in first-met order
  // The groups of the first symbol whose ways run through wilds only, per
  // group (in order) its product relative to the start cells' multiplier
  // and its ways from one start cell; later such symbols copy them.
  std::vector<ProductCount> shared;
  std::vector<u64> scaled;  // scratch: shared products times a multiplier
  // By group index: 1 when earlier groups list every cell of columns 1 on
  // that the group lists (it copied them, or shared a walk with them).
  std::vector<uint8_t> covered;
};

Workspace& LocalWorkspace() {
  thread_local Workspace workspace;
  return workspace;
}

// Result entries whose lists keep their storage, left over by an evaluation
// and taken again by the next one on the thread, so a loop that evaluates
// fresh images allocates nothing for its wins once warm.
struct Spares {
  std::vector<json::WinCombo> combos;
  std::vector<json::List<int64_t>> cells;
};

Spares& LocalSpares() {
  thread_local Spares spares;
  return spares;
}

// Enough for the largest wins of a ten-row grid; beyond it entries are
// simply freed, so the spares never grow without bound.
constexpr size_t kMaxSpares = 512;

// A result list being filled. Entries below `size()` are this evaluation's;
// the ones after them are the previous evaluation's, overwritten in place
// before any entry is added, so that evaluating the same image again moves
// and allocates nothing. The caller overwrites every field of an entry it
// takes. Trim() hands the unused ones to the spares.
template <typename T>
class Filling {
 public:
  Filling(json::List<T>& list, std::vector<T>& spare)
      : list_(list), spare_(spare) {}

  T& Next() {
    if (used_ < list_.size()) return list_[used_++];
    return Append();
  }

  size_t size() const { return used_; }
  T& operator[](size_t i) { return list_[i]; }

  void Trim() {
    for (size_t i = used_; i < list_.size(); ++i) {
      if (spare_.size() < kMaxSpares) spare_.push_back(std::move(list_[i]));
    }
    list_.resize(used_);
  }

 private:
  json::List<T>& list_;
  std::vector<T>& spare_;
  size_t used_ = 0;

  T& Append() {
    ++used_;
    if (spare_.empty()) return list_.emplace_back();
    list_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    return list_.back();
  }
};

using Groups = Filling<json::WinCombo>;
using Cells = Filling<json::List<int64_t>>;

json::WinCombo& NewGroup(Groups& out, int64_t card) {
  json::WinCombo& group = out.Next();
  group.Card = card;
  group.WinPos.Reset();
  group.WinGold = 0;
  return group;
}

// Adds `count` to `product` among the entries of `list` from `from` on; a
// new product goes to the end, so they keep first-met order. Returns the
// product's index.
size_t AddTo(std::vector<ProductCount>& list, size_t from, u64 product,
             u64 count) {
  ProductCount* const first = list.data();
  ProductCount* const last = first + list.size();
  for (ProductCount* p = first + from; p != last; ++p) {
    if (p->product == product) {
      p->count += count;
      return static_cast<size_t>(p - first);
    }
  }
  list.push_back({product, count});
  return list.size() - 1;
}

// Evaluates one grid. Counts ways per multiplier column by column instead of
// listing them, and derives each group's cell order from the depth-first
// order of its ways (see FillWinPos).
class Evaluator {
 public:
  Evaluator(const config::ReelInfo& reels, const std::vector<int64_t>& wildMul,
            const json::Cards& cards, Workspace& ws)
      : reels_(reels), wildMulTable_(wildMul), cards_(cards), ws_(ws) {
    const size_t columns = cards_.size();
    ws_.col_start.resize(columns + 1);
    ws_.col_codes.resize(columns);
    size_t cells = 0;
    for (size_t x = 0; x < columns; ++x) {
      ws_.col_start[x] = static_cast<int32_t>(cells);
      cells += cards_[x].size();
    }
    ws_.col_start[columns] = static_cast<int32_t>(cells);
    ws_.seen.assign(cells, 0);
  }

  // Appends the combinations to `out`.
  //
  // Symbols whose ways run through wilds only (none of their own cells in
  // columns 1 on) all continue through the same cells: the wild-heavy grids
  // that have many groups. Their continuations are walked once, for the
  // first such symbol, and copied for the others.
  void Combos(Groups& out) {
    ws_.covered.clear();
    if (cards_.empty()) return;
    const auto& first = cards_[0];
    size_t shared_first = 0;  // index in `out` of the shared groups
    bool shared_ready = false;
    for (size_t y = 0; y < first.size(); ++y) {
      const int64_t c = first[y];
      if (isScatter(c) || SeenAbove(y)) continue;
      if (shared_ready && ContinuesThroughWildsOnly(c)) {
        CollectStarts(c, y);
        if (ScalesApart(ws_.starts[0].mul, true)) {
          AddSharedGroups(c, shared_first, out);
          continue;
        }
      }
      if (!CollectMatches(c)) continue;
      CollectStarts(c, y);
      if (uniform_) {
        AddUniformGroup(c, out);
        continue;
      }
      const u64 mul = ws_.starts[0].mul;
      // States relative to the start cells' multiplier, so that they can be
      // shared, unless that multiplier would merge two of their products.
      BuildStates(1);
      if (!ScalesApart(mul, false)) {
        BuildStates(mul);
        AddGroups(c, 1, out);
        continue;
      }
      const size_t begin = out.size();
      AddGroups(c, mul, out);
      if (wild_only_ && !shared_ready) {
        shared_ready = true;
        shared_k_ = k_;
        shared_other_starts_ = ws_.starts.size() - 1;
        shared_first = begin;
        ws_.shared.clear();
        for (size_t i : ws_.order) ws_.shared.push_back(ws_.states[i]);
      }
    }
  }

  // Appends to `win_cards` the cells of group `g`'s list `pos` not appended
  // before. A covered group can only add its start cells, which begin and
  // end its list: earlier groups listed all its other cells. Its symbol's
  // earlier group (`same_symbol_before`) listed those start cells too.
  void AddNewCells(size_t g, const json::List<json::CardPos>& pos,
                   bool same_symbol_before, Cells& win_cards) {
    if (g < ws_.covered.size() && ws_.covered[g] != 0) {
      if (same_symbol_before) return;
      AddNewCell(pos[0], win_cards);
      size_t tail = pos.size();
      while (tail > 1 && pos[tail - 1].X == 0) --tail;
      for (size_t i = tail; i < pos.size(); ++i) {
        AddNewCell(pos[i], win_cards);
      }
      return;
    }
    for (const json::CardPos& p : pos) AddNewCell(p, win_cards);
  }

 private:
  void AddNewCell(const json::CardPos& p, Cells& win_cards) {
    if (!Mark(p.X, p.Y)) return;
    json::List<int64_t>& cell = win_cards.Next();
    cell.clear();
    cell.MarkPresent();
    cell.push_back(p.X);
    cell.push_back(p.Y);
  }

  void Cover(size_t g) {
    if (ws_.covered.size() <= g) {
      ws_.covered.resize(std::max(g + 1, 2 * ws_.covered.size()), 0);
    }
    ws_.covered[g] = 1;
  }

  // Whether `c`, once a symbol's shared groups are ready, continues through
  // wilds only: `c` (unless a wild itself) shows neither in the columns of
  // the shared ways from 1 on nor in the column after them. Then its ways
  // have exactly the shared ways' columns and cells (each of those columns
  // holds a wild, and the one after holds no wild). Sets `k_`.
  bool ContinuesThroughWildsOnly(int64_t c) {
    if (static_cast<u64>(c) >= 64) return false;
    if (!isWild(c)) {
      const size_t last = std::min(shared_k_, cards_.size() - 1);
      for (size_t x = 1; x <= last; ++x) {
        if ((Codes(x) & (u64{1} << c)) != 0) return false;
      }
    }
    k_ = shared_k_;
    return true;
  }

  bool SeenAbove(size_t y) const {
    for (size_t i = 0; i < y; ++i) {
      if (cards_[0][i] == cards_[0][y]) return true;
    }
    return false;
  }

  // The number of columns of the ways of symbol `c`: 1 + the columns from
  // column 1 on, without a gap, that hold `c` or a wild.
  size_t WayColumns(int64_t c) {
    size_t k = 1;
    if (static_cast<u64>(c) < 64) {
      const u64 bits = (u64{1} << c) | kWildBits;
      while (k < cards_.size() && (Codes(k) & bits) != 0) ++k;
      return k;
    }
    for (; k < cards_.size(); ++k) {
      bool any = false;
      for (int64_t code : cards_[k]) any = any || code == c || isWild(code);
      if (!any) break;
    }
    return k;
  }

  // Sets `k_` to the number of columns of the ways of `c` and collects their
  // matching cells in columns 1..k_-1; `uniform_` tells whether each column's
  // matching cells share one multiplier, `wild_only_` whether they are all
  // wilds. False when the ways are shorter than three columns.
  bool CollectMatches(int64_t c) {
    k_ = WayColumns(c);
    if (k_ < 3) return false;
    ws_.matches.clear();
    ws_.match_start.assign(2, 0);
    uniform_ = true;
    wild_only_ = true;
    for (size_t x = 1; x < k_; ++x) {
      const size_t column_start = ws_.matches.size();
      const auto& column = cards_[x];
      for (size_t y = 0; y < column.size(); ++y) {
        if (!isWild(column[y])) {
          if (column[y] != c) continue;
          wild_only_ = false;
        }
        const u64 mul = MulOf(column[y]);
        if (ws_.matches.size() > column_start) {
          uniform_ = uniform_ && mul == ws_.matches[column_start].mul;
        }
        ws_.matches.push_back({static_cast<int32_t>(y), 0, mul});
      }
      ws_.match_start.push_back(ws_.matches.size());
    }
    return true;
  }

  // Every cell of column 0 holding `c`, top to bottom, from row `from` on.
  void CollectStarts(int64_t c, size_t from) {
    ws_.starts.clear();
    const auto& first = cards_[0];
    for (size_t y = from; y < first.size(); ++y) {
      if (first[y] == c) {
        ws_.starts.push_back({static_cast<int32_t>(y), MulOf(c)});
      }
    }
  }

  // The common case: every column's matching cells share one multiplier (the
  // start cells all hold `c`), so all ways of the symbol share one too. Then
  // there is one group of (start cells) x (product of the column sizes) ways,
  // and the depth-first walk meets its cells as: the first start cell, the
  // top matching cell of each column, the other cells of the last column, of
  // the column before, ... of column 1, then the other start cells.
  void AddUniformGroup(int64_t c, Groups& out) {
    u64 mul = ws_.starts[0].mul;
    u64 ways = ws_.starts.size();
    for (size_t x = 1; x < k_; ++x) {
      mul *= ws_.matches[ws_.match_start[x]].mul;
      ways *= ws_.match_start[x + 1] - ws_.match_start[x];
    }
    json::WinCombo& group = NewGroup(out, c);
    group.Mul = static_cast<int64_t>(mul);
    group.Ways = static_cast<int64_t>(ways);
    group.Count = static_cast<int64_t>(k_);
    json::List<json::CardPos>& pos = group.WinPos;
    pos.reserve(ws_.starts.size() + ws_.matches.size());
    pos.push_back({0, ws_.starts[0].y});
    for (size_t x = 1; x < k_; ++x) {
      pos.push_back(
          {static_cast<int64_t>(x), ws_.matches[ws_.match_start[x]].y});
    }
    for (size_t x = k_ - 1; x >= 1; --x) {
      for (size_t i = ws_.match_start[x] + 1; i < ws_.match_start[x + 1]; ++i) {
        pos.push_back({static_cast<int64_t>(x), ws_.matches[i].y});
      }
    }
    for (size_t i = 1; i < ws_.starts.size(); ++i) {
      pos.push_back({0, ws_.starts[i].y});
    }
  }

  // The states of the symbol's ways: per column the distinct products of
  // the multipliers of a partial way ending there, times `base` (column 0
  // has one, since every start cell holds `c`), with their numbers of
  // partial ways and the transitions by each distinct multiplier of the
  // next column.
  void BuildStates(u64 base) {
    ws_.muls.clear();
    ws_.mul_start.assign(k_ + 1, 0);
    for (size_t x = 1; x < k_; ++x) {
      ws_.mul_start[x] = ws_.muls.size();
      for (size_t i = ws_.match_start[x]; i < ws_.match_start[x + 1]; ++i) {
        Match& m = ws_.matches[i];
        m.mul_index = static_cast<int32_t>(
            AddTo(ws_.muls, ws_.mul_start[x], m.mul, 1) - ws_.mul_start[x]);
      }
    }
    ws_.mul_start[k_] = ws_.muls.size();
    ws_.states.assign(1, {base, 1});
    ws_.state_start.assign(k_ + 1, 0);
    ws_.next_state.clear();
    ws_.next_start.assign(k_ + 1, 0);
    for (size_t x = 1; x < k_; ++x) {
      ws_.state_start[x] = ws_.states.size();
      ws_.next_start[x] = ws_.next_state.size();
      for (size_t i = ws_.state_start[x - 1]; i < ws_.state_start[x]; ++i) {
        for (size_t j = ws_.mul_start[x]; j < ws_.mul_start[x + 1]; ++j) {
          const ProductCount& w = ws_.muls[j];
          const size_t to = AddTo(ws_.states, ws_.state_start[x],
                                  ws_.states[i].product * w.product,
                                  ws_.states[i].count * w.count);
          ws_.next_state.push_back(static_cast<int32_t>(to));
        }
      }
    }
    ws_.state_start[k_] = ws_.states.size();
    ws_.flags.assign(ws_.states.size(), 0);
  }

  // The states reached from state `i` of column x - 1 through a cell of
  // column x, by the cell's multiplier index.
  const int32_t* NextStates(size_t x, size_t i) const {
    const size_t width = ws_.mul_start[x + 1] - ws_.mul_start[x];
    const size_t local = i - ws_.state_start[x - 1];
    return ws_.next_state.data() + ws_.next_start[x] + local * width;
  }

  // Appends the states of the last column in the order a depth-first walk
  // of the ways first reaches them: the symbol's multipliers in first-met
  // order. Rows whose multiplier occurred higher in their column lead to a
  // state already walked, so only distinct multipliers are followed.
  void OrderLastStates(size_t x, size_t i) {
    ws_.flags[i] = 1;
    if (x + 1 == k_) {
      ws_.order.push_back(i);
      return;
    }
    const size_t width = ws_.mul_start[x + 2] - ws_.mul_start[x + 1];
    const int32_t* const next = NextStates(x + 1, i);
    for (size_t j = 0; j < width; ++j) {
      const size_t to = static_cast<size_t>(next[j]);
      if (ws_.flags[to] == 0) OrderLastStates(x + 1, to);
    }
  }

  // One entry per multiplier of the symbol's ways, in first-met order, each
  // the product of its last-column state times `scale`. Every start cell
  // has the same continuations, so each entry's ways are the start cells
  // times the partial ways reaching its last-column state.
  void AddGroups(int64_t c, u64 scale, Groups& out) {
    ws_.order.clear();
    OrderLastStates(0, 0);
    const size_t first_group = out.size();
    for (size_t i : ws_.order) {
      json::WinCombo& group = NewGroup(out, c);
      group.Mul = static_cast<int64_t>(scale * ws_.states[i].product);
      group.Ways =
          static_cast<int64_t>(ws_.starts.size() * ws_.states[i].count);
      group.Count = static_cast<int64_t>(k_);
    }
    for (size_t g = 0; g < ws_.order.size(); g += kBatch) {
      const size_t end = std::min(ws_.order.size(), g + kBatch);
      FillWinPos(&out[first_group], g, end);
      CoverRepeats(first_group + g, end - g);
    }
  }

  // Marks the groups of the batch just walked, `n` of them from index
  // `first`, that first list none of their cells: the cell's first lister is
  // the lowest group in its mask, which comes earlier in the result.
  void CoverRepeats(size_t first, size_t n) {
    if (n < 2) return;  // the batch's first group lists its cells first
    u64 firsts = 0;
    for (const u64 groups : ws_.listed) firsts |= groups & (~groups + 1);
    for (size_t g = 0; g < n; ++g) {
      if (((firsts >> g) & 1) == 0) Cover(first + g);
    }
  }

  // Whether multiplying the states' products by `mul` keeps distinct
  // products distinct, so that states relative to the start cells'
  // multiplier group the ways as their absolute products would. Always for
  // an odd multiplier (a bijection modulo 2^64); an even one merges products
  // only in absurd configurations (0, or products near 2^64). Compares the
  // shared groups' products, or else the last column's states.
  bool ScalesApart(u64 mul, bool shared) {
    if ((mul & 1) != 0) return true;
    ws_.scaled.clear();
    if (shared) {
      for (const ProductCount& s : ws_.shared) {
        ws_.scaled.push_back(mul * s.product);
      }
    } else {
      for (size_t i = ws_.state_start[k_ - 1]; i < ws_.state_start[k_]; ++i) {
        ws_.scaled.push_back(mul * ws_.states[i].product);
      }
    }
    std::sort(ws_.scaled.begin(), ws_.scaled.end());
    return std::adjacent_find(ws_.scaled.begin(), ws_.scaled.end()) ==
           ws_.scaled.end();
  }

  // The groups of a symbol whose ways run through wilds only, copied from
  // the shared groups at `from` (whose cells of columns 1 on it shares),
  // with this symbol's start cells, multiplier and number of ways.
  void AddSharedGroups(int64_t c, size_t from, Groups& out) {
    const std::span<const StartCell> starts = ws_.starts;
    const std::span<const ProductCount> shared = ws_.shared;
    const u64 mul = starts[0].mul;
    for (size_t g = 0; g < shared.size(); ++g) {
      Cover(out.size());
      json::WinCombo& group = NewGroup(out, c);
      const json::List<json::CardPos>& source = out[from + g].WinPos;
      group.Mul = static_cast<int64_t>(mul * shared[g].product);
      group.Ways = static_cast<int64_t>(starts.size() * shared[g].count);
      group.Count = static_cast<int64_t>(k_);
      // The source lists its first start cell, the cells of columns 1 on,
      // then its other start cells.
      const size_t end = source.size() - shared_other_starts_;
      json::List<json::CardPos>& pos = group.WinPos;
      pos.reserve(end + starts.size() - 1);
      pos.assign(source.begin(), source.begin() + end);
      pos[0] = {0, starts[0].y};
      for (size_t i = 1; i < starts.size(); ++i) {
        pos.push_back({0, starts[i].y});
      }
    }
  }

  // The cells of groups [begin, end) (at most kBatch, bit g - begin of the
  // masks below) in the order their ways, listed depth first, first meet
  // them.
  //
  // For one group that order is the pre-order of the tree of partial ways
  // pruned to those that can still reach the group's last state, each cell
  // kept at its first node. A subtree depends only on its state, so once a
  // state has been walked for the group, any later node with that state only
  // shows its own cell: everything below it is already listed. This bounds
  // the work by states x rows instead of ways. The groups of a batch share
  // one walk, each node carrying the set of groups for which it is walked,
  // so every group sees exactly the events of its own walk, in order.
  //
  // The first start cell's walk meets every cell of columns 1 on; the other
  // start cells only add themselves.
  void FillWinPos(json::WinCombo* groups, size_t begin, size_t end) {
    // Backwards: the groups whose last state a state can still reach.
    ws_.feasible.assign(ws_.states.size(), 0);
    for (size_t g = begin; g < end; ++g) {
      ws_.feasible[ws_.order[g]] |= u64{1} << (g - begin);
    }
    for (size_t x = k_ - 1; x >= 1; --x) {
      const size_t width = ws_.mul_start[x + 1] - ws_.mul_start[x];
      for (size_t i = ws_.state_start[x - 1]; i < ws_.state_start[x]; ++i) {
        u64 reach = 0;
        const int32_t* const next = NextStates(x, i);
        for (size_t j = 0; j < width; ++j) reach |= ws_.feasible[next[j]];
        ws_.feasible[i] = reach;
      }
    }
    ws_.walked.assign(ws_.states.size(), 0);
    ws_.listed.assign(ws_.seen.size(), 0);
    // The walk writes each group's cells of columns 1 on through a cursor
    // into its own stretch of scratch space, copied to the list at the end.
    const size_t n = end - begin;
    const size_t room = ws_.matches.size();
    if (ws_.walk_cells.size() < n * room) ws_.walk_cells.resize(n * room);
    for (size_t g = 0; g < n; ++g) {
      ws_.cursors[g] = ws_.walk_cells.data() + g * room;
    }
    const u64 all = ws_.feasible[0];
    ws_.walked[0] = all;
    Walk(0, 0, all);
    for (size_t g = 0; g < n; ++g) {
      const json::CardPos* const cells = ws_.walk_cells.data() + g * room;
      json::List<json::CardPos>& pos = groups[begin + g].WinPos;
      pos.reserve(ws_.starts.size() +
                  static_cast<size_t>(ws_.cursors[g] - cells));
      pos.push_back({0, ws_.starts[0].y});
      pos.insert(pos.end(), cells,
                 static_cast<const json::CardPos*>(ws_.cursors[g]));
      for (size_t i = 1; i < ws_.starts.size(); ++i) {
        pos.push_back({0, ws_.starts[i].y});
      }
    }
  }

  // Walks the continuations of state `i` of column x for the groups in
  // `active`. REQUIRES: x + 1 < k_.
  void Walk(size_t x, size_t i, u64 active) {
    const size_t next = x + 1;
    const int32_t* const next_states = NextStates(next, i);
    const Match* const end = ws_.matches.data() + ws_.match_start[next + 1];
    const u64* const feasible = ws_.feasible.data();
    u64* const walked = ws_.walked.data();
    u64* const listed = ws_.listed.data() + ws_.col_start[next];
    const bool deeper = next + 1 < k_;
    for (const Match* m = ws_.matches.data() + ws_.match_start[next]; m != end;
         ++m) {
      const size_t to = static_cast<size_t>(next_states[m->mul_index]);
      const u64 here = active & feasible[to];
      if (here == 0) continue;
      u64& cell = listed[m->y];
      for (u64 fresh = here & ~cell; fresh != 0; fresh &= fresh - 1) {
        *ws_.cursors[std::countr_zero(fresh)]++ = {static_cast<int64_t>(next),
                                                   m->y};
      }
      cell |= here;
      const u64 go = here & ~walked[to];
      if (go == 0) continue;
      walked[to] |= go;
      if (deeper) Walk(next, to, go);
    }
  }

  // Marks cell (x, y); false when it was marked already.
  bool Mark(int64_t x, int64_t y) {
    uint8_t& flag = ws_.seen[ws_.col_start[x] + y];
    if (flag) return false;
    flag = 1;
    return true;
  }

  // The codes 0..63 that column x shows, as bits. Computed on first use:
  // most symbols stop after a column or two.
  u64 Codes(size_t x) {
    for (; codes_ready_ <= x; ++codes_ready_) {
      u64 codes = 0;
      for (int64_t code : cards_[codes_ready_]) {
        if (static_cast<u64>(code) < 64) codes |= u64{1} << code;
      }
      ws_.col_codes[codes_ready_] = codes;
    }
    return ws_.col_codes[x];
  }

  // The multiplier a cell holding `code` gives the ways through it.
  u64 MulOf(int64_t code) {
    if (!isWild(code)) return 1;
    if (!wild_mul_ready_) {
      for (int64_t w = config::kFirstWild; w <= config::kLastWild; ++w) {
        wild_mul_[w - config::kFirstWild] =
            static_cast<u64>(getWildMul(w, reels_, wildMulTable_));
      }
      wild_mul_ready_ = true;
    }
    return wild_mul_[code - config::kFirstWild];
  }

  const config::ReelInfo& reels_;
  const std::vector<int64_t>& wildMulTable_;  // gameConf.json's wildMul
  const json::Cards& cards_;
  Workspace& ws_;
  size_t codes_ready_ = 0;  // columns whose col_codes are filled
  bool wild_mul_ready_ = false;
  u64 wild_mul_[3] = {1, 1, 1};     // multipliers of wild codes 13, 14 and 15
  size_t k_ = 0;                    // columns of the current symbol's ways
  size_t shared_k_ = 0;             // columns of the shared ways
  size_t shared_other_starts_ = 0;  // start cells after the first one
  bool uniform_ = false;    // every column of the symbol has one multiplier
  bool wild_only_ = false;  // the symbol continues through wilds only
};

}  // namespace

int64_t getWildMul(int64_t c, const config::ReelInfo& reels,
                   const std::vector<int64_t>& wildMul) {
  for (size_t i = 0; i < reels.Wild.size(); ++i) {
    if (reels.Wild[i] == c) return i < wildMul.size() ? wildMul[i] : 1;
  }
  return 1;
}

int64_t getOdds(const config::OddConfig& odds, int64_t cardValue,
                int64_t count) {
  const auto symbol = odds.Odds.find(cardValue);
  if (symbol == odds.Odds.end()) return 0;
  const auto pay = symbol->second.find(count);
  return pay == symbol->second.end() ? 0 : pay->second;
}

json::List<json::WinCombo> getWinCombo(const config::Maths& maths,
                                       const config::ReelInfo& reels,
                                       const json::Cards& cards) {
  auto out = json::List<json::WinCombo>::Empty();
  Groups groups(out, LocalSpares().combos);
  Evaluator(reels, maths.game.WildMul, cards, LocalWorkspace()).Combos(groups);
  return out;
}

json::ImagesItem& getWinCards(const config::Maths& maths,
                              const config::ReelInfo& reels,
                              json::ImagesItem& l) {
  l.WinCombo.MarkPresent();
  l.WinCards.MarkPresent();
  Spares& spares = LocalSpares();
  Groups combos(l.WinCombo, spares.combos);
  Cells win_cards(l.WinCards, spares.cells);
  Evaluator evaluator(reels, maths.game.WildMul, l.Cards, LocalWorkspace());
  evaluator.Combos(combos);
  const double base_bet = maths.odds.BaseBet;
  double win_gold = 0;
  // A symbol's groups follow each other and share their pay.
  int64_t pay_card = -1, pay_count = -1, pay = 0;
  for (size_t g = 0; g < combos.size(); ++g) {
    json::WinCombo& combo = combos[g];
    evaluator.AddNewCells(g, combo.WinPos, combo.Card == pay_card, win_cards);
    if (combo.Card != pay_card || combo.Count != pay_count) {
      pay_card = combo.Card;
      pay_count = combo.Count;
      pay = getOdds(maths.odds, pay_card, pay_count);
    }
    // Integers first (odds x ways, then x multiplier), one division last.
    const int64_t win = Times(pay, combo.Ways);
    combo.WinGold = static_cast<double>(win) / base_bet;
    win_gold += static_cast<double>(Times(win, combo.Mul)) / base_bet;
    combo.Count = 0;
  }
  combos.Trim();
  win_cards.Trim();
  l.WinGold = win_gold;
  l.Mul = 1;
  l.TotalWinGold = win_gold;
  return l;
}

}  // namespace helper
