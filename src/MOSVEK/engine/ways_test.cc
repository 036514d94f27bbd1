// EvaluateWays and ListWayCells against the reference that lists every way
// one by one (ways_reference.h): the same wins, in the same order, with the
// same pays, cells and total, on a table of grids and on seeded random ones.
// Both pay lookups are held to it: the flat table and the maths' map.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "src/MOSVEK/config/game_codes.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/types.h"
#include "src/MOSVEK/engine/ways.h"
#include "src/MOSVEK/engine/ways_cells.h"
#include "src/MOSVEK/engine/ways_reference.h"

namespace engine {
namespace {

using Columns = std::vector<std::vector<int>>;

Grid MakeGrid(const Columns& columns, std::array<int64_t, 3> wildMul) {
  Grid g;
  g.columns = static_cast<uint8_t>(columns.size());
  for (size_t x = 0; x < columns.size(); ++x) {
    g.rows[x] = static_cast<uint8_t>(columns[x].size());
    for (size_t y = 0; y < columns[x].size(); ++y) {
      g.cells[x][y] = static_cast<uint8_t>(columns[x][y]);
    }
  }
  g.wildMul = wildMul;
  return g;
}

// "symbol*mul xways /columns $pay (x,y)...", exact to the last bit.
std::string Describe(const Win& w, std::span<const Cell> cells) {
  char head[96];
  std::snprintf(head, sizeof head, "%d*%lld x%lld /%d $%.17g ", int{w.symbol},
                static_cast<long long>(w.mul), static_cast<long long>(w.ways),
                int{w.columns}, w.pay);
  std::string s = head;
  for (const Cell& c : cells) {
    s += "(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
  }
  return s;
}

std::string DescribeCells(std::span<const Cell> cells) {
  return Describe(Win{}, cells).substr(Describe(Win{}, {}).size());
}

std::string Total(double win, double total) {
  char s[64];
  std::snprintf(s, sizeof s, "win %.17g total %.17g", win, total);
  return s;
}

std::vector<std::string> WinLines(const Image& image, const WayCells& cells) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < image.winCount; ++i) {
    lines.push_back(Describe(image.wins[i], cells.Of(i)));
  }
  return lines;
}

std::string Describe(const Image& image, const WayCells& cells) {
  std::string s;
  for (const std::string& line : WinLines(image, cells)) s += line + "\n";
  return s + "shown " + DescribeCells(cells.shown) + "\n" +
         Total(image.win, image.totalWin);
}

std::string Describe(const reference::Listing& want) {
  std::string s;
  for (const reference::Group& g : want.wins) {
    s += Describe(g.win, g.cells) + "\n";
  }
  return s + "shown " + DescribeCells(want.shown) + "\n" +
         Total(want.win, want.win);
}

std::string DumpGrid(const Grid& g) {
  std::string s = "wild multipliers " + std::to_string(g.wildMul[0]) + "," +
                  std::to_string(g.wildMul[1]) + "," +
                  std::to_string(g.wildMul[2]) + " grid";
  for (size_t x = 0; x < g.columns; ++x) {
    s += " |";
    for (size_t y = 0; y < g.rows[x]; ++y) {
      s += " " + std::to_string(g.cells[x][y]);
    }
  }
  return s;
}

// Evaluates and lists `grid` into `image` and `cells` (which may hold an
// earlier grid's results), with the pays from the flat table the core
// plays with and from the maths' map, and compares both with the reference.
::testing::AssertionResult MatchesReference(const config::OddConfig& odds,
                                            const Grid& grid, Image& image,
                                            WayCells& cells) {
  image.grid = grid;
  EvaluateWays(PayTableOf(odds), image);
  ListWayCells(image, cells);
  const std::string got = Describe(image, cells);
  const bool evaluated = image.evaluated;
  EvaluateWays(odds, image);
  ListWayCells(image, cells);
  const std::string byMap = Describe(image, cells);
  const std::string want =
      Describe(reference::MergeWays(odds, grid, reference::ListWays(grid)));
  if (got == want && byMap == want && evaluated && image.evaluated) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << DumpGrid(grid) << "\ngot:\n"
                                       << got << "\nwith the pays' map:\n"
                                       << byMap << "\nwant:\n"
                                       << want;
}

