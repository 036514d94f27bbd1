#include "src/MOSVEK/method/helper/ways.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace helper {
namespace {

// Multipliers and numbers of ways are multiplied modulo 2^64, the wrap of
// 64-bit integers, so that even an absurd configuration cannot reach
// undefined behaviour. Real figures stay far below the limit: a way's
// multiplier is at most the largest wild multiplier to the sixth power, and
// one start cell has at most rows^5 ways (10^5 with ten rows, 7^5 = 16807
// with seven), so every sum of ways fits comfortably.
using u64 = uint64_t;

int64_t Times(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<u64>(a) * static_cast<u64>(b));
}

// A cell that continues the current symbol, with its wild multiplier.
struct Match {
  int32_t y;
  u64 mul;
};

// A multiplier product and the number of ways (or cells) that have it.
struct ProductCount {
  u64 product;
  u64 count;
};

// All partial ways that end in one column with one product share their
// continuations, so the walk treats them as one state and explores its
// continuations once.
struct State {
  u64 product;
  bool feasible;  // some continuation reaches the group's multiplier
  bool visited;   // continuations already walked
};

struct StartCell {
  int32_t y;
  u64 mul;
};

// Scratch buffers kept per thread and reused from call to call, so that an
// evaluation allocates only its output.
struct Workspace {
  std::vector<u64> cell_mul;        // wild multiplier by cell index, else 1
  std::vector<int32_t> col_start;   // cell index of (x, 0); one extra entry
  std::vector<uint8_t> seen;        // by cell index; all 0 between uses
  std::vector<StartCell> starts;    // column-0 cells of the current symbol
  std::vector<Match> matches;       // columns 1..k-1 of the current symbol
  std::vector<size_t> match_start;  // matches of column x: [x], [x + 1])
  std::vector<ProductCount> column_muls;
  // suffix[x]: the products of one cell per column over columns x..k-1, with
  // their numbers of ways, in the order a depth-first walk first meets them.
  std::vector<std::vector<ProductCount>> suffix;
  std::vector<std::vector<State>> states;  // by column
};

Workspace& LocalWorkspace() {
  thread_local Workspace workspace;
  return workspace;
}

// Adds `count` to `product` in `list`; a new product goes to the end, so the
// list keeps first-met order.
void AddTo(std::vector<ProductCount>& list, u64 product, u64 count) {
  for (ProductCount& pc : list) {
    if (pc.product == product) {
      pc.count += count;
      return;
    }
  }
  list.push_back({product, count});
}

// Evaluates one grid. Counts ways per multiplier column by column instead of
// listing them, and derives each group's cell order from the depth-first
// order of its ways (see FillWinPos).
class Evaluator {
 public:
  Evaluator(const config::ReelInfo& reels, const json::Cards& cards,
            Workspace& ws)
      : cards_(cards), ws_(ws) {
    const u64 wild_mul[3] = {static_cast<u64>(getWildMul(13, reels)),
                             static_cast<u64>(getWildMul(14, reels)),
                             static_cast<u64>(getWildMul(15, reels))};
    ws_.cell_mul.clear();
    ws_.col_start.clear();
    for (const auto& column : cards_) {
      ws_.col_start.push_back(static_cast<int32_t>(ws_.cell_mul.size()));
      for (int64_t code : column) {
        ws_.cell_mul.push_back(isWild(code) ? wild_mul[code - 13] : 1);
      }
    }
    ws_.col_start.push_back(static_cast<int32_t>(ws_.cell_mul.size()));
    if (ws_.seen.size() < ws_.cell_mul.size()) {
      ws_.seen.resize(ws_.cell_mul.size(), 0);
    }
  }

  json::List<json::WinCombo> Combos() {
    auto out = json::List<json::WinCombo>::Empty();
    if (cards_.empty()) return out;
    const auto& first = cards_[0];
    for (size_t y = 0; y < first.size(); ++y) {
      const int64_t c = first[y];
      if (isScatter(c) || SeenAbove(y)) continue;
      CollectStarts(c, y);
      if (!CollectMatches(c)) continue;
      ComputeSuffixes();
      const size_t first_group = out.size();
      AddGroups(c, out);
      for (size_t g = first_group; g < out.size(); ++g) FillWinPos(out[g]);
    }
    return out;
  }

  // Appends to `win_cards` the cells of `pos` not appended before.
  void AddNewCells(const json::List<json::CardPos>& pos,
                   json::List<json::List<int64_t>>& win_cards) {
    for (const json::CardPos& p : pos) {
      if (Mark(p.X, p.Y)) win_cards.push_back(json::List<int64_t>{p.X, p.Y});
    }
  }

