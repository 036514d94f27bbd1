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
constexpr int kCodeBits = 64;  // codes a column's bit set holds
constexpr u64 kWildBits = u64{7} << config::kFirstWild;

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

// Pays from the configuration's maps.
struct MapPays {
  const config::OddConfig& odds;
  int64_t operator()(int symbol, int count) const {
    return Odds(odds, symbol, count);
  }
  double base() const { return odds.BaseBet; }
};

// Pays from the flat table.
struct FlatPays {
  const PayTable& table;
  int64_t operator()(int symbol, int count) const {
    if (symbol >= 0 && symbol < PayTable::kCodes && count >= 0 &&
        count <= kColumns) {
      return table.pay[static_cast<size_t>(symbol)][static_cast<size_t>(count)];
    }
    return Odds(*table.odds, symbol, count);
  }
  double base() const { return table.baseBet; }
};

template <class Pays>
class Evaluator {
 public:
  Evaluator(const Pays& pays, Image& image)
      : pays_(pays), image_(image), grid_(image.grid) {
    for (int w = 0; w < config::kWildCodes; ++w) {
      wild_[w] = static_cast<u64>(grid_.wildMul[static_cast<size_t>(w)]);
    }
  }

  void Run() {
    image_.winCount = 0;
    double total = 0;
    // Fast path (ways_test "no columns", "one column"): nothing to walk.
    if (grid_.columns < 3) return Finish(total);
    // Fast path (ways_test "gaps", "six columns", "start cells").
    // The symbols of the first column that go on over the next two: most
    // grids have none, and pay nothing without a walk over their cells.
    for (; codes_ready_ < 3; ++codes_ready_) {
      codes_[static_cast<size_t>(codes_ready_)] = ColumnCodes(codes_ready_);
    }
    u64 open = codes_[0] & ~(u64{1} << config::kScatterCard);
    for (int x = 1; x < 3; ++x) {
      if ((codes_[static_cast<size_t>(x)] & kWildBits) == 0) {
        open &= codes_[static_cast<size_t>(x)];
      }
    }
    for (int y = 0; open != 0 && y < grid_.rows[0]; ++y) {
      const int c = Cell(0, y);
      if (c >= kCodeBits || (open >> c & 1) == 0) continue;
      open &= ~(u64{1} << c);  // each symbol once, where it first shows
      const int k = WayColumns(c);
      if (k < 3) continue;
      // Fast path (ways_test "start cells"): every start has the same ways.
      int starts = 0;
      for (int i = 0; i < grid_.rows[0]; ++i) starts += Cell(0, i) == c;
      const int64_t pay = pays_(c, k);
      // Fast path (ways_test "no wild", "six columns"): no product states.
      if (WildFree(k)) {
        // One product, 1 (a wild in the first column goes on only through
        // wilds): the ways are the product of the symbol's cells.
        u64 ways = static_cast<u64>(starts);
        for (int x = 1; x < k; ++x) ways *= CountOf(x, c);
        total += Add(c, k, pay, 1, ways);
        continue;
      }
      Build(c, k);
      visited_ = {};
      order_size_ = 0;
      Order(0, 0, k);
      for (int i = 0; i < order_size_; ++i) {
        const int s = order_[static_cast<size_t>(i)];
        total += Add(c, k, pay, s_.product[k - 1][s],
                     static_cast<u64>(starts) * s_.count[k - 1][s]);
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

  // Appends the win of `ways` ways of `c` over `k` columns at multiplier
  // `mul`; returns what it pays.
  double Add(int c, int k, int64_t pay, u64 mul, u64 ways) {
    const double base = pays_.base();
    Win& w = image_.wins[image_.winCount++];
    w.symbol = static_cast<uint8_t>(c);
    w.columns = static_cast<uint8_t>(k);
    w.mul = static_cast<int64_t>(mul);
    w.ways = static_cast<int64_t>(ways);
    // Integers first (pay x ways, then x multiplier), one division last.
    const auto win =
        static_cast<int64_t>(static_cast<u64>(pay) * static_cast<u64>(w.ways));
    w.pay = static_cast<double>(win) / base;
    return static_cast<double>(static_cast<int64_t>(static_cast<u64>(win) *
                                                    static_cast<u64>(w.mul))) /
           base;
  }

  // No wild in columns 1 to k - 1.
  bool WildFree(int k) {
    for (int x = 1; x < k; ++x) {
      if ((Codes(x) & kWildBits) != 0) return false;
    }
    return true;
  }

  // The cells of column x that show `c`.
  u64 CountOf(int x, int c) const {
    const auto& column = grid_.cells[static_cast<size_t>(x)];
    const int rows = grid_.rows[static_cast<size_t>(x)];
    u64 n = 0;
    for (int y = 0; y < kMaxRows; ++y) {
      n += static_cast<u64>(y < rows && column[static_cast<size_t>(y)] == c);
    }
    return n;
  }

  void Finish(double total) {
    image_.win = total;
    image_.totalWin = total;
    image_.evaluated = true;
  }

  // Fast path (ways_test "gaps"): ways end at a column without c or a wild.
  int WayColumns(int c) {
    const u64 bits = (u64{1} << c) | kWildBits;
    int k = 1;
    while (k < grid_.columns && (Codes(k) & bits) != 0) ++k;
    return k;
  }

  // The codes column x shows, as bits (codes from 64 on are never paid
  // here), over all kMaxRows cells without a branch on the row count.
  u64 ColumnCodes(int x) const {
    const auto& column = grid_.cells[static_cast<size_t>(x)];
    const int rows = grid_.rows[static_cast<size_t>(x)];
    u64 codes = 0;
    for (int y = 0; y < kMaxRows; ++y) {
      const unsigned c = column[static_cast<size_t>(y)];
      codes |= (static_cast<u64>(y < rows && c < kCodeBits)) << (c & 63);
    }
    return codes;
  }

  // The codes column x shows; computed on first use, since most symbols
  // stop after a column or two.
  u64 Codes(int x) {
    for (; codes_ready_ <= x; ++codes_ready_) {
      codes_[static_cast<size_t>(codes_ready_)] = ColumnCodes(codes_ready_);
    }
    return codes_[static_cast<size_t>(x)];
  }

  // The states of symbol `c` over `k` columns. Out of line: inlined into
  // the evaluation, it made the worst case some 1.6 times slower.
  __attribute__((noinline)) void Build(int c, int k) {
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

  const Pays& pays_;
  Image& image_;
  const Grid& grid_;
  std::array<u64, config::kWildCodes> wild_{};
  std::array<u64, kColumns> codes_{};
  int codes_ready_ = 0;  // columns whose codes_ are filled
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

PayTable PayTableOf(const config::OddConfig& odds) {
  PayTable t;
  t.odds = &odds;
  t.baseBet = odds.BaseBet;
  for (int c = 0; c < PayTable::kCodes; ++c) {
    for (int k = 0; k <= kColumns; ++k) {
      t.pay[static_cast<size_t>(c)][static_cast<size_t>(k)] = Odds(odds, c, k);
    }
  }
  return t;
}

void EvaluateWays(const config::OddConfig& odds, Image& image) {
  const MapPays pays{odds};
  Evaluator<MapPays>(pays, image).Run();
}

void EvaluateWays(const PayTable& pays, Image& image) {
  const FlatPays flat{pays};
  Evaluator<FlatPays>(flat, image).Run();
}

}  // namespace engine
