#include "src/MOSVEK/engine/ways.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine {
namespace {

// Products and numbers of ways are multiplied modulo 2^64, so an absurd
// configuration cannot reach undefined behaviour (the loader refuses pays
// and multipliers whose wins could wrap).
using u64 = uint64_t;

constexpr int kMaxMuls = 1 + config::kWildCodes;  // distinct in one column

// Per column: the distinct products of partial ways ending there, in the
// order first met, with their numbers of ways, and the state each one moves
// to through each distinct multiplier of the next column.
struct States {
  std::array<std::array<u64, kMaxProducts>, kColumns> product;
  std::array<std::array<u64, kMaxProducts>, kColumns> count;
  std::array<uint8_t, kColumns> size;
  std::array<std::array<std::array<uint8_t, kMaxMuls>, kMaxProducts>, kColumns>
      next;
  std::array<std::array<u64, kMaxMuls>, kColumns> mul;  // distinct, by column
  std::array<std::array<u64, kMaxMuls>, kColumns> cells;
  std::array<uint8_t, kColumns> muls;
};

int Find(const u64* list, int n, u64 value) {
  for (int i = 0; i < n; ++i) {
    if (list[i] == value) return i;
  }
  return -1;
}

class Evaluator {
 public:
  Evaluator(const config::OddConfig& odds, Image& image)
      : odds_(odds), image_(image), grid_(image.grid) {
    for (int w = 0; w < config::kWildCodes; ++w) {
      wild_[w] = static_cast<u64>(grid_.wildMul[static_cast<size_t>(w)]);
    }
  }

  void Run() {
    image_.winCount = 0;
    double total = 0;
    if (grid_.columns == 0) return Finish(total);
    for (int y = 0; y < grid_.rows[0]; ++y) {
      const int c = Cell(0, y);
      if (config::IsScatter(c) || SeenAbove(y)) continue;
      const int k = WayColumns(c);
      if (k < 3) continue;
      // Fast path (ways_test "start cells"): every start has the same ways.
      int starts = 0;
      for (int i = 0; i < grid_.rows[0]; ++i) starts += Cell(0, i) == c;
      Build(c, k);
      const int64_t pay = Odds(odds_, c, k);
      const double base = odds_.BaseBet;
      visited_ = {};
      order_size_ = 0;
      Order(0, 0, k);
      for (int i = 0; i < order_size_; ++i) {
        const int s = order_[static_cast<size_t>(i)];
        Win& w = image_.wins[image_.winCount++];
        w.symbol = static_cast<uint8_t>(c);
        w.columns = static_cast<uint8_t>(k);
        w.mul = static_cast<int64_t>(s_.product[k - 1][s]);
        w.ways =
            static_cast<int64_t>(static_cast<u64>(starts) * s_.count[k - 1][s]);
        // Integers first (pay x ways, then x multiplier), one division last.
        const auto win = static_cast<int64_t>(static_cast<u64>(pay) *
                                              static_cast<u64>(w.ways));
        w.pay = static_cast<double>(win) / base;
        total += static_cast<double>(static_cast<int64_t>(
                     static_cast<u64>(win) * static_cast<u64>(w.mul))) /
                 base;
      }
    }
    Finish(total);
  }

 private:
  int Cell(int x, int y) const {
    return grid_.cells[static_cast<size_t>(x)][static_cast<size_t>(y)];
  }
  static bool IsWild(int c) { return config::IsWild(c); }
  u64 MulOf(int c) const {
    return IsWild(c) ? wild_[c - config::kFirstWild] : 1;
  }

  void Finish(double total) {
    image_.win = total;
    image_.totalWin = total;
    image_.evaluated = true;
  }

  bool SeenAbove(int y) const {
    for (int i = 0; i < y; ++i) {
      if (Cell(0, i) == Cell(0, y)) return true;
    }
    return false;
  }

  // Fast path (ways_test "gaps"): ways end at a column without c or a wild.
  int WayColumns(int c) {
    constexpr u64 kWildBits = u64{7} << config::kFirstWild;
    const u64 bits = (u64{1} << c) | kWildBits;
    int k = 1;
    while (k < grid_.columns && (Codes(k) & bits) != 0) ++k;
    return k;
  }