  // Clears the marks set by AddNewCells, leaving the scratch ready for the
  // next call.
  void ClearMarks(const json::List<json::List<int64_t>>& cells) {
    for (const auto& cell : cells) Unmark(cell[0], cell[1]);
  }

 private:
  bool SeenAbove(size_t y) const {
    for (size_t i = 0; i < y; ++i) {
      if (cards_[0][i] == cards_[0][y]) return true;
    }
    return false;
  }

  // Every cell of column 0 holding `c`, top to bottom, from row `from` on.
  void CollectStarts(int64_t c, size_t from) {
    ws_.starts.clear();
    const auto& first = cards_[0];
    for (size_t y = from; y < first.size(); ++y) {
      if (first[y] == c) {
        ws_.starts.push_back({static_cast<int32_t>(y), CellMul(0, y)});
      }
    }
  }

  // The matching cells of columns 1, 2, ... up to the first column without
  // one; `k_` becomes the number of columns of the symbol's ways. False when
  // the ways are shorter than three columns.
  bool CollectMatches(int64_t c) {
    ws_.matches.clear();
    ws_.match_start.assign(2, 0);
    k_ = 1;
    for (size_t x = 1; x < cards_.size(); ++x) {
      const size_t before = ws_.matches.size();
      const auto& column = cards_[x];
      for (size_t y = 0; y < column.size(); ++y) {
        if (column[y] == c || isWild(column[y])) {
          ws_.matches.push_back({static_cast<int32_t>(y), CellMul(x, y)});
        }
      }
      if (ws_.matches.size() == before) break;
      ws_.match_start.push_back(ws_.matches.size());
      k_ = x + 1;
    }
    return k_ >= 3;
  }

  // suffix[x] for x = k-1 down to 1. A depth-first walk over columns x..k-1
  // meets the products of column x's first multiplier times suffix[x + 1] in
  // that order, then those of its next new multiplier, and so on; a row whose
  // multiplier occurred higher in the column meets nothing new.
  void ComputeSuffixes() {
    if (ws_.suffix.size() < k_ + 1) ws_.suffix.resize(k_ + 1);
    ws_.suffix[k_].assign(1, {1, 1});
    for (size_t x = k_ - 1; x >= 1; --x) {
      ws_.column_muls.clear();
      for (size_t i = ws_.match_start[x]; i < ws_.match_start[x + 1]; ++i) {
        AddTo(ws_.column_muls, ws_.matches[i].mul, 1);
      }
      std::vector<ProductCount>& out = ws_.suffix[x];
      out.clear();
      for (const ProductCount& w : ws_.column_muls) {
        for (const ProductCount& t : ws_.suffix[x + 1]) {
          AddTo(out, w.product * t.product, w.count * t.count);
        }
      }
    }
  }

  // One entry per multiplier of the symbol's ways, with its number of ways,
  // in the order the walk meets them: start cells top to bottom, each
  // followed by its continuations in suffix[1] order.
  void AddGroups(int64_t c, json::List<json::WinCombo>& out) {
    const size_t first_group = out.size();
    for (const StartCell& s : ws_.starts) {
      for (const ProductCount& t : ws_.suffix[1]) {
        const int64_t mul = static_cast<int64_t>(s.mul * t.product);
        json::WinCombo* group = nullptr;
        for (size_t g = first_group; g < out.size(); ++g) {
          if (out[g].Mul == mul) {
            group = &out[g];
            break;
          }
        }
        if (group == nullptr) {
          group = &out.emplace_back();
          group->Card = c;
          group->Mul = mul;
          group->Count = static_cast<int64_t>(k_);
        }
        group->Ways =
            static_cast<int64_t>(static_cast<u64>(group->Ways) + t.count);
      }
    }
  }

  // The group's cells in the order its ways, listed depth first, first meet
  // them. That order is the pre-order of the tree of partial ways pruned to
  // those that can still reach the group's multiplier, each cell kept at its
  // first node. A subtree depends only on its column and partial product, so
  // once one (column, product) state has been walked, any later node with the
  // same state only shows its own cell: everything below it is already
  // listed. This bounds the work by states x rows instead of ways.
  void FillWinPos(json::WinCombo& group) {
    target_ = static_cast<u64>(group.Mul);
    if (ws_.states.size() < k_) ws_.states.resize(k_);
    for (size_t x = 0; x < k_; ++x) ws_.states[x].clear();
    json::List<json::CardPos>& pos = group.WinPos;
    pos.MarkPresent();
    pos.reserve(ws_.starts.size() + ws_.matches.size());
    for (const StartCell& s : ws_.starts) {
      const size_t i = StateIndex(0, s.mul);
      if (!ws_.states[0][i].feasible) continue;
      Emit(0, s.y, pos);
      if (!ws_.states[0][i].visited) {
        ws_.states[0][i].visited = true;
        Walk(0, s.mul, pos);
      }
    }
    for (const json::CardPos& p : pos) Unmark(p.X, p.Y);
  }

