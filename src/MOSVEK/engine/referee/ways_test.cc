/*
 * Checks the ways evaluation against wins worked out by hand and against a slow reference that
 * lists the ways one at a time. A grid becomes cards through ToCards. The fast side then runs
 * getWinCards and getWinCombo, the reference runs searchNext, RefWinCombo and RefWinCards, and
 * SameAsReference demands that both sides agree on the image and on the combination list.
 * Multipliers and pay values sit in the globals config::GameConfigs and config::OddConfigs, which
 * the reference reads directly, so a test sets them before it evaluates and they go back to
 * defaults afterwards. The threaded test leaves those globals alone while its threads run.
 */
#include "src/MOSVEK/engine/referee/ways.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace helper {
namespace {

using json::CardPos;
using Grid = std::vector<std::vector<int64_t>>;

// Starts from Empty(), so a grid without columns still gives a present, empty list and not a null
// one.
json::Cards ToCards(const Grid& grid) {
  json::Cards cards = json::Cards::Empty();
  for (const auto& column : grid) cards.push_back(json::List<int64_t>(column));
  return cards;
}

// ---------------------------------------------------------------------------
// Reference: lists every way one by one, depth first, exactly as the rules
// define them, and merges them in the order met. Slow (it enumerates ways) but
// obviously faithful; the fast evaluation must give the same image.

using Way = std::vector<CardPos>;

// The first position of `c` in the list decides and ends the search, even when WildMul is too
// short to reach it. With Wild {14, 15, 15} and WildMul {4, 6, 9}, code 15 gives 6, not 9.
int64_t RefWildMul(int64_t c, const config::ReelInfo& reels) {
  for (size_t i = 0; i < reels.Wild.size(); ++i) {
    if (reels.Wild[i] == c) {
      const auto& muls = config::GameConfigs.WildMul;
      return i < muls.size() ? muls[i] : 1;
    }
  }
  return 1;
}

// The count must match exactly; there is no fallback to a shorter run. With symbol 3 paying on 3,
// 4 and 6 columns, a count of 5 gives 0.
int64_t RefOdds(int64_t card, int64_t count) {
  auto s = config::OddConfigs.Odds.find(card);
  if (s == config::OddConfigs.Odds.end()) return 0;
  auto p = s->second.find(count);
  return p == s->second.end() ? 0 : p->second;
}

// Extends the path `cardPos`, which already holds one cell for each column before `x`, by each
// matching cell of column `x` in turn, top to bottom. The path is one shared buffer: each call
// leaves it as it found it, and finished ways are copied out of it. Because the recursion goes
// deep before it moves down a row, the last column varies fastest in the result.
std::vector<Way> searchNext(const json::Cards& cards, size_t x,
                            int64_t cardValue, Way& cardPos) {
  std::vector<Way> result;
  bool extended = false;
  if (x < cards.size()) {
    for (size_t y = 0; y < cards[x].size(); ++y) {
      const int64_t code = cards[x][y];
      if (code != cardValue && !isWild(code)) continue;
      cardPos.push_back({static_cast<int64_t>(x), static_cast<int64_t>(y)});
      for (Way& way : searchNext(cards, x + 1, cardValue, cardPos)) {
        result.push_back(std::move(way));
      }
      // Takes the cell back off before the next row is tried; otherwise the path would hold two
      // cells of the same column.
      cardPos.pop_back();
      extended = true;
    }
  }
  // A way is recorded only where it can go no further, at a column without a match or past the
  // last one. Without the `extended` test, a run over four columns would also be listed as a run
  // over three. Runs of one or two columns are dropped here.
  if (!extended && cardPos.size() >= 3) result.push_back(cardPos);
  return result;
}

// concatCombo with symbols in the order column 0 shows them and multipliers
// in the order their first way is met.
json::List<json::WinCombo> RefWinCombo(const config::ReelInfo& reels,
                                       const json::Cards& cards) {
  // sameCardCombo: per symbol, its ways with their multipliers.
  std::vector<std::pair<int64_t, std::vector<std::pair<int64_t, Way>>>>
      same_card;
  // The emptiness test comes first because `cards[0]` does not exist for a grid without columns.
  for (size_t y = 0; !cards.empty() && y < cards[0].size(); ++y) {
    const int64_t c = cards[0][y];
    if (isScatter(c)) continue;
    Way start{{0, static_cast<int64_t>(y)}};
    std::vector<Way> ways = searchNext(cards, 1, c, start);
    if (ways.empty()) continue;
    // A linear search over a vector keeps the symbols in the order column 0 first shows them; a
    // map would sort them by code. A second start cell of the same symbol appends its ways to the
    // existing entry.
    auto it = std::find_if(same_card.begin(), same_card.end(),
                           [c](const auto& e) { return e.first == c; });
    if (it == same_card.end()) {
      same_card.push_back({c, {}});
      // push_back may move the vector's storage, so the iterator has to be taken again.
      it = same_card.end() - 1;
    }
    for (Way& way : ways) {
      int64_t mul = 1;
      for (const CardPos& p : way) {
        const int64_t code = cards[p.X][p.Y];
        // The start cell counts too. Column 0 showing 15, followed by 14 and 13, gives 5 x 3 x 2 =
        // 30 with the fixture's multipliers.
        if (isWild(code)) mul *= RefWildMul(code, reels);
      }
      it->second.emplace_back(mul, std::move(way));
    }
  }
  auto out = json::List<json::WinCombo>::Empty();
  for (const auto& [c, ways] : same_card) {
    // Cell keys x * 100 + y collected per multiplier.
    std::map<int64_t, std::vector<bool>> keys;
    // Groups of earlier symbols lie before `first`, so the search by multiplier below cannot merge
    // ways of two different symbols.
    const size_t first = out.size();
    for (const auto& [mul, way] : ways) {
      // The group is looked up afresh for each way, since emplace_back on `out` may move the
      // entries and leave an older pointer dangling.
      json::WinCombo* merged = nullptr;
      for (size_t g = first; g < out.size(); ++g) {
        if (out[g].Mul == mul) merged = &out[g];
      }
      if (merged == nullptr) {
        merged = &out.emplace_back();
        merged->Card = c;
        merged->Mul = mul;
        merged->WinPos = json::List<CardPos>::Empty();
        // The first way's length holds for the whole group: whether a column has a match depends
        // on the symbol and not on the path taken, so the ways of one symbol all end at the same
        // column.
        merged->Count = static_cast<int64_t>(way.size());
        // One flag per cell key, 100 for each column, which requires columns of fewer than 100
        // rows. A taller column would share keys with its neighbour or run past the end.
        keys[mul].assign(100 * cards.size(), false);
      }
      merged->Ways += 1;
      std::vector<bool>& seen = keys[mul];
      for (const CardPos& p : way) {
        // A cell is added when the walk first meets it, which gives WinPos its order. Later ways
        // through the same cell raise only `Ways`.
        if (!seen[p.X * 100 + p.Y]) {
          seen[p.X * 100 + p.Y] = true;
          merged->WinPos.push_back(p);
        }
      }
    }
  }
  return out;
}

// getWinCards from the merged combinations `wc` of the image's grid.
json::ImagesItem RefWinCards(const json::List<json::WinCombo>& wc,
                             json::ImagesItem l) {
  // Spans all the combinations, so a wild that serves two symbols enters WinCards once, at the
  // place where the first of them lists it.
  std::set<int64_t> all_pos;
  auto win_cards = json::List<json::List<int64_t>>::Empty();
  auto win_combo = json::List<json::WinCombo>::Empty();
  double win_gold = 0;
  for (const json::WinCombo& mv : wc) {
    for (const CardPos& p : mv.WinPos) {
      if (all_pos.insert(p.X * 100 + p.Y).second) {
        win_cards.push_back(json::List<int64_t>{p.X, p.Y});
      }
    }
    // The multiplier is left out here: the entry's own WinGold excludes it, while the image's sum
    // includes it. Symbol 3 on three columns with 4 ways and multiplier 3 gives 5 x 4 = 20, so at
    // a bet of 20 the entry shows 1.0 and the image gains 3.0.
    const int64_t win = RefOdds(mv.Card, mv.Count) * mv.Ways;
    // `Count` is not copied from `mv`, so the entry keeps its default, as the image's combinations
    // carry 0 there.
    json::WinCombo entry;
    entry.Card = mv.Card;
    entry.WinPos = mv.WinPos;
    entry.WinGold = static_cast<double>(win) / config::OddConfigs.BaseBet;
    entry.Mul = mv.Mul;
    entry.Ways = mv.Ways;
    win_combo.push_back(entry);
    // Multiplies as integers and divides once per entry, adding in list order. With a bet such as
    // 7.5 the quotients are rounded, so the sum can depend on the order of these steps.
    win_gold += static_cast<double>(win * mv.Mul) / config::OddConfigs.BaseBet;
  }
  l.WinCards = win_cards;
  l.WinCombo = win_combo;
  l.WinGold = win_gold;
  l.Mul = 1;
  l.TotalWinGold = win_gold;
  return l;
}

// ---------------------------------------------------------------------------
// Readable dumps, so that a mismatch shows where the images differ.

std::string Dump(const json::List<CardPos>& pos) {
  // Null and empty lists are told apart, since a mismatch may lie in nothing but that mark.
  if (pos.is_null()) return "null";
  std::ostringstream s;
  for (const CardPos& p : pos) s << "(" << p.X << "," << p.Y << ")";
  return s.str();
}

std::string Dump(const json::WinCombo& c) {
  std::ostringstream s;
  s << "card=" << c.Card << " mul=" << c.Mul << " ways=" << c.Ways
    << " count=" << c.Count << " winGold=" << c.WinGold
    << " winPos=" << Dump(c.WinPos);
  return s.str();
}

std::string Dump(const json::List<json::WinCombo>& combos) {
  if (combos.is_null()) return "null";
  std::string out;
  for (const auto& c : combos) out += "{" + Dump(c) + "}\n";
  return out;
}

std::string Dump(const json::ImagesItem& l) {
  std::ostringstream s;
  s << "winGold=" << l.WinGold << " total=" << l.TotalWinGold
    << " mul=" << l.Mul << "\nwinCards=";
  if (l.WinCards.is_null()) s << "null";
  for (const auto& cell : l.WinCards)
    s << "[" << cell[0] << "," << cell[1] << "]";
  s << "\n" << Dump(l.WinCombo);
  return s.str();
}

// Writes the grid column by column, each opened by a bar: {{3, 1}, {3}} prints as "| 3 1| 3".
std::string DumpGrid(const json::Cards& cards) {
  std::ostringstream s;
  for (const auto& column : cards) {
    s << "|";
    for (int64_t c : column) s << " " << c;
  }
  return s.str();
}

// The evaluation of `cards` equals the reference's, whole image and
// combinations included (presence marks and order too). With `reused`, the
// grid is also evaluated into that image, which still holds an earlier
// grid's results: nothing of them may show through.
::testing::AssertionResult SameAsReference(const config::ReelInfo& reels,
                                           const json::Cards& cards,
                                           json::ImagesItem* reused = nullptr) {
  const json::List<json::WinCombo> want_combos = RefWinCombo(reels, cards);
  json::ImagesItem image;
  image.Cards = cards;
  // RefWinCards takes the image by value, so `image` still holds just its grid when getWinCards
  // fills it in place.
  const json::ImagesItem want = RefWinCards(want_combos, image);
  getWinCards(config::LoadedMaths(), reels, image);
  if (!(image == want)) {
    return ::testing::AssertionFailure() << DumpGrid(cards) << "\ngot:\n"
                                         << Dump(image) << "\nwant:\n"
                                         << Dump(want);
  }
  if (reused != nullptr) {
    // Only the grid is replaced; the win fields keep the earlier results on purpose, so that a
    // field getWinCards failed to overwrite would show up as a difference.
    reused->Cards = cards;
    getWinCards(config::LoadedMaths(), reels, *reused);
    if (!(*reused == want)) {
      return ::testing::AssertionFailure()
             << DumpGrid(cards) << "\nreused image got:\n"
             << Dump(*reused) << "\nwant:\n"
             << Dump(want);
    }
  }
  // The list is compared on its own as well, because the image's entries carry `Count` 0. A wrong
  // count for a symbol without pay values would leave the image unchanged.
  const json::List<json::WinCombo> combos =
      getWinCombo(config::LoadedMaths(), reels, cards);
  if (!(combos == want_combos)) {
    return ::testing::AssertionFailure() << DumpGrid(cards) << "\ngot:\n"
                                         << Dump(combos) << "want:\n"
                                         << Dump(want_combos);
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------

class WaysTest : public ::testing::Test {
 protected:
  // With this wild list, 13 multiplies by 2, 14 by 3 and 15 by 5. The pay table has gaps on
  // purpose: symbol 3 pays nothing on 5 columns, symbol 4 nothing on 4, and wilds 13 and 14 have
  // no entry at all.
  void SetUp() override {
    config::GameConfigs.WildMul = {2, 3, 5};
    config::OddConfigs.BaseBet = 20;
    config::OddConfigs.Odds = {
        {3, {{3, 5}, {4, 10}, {6, 40}}},
        {4, {{3, 2}, {5, 8}}},
        {15, {{3, 7}}},
    };
    reels_.Wild = {13, 14, 15};
  }
  // The configuration is global and outlives the fixture, so without this reset one test's values
  // would leak into the next.
  void TearDown() override {
    config::GameConfigs = config::GameConfig{};
    config::OddConfigs = config::OddConfig{};
  }

  // Reads `reels_` and the global configuration at the time of the call, so a test may change
  // either between two evaluations.
  json::ImagesItem Evaluate(const Grid& grid) {
    json::ImagesItem image;
    image.Cards = ToCards(grid);
    getWinCards(config::LoadedMaths(), reels_, image);
    return image;
  }

  config::ReelInfo reels_;
};

std::vector<CardPos> Cells(std::initializer_list<std::pair<int, int>> cells) {
  std::vector<CardPos> out;
  for (auto [x, y] : cells) out.push_back({x, y});
  return out;
}

std::vector<CardPos> AsVector(const json::List<CardPos>& pos) {
  return std::vector<CardPos>(pos.begin(), pos.end());
}

std::vector<std::vector<int64_t>> AsVector(
    const json::List<json::List<int64_t>>& cells) {
  std::vector<std::vector<int64_t>> out;
  for (const auto& c : cells) out.emplace_back(c.begin(), c.end());
  return out;
}

TEST_F(WaysTest, OneWildOnColumnOneGivesOneGroup) {
  const Grid grid = {{3, 3, 12}, {14, 6}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 9}};
  const json::ImagesItem image = Evaluate(grid);
  ASSERT_EQ(image.WinCombo.size(), 1u) << Dump(image);
  const json::WinCombo& c = image.WinCombo[0];
  EXPECT_EQ(c.Card, 3);
  EXPECT_EQ(c.Mul, 3);
  EXPECT_EQ(c.Ways, 4);
  EXPECT_EQ(c.Count, 0);
  EXPECT_EQ(c.WinGold, 1.0);
  EXPECT_EQ(AsVector(c.WinPos),
            Cells({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}}));
  EXPECT_EQ(image.WinGold, 3.0);
  EXPECT_EQ(image.TotalWinGold, 3.0);
  EXPECT_EQ(image.Mul, 1);
  EXPECT_EQ(AsVector(image.WinCards),
            (std::vector<std::vector<int64_t>>{
                {0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}}));
  ASSERT_TRUE(SameAsReference(reels_, ToCards(grid)));
}

// Column 1 offers wild 14 and a plain 3, so the eight ways split by multiplier into four of 3 and
// four of 1. The wild sits higher, so its group comes first. The image wins 1.0 x 3 + 1.0 x 1 =
// 4.0, and the second group adds only cell (1, 1) to WinCards.
TEST_F(WaysTest, WildBesideSymbolSplitsIntoTwoGroups) {
  const Grid grid = {{3, 3, 12}, {14, 3}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 9}};
  const json::ImagesItem image = Evaluate(grid);
  ASSERT_EQ(image.WinCombo.size(), 2u) << Dump(image);
  const json::WinCombo& m3 = image.WinCombo[0];
  const json::WinCombo& m1 = image.WinCombo[1];
  EXPECT_EQ(m3.Mul, 3);
  EXPECT_EQ(m3.Ways, 4);
  EXPECT_EQ(AsVector(m3.WinPos),
            Cells({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}}));
  EXPECT_EQ(m1.Mul, 1);
  EXPECT_EQ(m1.Ways, 4);
  EXPECT_EQ(AsVector(m1.WinPos),
            Cells({{0, 0}, {1, 1}, {2, 0}, {2, 2}, {0, 1}}));
  EXPECT_EQ(m3.WinGold, 1.0);
  EXPECT_EQ(m1.WinGold, 1.0);
  EXPECT_EQ(image.WinGold, 4.0);
  EXPECT_EQ(image.TotalWinGold, 4.0);
  EXPECT_EQ(AsVector(image.WinCards),
            (std::vector<std::vector<int64_t>>{
                {0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}, {1, 1}}));
  ASSERT_TRUE(SameAsReference(reels_, ToCards(grid)));
}