config::OddConfig TableOdds() {
  config::OddConfig odds;
  odds.BaseBet = 20;
  odds.Odds = {
      {3, {{3, 5}, {4, 10}, {6, 40}}}, {4, {{3, 10}, {5, 8}}}, {15, {{3, 10}}}};
  return odds;
}

// Each fast path of ways.cc and ways_cells.cc is named after the case that
// covers it. `want` spells out the wins where the reference alone would not
// show the intended order.
TEST(EngineWays, TableOfGridsMatchesTheReference) {
  const std::vector<int> wilds = {13, 14, 15, 13, 14, 15, 13};
  auto first = [&](size_t n) {
    return std::vector<int>(wilds.begin(),
                            wilds.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const std::vector<int> seven(7, 13);
  struct Case {
    const char* name;
    Columns columns;
    std::array<int64_t, 3> wildMul;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"start cells",
       {{3, 3, 12}, {14, 6}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 9}},
       {2, 3, 5},
       {{"3*3 x4 /3 $1 (0,0)(1,0)(2,0)(2,2)(0,1)"}}},
      {"two multipliers",
       {{3, 3, 12}, {14, 3}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 9}},
       {2, 3, 5},
       {{"3*3 x4 /3 $1 (0,0)(1,0)(2,0)(2,2)(0,1)",
         "3*1 x4 /3 $1 (0,0)(1,1)(2,0)(2,2)(0,1)"}}},
      {"gaps",
       {{3, 4}, {3, 4}, {12, 5}, {3, 4}, {3, 4}, {3, 4}},
       {2, 3, 5},
       {{}}},
      {"equal multipliers in a column",
       {{4}, {13, 4, 13}, {13}, {1}, {1}, {1}},
       {2, 3, 5},
       {{"4*4 x2 /3 $1 (0,0)(1,0)(2,0)(1,2)",
         "4*2 x1 /3 $0.5 (0,0)(1,1)(2,0)"}}},
      {"products that meet",
       {{4}, {13, 14}, {14, 13}, {4}, {1}, {1}},
       {2, 3, 5},
       {{"4*6 x2 /4 $0 (0,0)(1,0)(2,0)(3,0)(1,1)(2,1)",
         "4*4 x1 /4 $0 (0,0)(1,0)(2,1)(3,0)",
         "4*9 x1 /4 $0 (0,0)(1,1)(2,0)(3,0)"}}},
      {"wild start, multiplier 0",
       {{15, 4}, {14, 4}, {13, 4}, {2}, {2}, {2}},
       {0, 3, 5},
       {{"15*0 x1 /3 $0.5 (0,0)(1,0)(2,0)", "4*0 x2 /3 $1 (0,1)(1,0)(2,0)(1,1)",
         "4*3 x1 /3 $0.5 (0,1)(1,0)(2,1)", "4*1 x1 /3 $0.5 (0,1)(1,1)(2,1)"}}},
      {"no wild",
       {{4, 2, 4}, {4, 4}, {4}, {1}, {1}, {1}},
       {2, 3, 5},
       {{"4*1 x4 /3 $2 (0,0)(1,0)(2,0)(1,1)(0,2)"}}},
      {"six columns",
       {{3}, {3}, {3}, {3}, {3}, {3, 1}},
       {2, 3, 5},
       {{"3*1 x1 /6 $2 (0,0)(1,0)(2,0)(3,0)(4,0)(5,0)"}}},
      {"no columns", {}, {2, 3, 5}, {{}}},
      {"one column", {{3, 3}}, {2, 3, 5}, {{}}},
      {"empty column", {{3}, {3}, {}, {3}}, {2, 3, 5}, {{}}},
      {"seven rows of every product",
       {{3, 14, 3, 4, 15, 12, 4},
        wilds,
        wilds,
        first(4),
        first(3),
        {14, 15, 13}},
       {2, 3, 5},
       std::nullopt},
      {"seven rows all wild",
       {seven, seven, seven, seven, seven, seven},
       {2, 3, 5},
       std::nullopt},
      {"symbols through the same wilds",
       {{1, 13, 2, 14, 15, 1, 13}, first(5), first(5), first(5), {14, 13}},
       {2, 2, 4},
       std::nullopt},
  };
  const config::OddConfig odds = TableOdds();
  Image image;
  WayCells cells;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid grid = MakeGrid(c.columns, c.wildMul);
    EXPECT_TRUE(MatchesReference(odds, grid, image, cells));
    if (c.want) {
      EXPECT_EQ(WinLines(image, cells), *c.want);
    }
  }
}