  // The codes column x shows, as bits; computed on first use, since most
  // symbols stop after a column or two.
  u64 Codes(int x) {
    for (; codes_ready_ <= x; ++codes_ready_) {
      u64 codes = 0;
      for (int y = 0; y < grid_.rows[codes_ready_]; ++y) {
        codes |= u64{1} << Cell(codes_ready_, y);
      }
      codes_[static_cast<size_t>(codes_ready_)] = codes;
    }
    return codes_[static_cast<size_t>(x)];
  }

  // The states of symbol `c` over `k` columns.
  void Build(int c, int k) {
    s_.size[0] = 1;
    s_.product[0][0] = MulOf(c);
    s_.count[0][0] = 1;
    for (int x = 1; x < k; ++x) {
      int n = 0;
      for (int y = 0; y < grid_.rows[x]; ++y) {
        const int code = Cell(x, y);
        if (code != c && !IsWild(code)) continue;
        const u64 m = MulOf(code);
        // Fast path (ways_test "equal multipliers in a column"): counted once.
        int j = Find(s_.mul[x].data(), n, m);
        if (j < 0) {
          j = n++;
          s_.mul[x][j] = m;
          s_.cells[x][j] = 0;
        }
        s_.cells[x][j] += 1;
      }
      s_.muls[x] = static_cast<uint8_t>(n);
      int size = 0;
      for (int i = 0; i < s_.size[x - 1]; ++i) {
        for (int j = 0; j < n; ++j) {
          const u64 p = s_.product[x - 1][i] * s_.mul[x][j];
          const u64 ways = s_.count[x - 1][i] * s_.cells[x][j];
          // Fast path (ways_test "products that meet"): one state each.
          int to = Find(s_.product[x].data(), size, p);
          if (to < 0) {
            to = size++;
            s_.product[x][to] = p;
            s_.count[x][to] = 0;
          }
          s_.count[x][to] += ways;
          s_.next[x][i][j] = static_cast<uint8_t>(to);
        }
      }
      s_.size[x] = static_cast<uint8_t>(size);
    }
  }

  // Appends the last column's states in the order a depth-first walk of the
  // ways first reaches them; a state already walked adds nothing new.
  void Order(int x, int i, int k) {
    visited_[static_cast<size_t>(x)] |= u64{1} << i;
    if (x + 1 == k) {
      order_[static_cast<size_t>(order_size_++)] = static_cast<uint8_t>(i);
      return;
    }
    const int next = x + 1;
    for (int j = 0; j < s_.muls[next]; ++j) {
      const int to = s_.next[next][i][j];
      // Fast path (ways_test "products that meet"): a state is walked once.
      if ((visited_[static_cast<size_t>(next)] >> to & 1) == 0) {
        Order(next, to, k);
      }
    }
  }

  const config::OddConfig& odds_;
  Image& image_;
  const Grid& grid_;
  std::array<u64, config::kWildCodes> wild_{};
  std::array<u64, kColumns> codes_{};
  int codes_ready_ = 1;  // columns from 1 whose codes_ are filled
  States s_;
  std::array<u64, kColumns> visited_{};
  std::array<uint8_t, kMaxProducts> order_{};
  int order_size_ = 0;
};

}  // namespace

std::array<int64_t, config::kWildCodes> WildMultipliers(
    const config::ReelInfo& reels, const std::vector<int64_t>& wildMul) {
  std::array<int64_t, config::kWildCodes> out{1, 1, 1};
  for (int64_t c = config::kFirstWild; c <= config::kLastWild; ++c) {
    for (size_t i = 0; i < reels.Wild.size(); ++i) {
      if (reels.Wild[i] == c) {
        out[static_cast<size_t>(c - config::kFirstWild)] =
            i < wildMul.size() ? wildMul[i] : 1;
        break;
      }
    }
  }
  return out;
}

int64_t Odds(const config::OddConfig& odds, int64_t symbol, int64_t count) {
  const auto s = odds.Odds.find(symbol);
  if (s == odds.Odds.end()) return 0;
  const auto pay = s->second.find(count);
  return pay == s->second.end() ? 0 : pay->second;
}

void EvaluateWays(const config::OddConfig& odds, Image& image) {
  Evaluator(odds, image).Run();
}

}  // namespace engine