// Each case: a grid, the groups expected as "card/mul/ways/count", and the
// image's win. Every case is also compared in full with the reference.
TEST_F(WaysTest, EdgeCases) {
  // Group order is part of the expectation. In the case where a wild starts its own code, symbol 4
  // can pass 14 or 4 in column 1 and 13 or 4 in column 2, so the walk meets the multipliers 3 x 2
  // = 6, 3, 2 and 1 in that order.
  struct Case {
    const char* name;
    Grid grid;
    std::vector<std::string> groups;
    double win;
  } cases[] = {
      {"symbol only on the first two columns",
       {{3, 1}, {3, 2}, {4, 5}, {3, 3}, {3, 3}, {3, 3}},
       {},
       0},
      {"symbol on all six columns counts six",
       {{3}, {3}, {3}, {3}, {3}, {3, 1}},
       {"3/1/1/6"},
       40.0 / 20},
      {"scatter never starts nor continues",
       {{12, 12}, {12, 4}, {12, 4}, {12, 4}, {1}, {1}},
       {},
       0},
      {"scatter column stops the ways",
       {{4}, {4}, {12, 12}, {4}, {4}, {4}},
       {},
       0},
      {"two wilds on one way multiply",
       {{4}, {13}, {14}, {1}, {1}, {1}},
       {"4/6/1/3"},
       2.0 * 6 / 20},
      {"wild in column 0 starts its own code",
       {{15, 4}, {14, 4}, {13, 4}, {2}, {2}, {2}},
       {"15/30/1/3", "4/6/1/3", "4/3/1/3", "4/2/1/3", "4/1/1/3"},
       (7.0 * 30 + 2.0 * (6 + 3 + 2 + 1)) / 20},
      {"wild code without pay values is listed with no pay",
       {{14}, {13}, {15}, {1}, {1}, {1}},
       {"14/30/1/3"},
       0},
      {"multipliers 1, 3, 3 form two groups",
       {{3}, {3, 14, 14}, {3}, {1}, {1}, {1}},
       {"3/1/1/3", "3/3/2/3"},
       (5.0 + 5 * 2 * 3) / 20},
      {"count below the smallest pay entry still listed",
       {{4}, {4}, {4}, {4}, {1}, {1}},
       {"4/1/1/4"},
       0},
      {"two start cells of one symbol add up",
       {{4, 2, 4}, {4, 4}, {4}, {1}, {1}, {1}},
       {"4/1/4/3"},
       2.0 * 4 / 20},
      {"codes outside the symbol set match only themselves",
       {{70, 3, -2}, {70, 77, -2}, {13, 3, -2}, {1}, {1}, {1}},
       {"70/2/1/3", "-2/2/1/3", "-2/1/1/3"},
       0},
      {"no columns", {}, {}, 0},
      {"a single column", {{3, 3}}, {}, 0},
      {"empty columns", {{}, {3}, {3}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Cards cards = ToCards(c.grid);
    std::vector<std::string> groups;
    for (const json::WinCombo& g :
         getWinCombo(config::LoadedMaths(), reels_, cards)) {
      // The groups come from getWinCombo and not from the image, whose entries no longer hold the
      // count.
      groups.push_back(std::to_string(g.Card) + "/" + std::to_string(g.Mul) +
                       "/" + std::to_string(g.Ways) + "/" +
                       std::to_string(g.Count));
    }
    EXPECT_EQ(groups, c.groups);
    const json::ImagesItem image = Evaluate(c.grid);
    EXPECT_DOUBLE_EQ(image.WinGold, c.win);
    EXPECT_EQ(image.TotalWinGold, image.WinGold);
    EXPECT_EQ(image.Mul, 1);
    // Even a grid that wins nothing must yield present, empty lists.
    EXPECT_TRUE(image.WinCards.present());
    EXPECT_TRUE(image.WinCombo.present());
    EXPECT_TRUE(SameAsReference(reels_, cards));
  }
}

// Both symbols win with one way of three cells, so the combinations list six cells together but
// WinCards holds five, (1, 0) appearing once.
TEST_F(WaysTest, CellSharedBySymbolsListedOnceInWinCards) {
  // The wild at (1, 0) carries both symbol 3 and symbol 4.
  const Grid grid = {{3, 4}, {13, 6}, {3, 4}, {8}, {8}, {8}};
  const json::ImagesItem image = Evaluate(grid);
  ASSERT_EQ(image.WinCombo.size(), 2u) << Dump(image);
  EXPECT_EQ(AsVector(image.WinCombo[0].WinPos),
            Cells({{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(AsVector(image.WinCombo[1].WinPos),
            Cells({{0, 1}, {1, 0}, {2, 1}}));
  EXPECT_EQ(AsVector(image.WinCards),
            (std::vector<std::vector<int64_t>>{
                {0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}}));
  ASSERT_TRUE(SameAsReference(reels_, ToCards(grid)));
}

// Separates two questions: isWild alone decides whether a code substitutes, while the reel set's
// list decides only its multiplier. The single way 3, 15, 14 therefore exists in all the cases,
// and only its multiplier changes, for instance 7 x 3 = 21 with Wild {15, 14} and WildMul {7, 3}.
TEST_F(WaysTest, WildMultipliersFollowTheReelSetsWildList) {
  const Grid grid = {{3}, {15}, {14}, {1}, {1}, {1}};
  struct Case {
    std::vector<int64_t> wild;
    std::vector<int64_t> wild_mul;
    int64_t want_mul;
  } cases[] = {
      {{13, 14, 15}, {2, 3, 5}, 15},
      {{15, 14}, {7, 3}, 21},
      {{13, 14}, {2, 3}, 3},          // 15 not listed: multiplies by 1
      {{13}, {2}, 1},                 // neither listed; both still substitute
      {{14, 15, 15}, {4, 6, 9}, 24},  // the first position of 15 counts
      {{13, 14, 15}, {2}, 1},  // positions without a multiplier count as 1
  };
  for (const Case& c : cases) {
    reels_.Wild = c.wild;
    config::GameConfigs.WildMul = c.wild_mul;
    const json::ImagesItem image = Evaluate(grid);
    ASSERT_EQ(image.WinCombo.size(), 1u) << Dump(image);
    EXPECT_EQ(image.WinCombo[0].Mul, c.want_mul);
    EXPECT_DOUBLE_EQ(image.WinGold, 5.0 * c.want_mul / 20);
    ASSERT_TRUE(SameAsReference(reels_, ToCards(grid)));
  }
}

// Runs without the fixture, so it sets the globals itself and must restore them at its end.
TEST(WaysLookups, GetWildMulAndGetOdds) {
  config::GameConfigs.WildMul = {2, 3};
  config::OddConfigs.Odds = {{3, {{3, 5}}}, {12, {{4, 50}}}};
  config::ReelInfo reels;
  reels.Wild = {13, 14, 15};
  EXPECT_EQ(getWildMul(13, reels, config::GameConfigs.WildMul), 2);
  EXPECT_EQ(getWildMul(14, reels, config::GameConfigs.WildMul), 3);
  EXPECT_EQ(getWildMul(15, reels, config::GameConfigs.WildMul),
            1);  // beyond WildMul: no read outside it
  EXPECT_EQ(getWildMul(4, reels, config::GameConfigs.WildMul), 1);
  EXPECT_EQ(getOdds(config::OddConfigs, 3, 3), 5);
  EXPECT_EQ(getOdds(config::OddConfigs, 3, 4), 0);
  EXPECT_EQ(getOdds(config::OddConfigs, 12, 4), 50);
  EXPECT_EQ(getOdds(config::OddConfigs, 5, 3), 0);
  EXPECT_TRUE(isWild(13) && isWild(14) && isWild(15));
  EXPECT_FALSE(isWild(12) || isWild(16) || isWild(1));
  EXPECT_TRUE(isScatter(12));
  EXPECT_FALSE(isScatter(13) || isScatter(11));
  config::GameConfigs = config::GameConfig{};
  config::OddConfigs = config::OddConfig{};
}

// The reference is not run here, since it would hold a million separate ways in memory; the
// expected values are worked out directly instead.
TEST_F(WaysTest, TallAllWildGridCountedWithoutListingWays) {
  // Ten rows of wild 13 (multiplier 2): every start cell has 10^5 ways of
  // multiplier 2^6, a million ways in all.
  const Grid grid(6, std::vector<int64_t>(10, 13));
  // The fixture gives wild 13 no pay values, so without this entry the win would be 0.
  config::OddConfigs.Odds[13] = {{6, 3}};
  const json::ImagesItem image = Evaluate(grid);
  ASSERT_EQ(image.WinCombo.size(), 1u) << Dump(image);
  const json::WinCombo& c = image.WinCombo[0];
  EXPECT_EQ(c.Card, 13);
  EXPECT_EQ(c.Mul, 64);
  EXPECT_EQ(c.Ways, 1000000);
  // First way: row 0 of every column; then the rest of column 5, column 4,
  // ... column 1; then the other start cells.
  std::vector<CardPos> want;
  // The walk keeps the earlier columns on row 0 while it runs down column 5, so the rest of column
  // 5 is met before row 1 of column 4, and so on back to column 1.
  for (int x = 0; x < 6; ++x) want.push_back({x, 0});
  for (int x = 5; x >= 1; --x) {
    for (int y = 1; y < 10; ++y) want.push_back({x, y});
  }
  for (int y = 1; y < 10; ++y) want.push_back({0, y});
  EXPECT_EQ(AsVector(c.WinPos), want);
  EXPECT_EQ(image.WinCards.size(), 60u);
  EXPECT_DOUBLE_EQ(image.WinGold, 3.0 * 1000000 * 64 / 20);
}

TEST_F(WaysTest, TallColumnsOfMixedWildsMatchTheReference) {
  // Every product of 2, 3 and 5 over five columns, for six start cells.
  const std::vector<int64_t> wilds = {13, 14, 15, 13, 14, 15, 13};
  // The scatter 12 starts nothing. Each of the other six cells has 7 x 7 x 4 x 3 x 3 = 1764 ways,
  // so the reference lists 10584 in all.
  Grid grid = {{3, 14, 3, 4, 15, 12, 4},
               wilds,
               wilds,
               {wilds.begin(), wilds.begin() + 4},
               {wilds.begin(), wilds.begin() + 3},
               {wilds.begin() + 1, wilds.begin() + 4}};
  ASSERT_TRUE(SameAsReference(reels_, ToCards(grid)));
}

// Symbols whose ways run through wilds only share one walk of those wilds;
// each must still get its own start cells, multiplier and ways, also when
// its start multiplier would merge products (0, or equal products), and a
// symbol that shows in a later column must not take the shared walk.
TEST_F(WaysTest, SymbolsContinuingThroughTheSameWildsMatchTheReference) {
  const std::vector<int64_t> wilds = {13, 14, 15, 13, 14};
  const Grid through_wilds = {
      {1, 13, 2, 14, 15, 1, 13}, wilds, wilds, wilds, {14, 13}};
  std::vector<Grid> grids(3, through_wilds);
  grids[1][2].push_back(2);  // symbol 2 in column 2
  // Symbols 1 and 2 still match in column 3 and run on through the wilds of column 4 to five
  // columns, while the wild codes themselves stop at three.
  grids[2][3] = {1, 2};      // the wilds end after column 2
  // The sets make products collide in different ways: a 0 collapses each way through that wild
  // into one group, {2, 2, 4} and {4, 2, 8} make 13 with 14 equal to a single 15, and {1, 1, 1}
  // leaves one group per symbol.
  const std::vector<std::vector<int64_t>> multipliers = {
      {2, 3, 5}, {0, 3, 5}, {3, 0, 2}, {2, 2, 4}, {1, 1, 1}, {4, 2, 8}};
  for (const auto& wild_mul : multipliers) {
    config::GameConfigs.WildMul = wild_mul;
    for (const Grid& grid : grids) {
      EXPECT_TRUE(SameAsReference(reels_, ToCards(grid)))
          << "wildMul " << wild_mul[0] << "," << wild_mul[1] << ","
          << wild_mul[2];
    }
  }
}

// Seven columns follow the single start cell, and 2, 3 and 5 are primes, so different exponents
// never give the same product: the choices with a + b + c <= 7 number 10 x 9 x 8 / 6 = 120.
TEST_F(WaysTest, MoreThanSixtyFourMultipliersOfOneSymbol) {
  // Eight columns of 3, 13, 14, 15: the products 2^a 3^b 5^c with
  // a + b + c <= 7 give 120 groups of symbol 3.
  Grid grid(8, std::vector<int64_t>{3, 13, 14, 15});
  grid[0] = {3};
  EXPECT_EQ(getWinCombo(config::LoadedMaths(), reels_, ToCards(grid)).size(),
            120u);
  ASSERT_TRUE(SameAsReference(reels_, ToCards(grid)));
}

// The number of ways the reference lists for `grid`.
int64_t WayCount(const Grid& grid) {
  // Multiplies the number of matching cells per column instead of listing ways, so it stays cheap
  // on grids the reference could not handle. It stops at the first column without a match; `x` is
  // then the number of columns covered, and fewer than three count for nothing.
  int64_t total = 0;
  for (size_t y = 0; !grid.empty() && y < grid[0].size(); ++y) {
    const int64_t c = grid[0][y];
    if (isScatter(c)) continue;
    int64_t ways = 1;
    size_t x = 1;
    for (; x < grid.size(); ++x) {
      const auto n =
          std::count_if(grid[x].begin(), grid[x].end(),
                        [c](int64_t v) { return v == c || isWild(v); });
      if (n == 0) break;
      ways *= n;
    }
    if (x >= 3) total += ways;
  }
  return total;
}

// Random grids rich in wilds under random wild lists and multipliers
// (including equal multipliers, 1 and 0, so that products collide), each
// also evaluated into one image reused from grid to grid.
TEST_F(WaysTest, RandomGridsMatchTheReference) {
  // The fixed seed makes the generator yield the same sequence on each run, so a failing round can
  // be repeated.
  std::mt19937_64 gen(20240607);
  json::ImagesItem reused;
  const int64_t symbols[] = {1, 2, 3, 3, 4, 4, 5, 12, 13, 13, 14, 14, 15, 15};
  const int64_t mul_choices[] = {0, 1, 2, 2, 3, 5, 7};
  auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
  for (int round = 0; round < 2000; ++round) {
    std::vector<int64_t> codes = {13, 14, 15};
    std::shuffle(codes.begin(), codes.end(), gen);
    // Lists none to all three of the wilds in random order. WildMul below gets its own random
    // length, so it may be shorter or longer than this list.
    reels_.Wild.assign(codes.begin(), codes.begin() + pick(4));
    config::GameConfigs.WildMul.clear();
    for (size_t i = pick(4); i > 0; --i) {
      config::GameConfigs.WildMul.push_back(mul_choices[pick(7)]);
    }
    config::OddConfigs.BaseBet = round % 2 ? 20 : 7.5;
    config::OddConfigs.Odds.clear();
    for (int64_t s : {1, 2, 3, 4, 5, 13, 14, 15}) {
      for (int64_t n = 3; n <= 6; ++n) {
        // About a third of the entries stay absent, so counts without a pay value come up often.
        if (pick(3) != 0) config::OddConfigs.Odds[s][n] = 1 + pick(50);
      }
    }
    // Lean on symbols 3 and 4 and on wilds, so long ways are common; redraw
    // the rare grid whose ways would make the listing reference slow (the
    // tall all-wild shapes have tests of their own).
    const size_t alphabet = round % 3 == 0 ? 14 : 7 + pick(8);
    Grid grid(6);
    do {
      for (auto& column : grid) {
        column.resize(2 + pick(6));
        for (auto& code : column) code = symbols[pick(alphabet)];
      }
    } while (WayCount(grid) > 500);
    // `reused` lives outside the loop, so from the second round on it carries the previous grid's
    // results into the evaluation.
    ASSERT_TRUE(SameAsReference(reels_, ToCards(grid), &reused));
  }
}

TEST_F(WaysTest, ConcurrentEvaluationsAgree) {
  std::mt19937_64 gen(99);
  const int64_t symbols[] = {3, 4, 12, 13, 14, 15};
  std::vector<json::ImagesItem> images(100);
  for (auto& image : images) {
    Grid grid(6);
    for (auto& column : grid) {
      column.resize(2 + gen() % 6);
      for (auto& code : column) code = symbols[gen() % 6];
    }
    image.Cards = ToCards(grid);
    // The expected results are computed on one thread before the others start.
    getWinCards(config::LoadedMaths(), reels_,
                image);  // equal to the reference, tested above
  }
  // Each thread counts in its own slot, so no lock is needed; the total is read only after the
  // joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; ++pass) {
        for (const json::ImagesItem& want : images) {
          json::ImagesItem image;
          image.Cards = want.Cards;
          // Writes only to the thread's own image; the configuration, `reels_` and the expected
          // images are shared and must stay unchanged until the threads are joined.
          getWinCards(config::LoadedMaths(), reels_, image);
          if (!(image == want)) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace helper