  // Walks the continuations of a state of column x with product `p`.
  // REQUIRES: x + 1 < k_.
  void Walk(size_t x, u64 p, json::List<json::CardPos>& pos) {
    const size_t next = x + 1;
    for (size_t i = ws_.match_start[next]; i < ws_.match_start[next + 1]; ++i) {
      const Match m = ws_.matches[i];
      const u64 q = p * m.mul;
      const size_t s = StateIndex(next, q);
      if (!ws_.states[next][s].feasible) continue;
      Emit(next, m.y, pos);
      if (ws_.states[next][s].visited) continue;
      ws_.states[next][s].visited = true;
      if (next + 1 < k_) Walk(next, q, pos);
    }
  }

  // The index of state (x, p) in states[x], added when new.
  size_t StateIndex(size_t x, u64 p) {
    std::vector<State>& column = ws_.states[x];
    for (size_t i = 0; i < column.size(); ++i) {
      if (column[i].product == p) return i;
    }
    bool feasible = false;
    for (const ProductCount& t : ws_.suffix[x + 1]) {
      if (p * t.product == target_) {
        feasible = true;
        break;
      }
    }
    column.push_back({p, feasible, false});
    return column.size() - 1;
  }

  void Emit(size_t x, int32_t y, json::List<json::CardPos>& pos) {
    if (Mark(static_cast<int64_t>(x), y)) {
      pos.push_back({static_cast<int64_t>(x), y});
    }
  }

  // Marks cell (x, y); false when it was marked already.
  bool Mark(int64_t x, int64_t y) {
    uint8_t& flag = ws_.seen[ws_.col_start[x] + y];
    if (flag) return false;
    flag = 1;
    return true;
  }
  void Unmark(int64_t x, int64_t y) { ws_.seen[ws_.col_start[x] + y] = 0; }

  u64 CellMul(size_t x, size_t y) const {
    return ws_.cell_mul[ws_.col_start[x] + y];
  }

  const json::Cards& cards_;
  Workspace& ws_;
  size_t k_ = 0;    // columns of the current symbol's ways
  u64 target_ = 0;  // multiplier of the group being filled
};

}  // namespace

int64_t getWildMul(int64_t c, const config::ReelInfo& reels) {
  const std::vector<int64_t>& muls = config::GameConfigs.WildMul;
  for (size_t i = 0; i < reels.Wild.size(); ++i) {
    if (reels.Wild[i] == c) return i < muls.size() ? muls[i] : 1;
  }
  return 1;
}

int64_t getOdds(int64_t cardValue, int64_t count) {
  const auto& odds = config::OddConfigs.Odds;
  const auto symbol = odds.find(cardValue);
  if (symbol == odds.end()) return 0;
  const auto pay = symbol->second.find(count);
  return pay == symbol->second.end() ? 0 : pay->second;
}

json::List<json::WinCombo> getWinCombo(const config::ReelInfo& reels,
                                       const json::Cards& cards) {
  return Evaluator(reels, cards, LocalWorkspace()).Combos();
}

json::ImagesItem& getWinCards(const config::ReelInfo& reels,
                              json::ImagesItem& l) {
  Evaluator evaluator(reels, l.Cards, LocalWorkspace());
  json::List<json::WinCombo> combos = evaluator.Combos();
  auto win_cards = json::List<json::List<int64_t>>::Empty();
  size_t cells = 0;
  for (const json::WinCombo& combo : combos) cells += combo.WinPos.size();
  win_cards.reserve(cells);
  const double base_bet = config::OddConfigs.BaseBet;
  double win_gold = 0;
  for (json::WinCombo& combo : combos) {
    evaluator.AddNewCells(combo.WinPos, win_cards);
    // Integers first (odds x ways, then x multiplier), one division last.
    const int64_t win = Times(getOdds(combo.Card, combo.Count), combo.Ways);
    combo.WinGold = static_cast<double>(win) / base_bet;
    win_gold += static_cast<double>(Times(win, combo.Mul)) / base_bet;
    combo.Count = 0;
  }
  evaluator.ClearMarks(win_cards);
  l.WinCards = std::move(win_cards);
  l.WinCombo = std::move(combos);
  l.WinGold = win_gold;
  l.Mul = 1;
  l.TotalWinGold = win_gold;
  return l;
}

}  // namespace helper