// A win the grid does not give lists no cells; the others list theirs.
TEST(EngineWays, WinsTheGridDoesNotGiveListNoCells) {
  Image image;
  image.grid = MakeGrid(
      {{3, 3, 12}, {14, 3}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 9}}, {2, 3, 5});
  EvaluateWays(TableOdds(), image);
  ASSERT_EQ(image.winCount, 2);
  image.wins[0].mul = 7;             // no way of symbol 3 has it
  image.wins[2] = {9, 3, 1, 1, 0};   // 9 is not in column 0
  image.wins[3] = {12, 3, 1, 1, 0};  // a scatter starts no ways
  image.winCount = 4;
  WayCells cells;
  ListWayCells(image, cells);
  ASSERT_EQ(cells.ends.size(), 4u);
  EXPECT_EQ(DescribeCells(cells.Of(0)), "");
  EXPECT_EQ(DescribeCells(cells.Of(1)), "(0,0)(1,1)(2,0)(2,2)(0,1)");
  EXPECT_EQ(DescribeCells(cells.Of(2)), "");
  EXPECT_EQ(DescribeCells(cells.Of(3)), "");
  EXPECT_EQ(DescribeCells(cells.shown), "(0,0)(1,1)(2,0)(2,2)(0,1)");
}

// The ways the reference would list for `g`.
int64_t WayCount(const Grid& g) {
  int64_t total = 0;
  for (size_t y = 0; g.columns > 0 && y < g.rows[0]; ++y) {
    const int c = g.cells[0][y];
    if (config::IsScatter(c)) continue;
    int64_t ways = 1;
    size_t x = 1;
    for (; x < g.columns; ++x) {
      int64_t n = 0;
      for (size_t i = 0; i < g.rows[x]; ++i) {
        n += g.cells[x][i] == c || config::IsWild(g.cells[x][i]);
      }
      if (n == 0) break;
      ways *= n;
    }
    if (x >= 3) total += ways;
  }
  return total;
}

// Seeded grids of one to seven rows, rich in wilds whose multipliers are
// drawn apart (equal ones, 1 and 0 included, so that products collide),
// evaluated into one image and listing reused from grid to grid.
TEST(EngineWays, SeededRandomGridsMatchTheReference) {
  std::mt19937_64 gen(20261218);
  auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
  const int symbols[] = {1, 2, 3, 3, 4, 4, 5, 12, 13, 13, 14, 14, 15, 15};
  const int64_t multipliers[] = {0, 1, 2, 2, 3, 5, 7, 10};
  Image image;
  WayCells cells;
  int64_t wins = 0;
  int64_t tallWins = 0;
  for (int round = 0; round < 3000; ++round) {
    config::OddConfig odds;
    odds.BaseBet = round % 2 != 0 ? 20 : 7.5;
    for (int s : {1, 2, 3, 4, 5, 13, 14, 15}) {
      for (int n = 3; n <= 6; ++n) {
        if (pick(3) != 0) odds.Odds[s][n] = static_cast<int64_t>(1 + pick(50));
      }
    }
    Grid g;
    g.columns = static_cast<uint8_t>(round % 5 == 0 ? 3 + pick(4) : 6);
    for (auto& m : g.wildMul) m = multipliers[pick(std::size(multipliers))];
    // Lean on symbols 3 and 4 and on wilds, so long ways are common; redraw
    // the grid whose ways would make the listing reference slow.
    const size_t alphabet = round % 3 == 0 ? 14 : 7 + pick(8);
    do {
      for (size_t x = 0; x < g.columns; ++x) {
        g.rows[x] = static_cast<uint8_t>(1 + pick(kMaxRows));
        for (size_t y = 0; y < g.rows[x]; ++y) {
          g.cells[x][y] = static_cast<uint8_t>(symbols[pick(alphabet)]);
        }
      }
    } while (WayCount(g) > 3000);
    ASSERT_TRUE(MatchesReference(odds, g, image, cells)) << "round " << round;
    wins += image.winCount;
    for (size_t x = 0; x < g.columns; ++x) {
      if (image.winCount > 0 && g.rows[x] == kMaxRows) ++tallWins;
    }
  }
  // The sweep met wins, and wins on grids with seven-row columns.
  EXPECT_GT(wins, 3000);
  EXPECT_GT(tallWins, 300);
}

}  // namespace
}  // namespace engine
