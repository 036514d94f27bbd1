/*
 * Runs CheckInvariants, CheckWarnings and MaxScatters on a decoded fixture after small edits. Each
 * table row holds a name, a function that edits a Records in place, and the expected texts or
 * count; the loop at the end of each test gives every row its own Valid() set, so no edit reaches
 * another row. Texts are compared whole but in any order, and a missing or extra text fails the
 * row.
 */
#include "src/MOSVEK/config/invariants.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "src/MOSVEK/config/config_reader.h"
#include "src/MOSVEK/config/config_test_fixture.h"

namespace config {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The inputs of one check. The reel configurations are held by shared pointer, so a copied Records
// would share them and an edit to the copy would show in the first; the tests call Valid() again
// instead of copying.
struct Records {
  GameConfig game;
  OddConfig odd;
  std::vector<std::shared_ptr<ReelConfig>> reels;

  // Index 0 is the configuration that the expected texts call rtp_100.json.
  ReelConfig& base() { return *reels[0]; }
  // Index 1 is the one called rtp_sample_buyfree.json. It must not be used once a case has popped
  // the second configuration.
  ReelConfig& bought() { return *reels[1]; }
  std::vector<std::string> Check() const {
    return CheckInvariants(game, odd, reels);
  }
};

// Decodes the fixture texts anew on every call. An empty status message stands for success. The
// checks are EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value;
// a decoding failure is therefore recorded and the function still returns.
Records Valid() {
  Records r;
  EXPECT_EQ(DecodeGameConfig(fixture::GameConf(), &r.game).message(), "");
  EXPECT_EQ(DecodeOddConfig(fixture::OddConf(), &r.odd).message(), "");
  // The order of this list sets the indexes that base() and bought() rely on.
  for (const std::string& text : {fixture::Rtp100(), fixture::RtpBuyFree()}) {
    auto rc = std::make_shared<ReelConfig>();
    EXPECT_EQ(DecodeReelConfig(text, rc.get()).message(), "");
    r.reels.push_back(rc);
  }
  return r;
}

// Changes codes in place, so each strip keeps its length and its stop weights still match it. The
// Wild list is not touched.
void ReplaceCode(ReelInfo& s, int64_t from, int64_t to) {
  for (auto& strip : s.Reel) std::replace(strip.begin(), strip.end(), from, to);
}

// The baseline for the tables below: if the untouched fixture broke an invariant, its text would
// turn up in the other cases too.
TEST(InvariantsTest, FixtureIsPlayable) {
  EXPECT_THAT(Valid().Check(), IsEmpty());
}

// Because the match is exact, each row also proves that its edit sets off no other check. That is
// why many rows change two lists together. Rows that want nothing mark the harmless side of a
// limit.
TEST(InvariantsTest, EachBrokenInvariantIsReportedOnce) {
  struct Case {
    const char* name;
    std::function<void(Records&)> breakIt;
    std::vector<std::string> want;  // empty: the change is harmless
  };
  const Case cases[] = {
      {"empty strip",
       [](Records& r) { r.base().Normal.Reel[2].clear(); },
       {"rtp_100.json normal.reel[2]: empty strip"}},
      {"five strips",
       [](Records& r) {
         // Both lists lose their sixth column, so the strip count is the only thing wrong.
         // Shortening one alone gives the column mismatch of the next case.
         r.base().FreeRain.Reel.pop_back();
         r.base().FreeRain.ReelWeight.pop_back();
       },
       {"rtp_100.json freeRain.reel: 5 strips, want 6"}},
      {"reel and reelWeight columns differ",
       [](Records& r) { r.bought().Normal.ReelWeight.pop_back(); },
       {"rtp_sample_buyfree.json normal.reelWeight: 5 columns, reel has 6"}},
      {"stop weights empty",
       [](Records& r) { r.base().Normal.ReelWeight[4].clear(); },
       {"rtp_100.json normal.reelWeight[4]: empty"}},
      {"stop weights sum to zero",
       [](Records& r) { r.base().Normal.ReelWeight[1].assign(8, 0); },
       {"rtp_100.json normal.reelWeight[1]: weights sum to 0, want a positive "
        "sum"}},
      {"negative stop weight",
       [](Records& r) { r.base().FreeSticky.ReelWeight[0][3] = -1; },
       {"rtp_100.json freeSticky.reelWeight[0]: negative weight -1"}},
      {"stop weights overflow",
       [](Records& r) {
         // The largest int64_t plus 1 does not fit. A wrapped sum would be negative, so the
         // expected text speaks of overflow and names no sum.
         r.base().Normal.ReelWeight[0] = {std::numeric_limits<int64_t>::max(),
                                          1};
       },
       {"rtp_100.json normal.reelWeight[0]: weights overflow"}},
      {"negative pay",
       [](Records& r) { r.odd.Odds[1][4] = -10; },
       {"oddConf.json odds[1][4]: negative pay -10"}},
      {"negative wild multiplier",
       [](Records& r) { r.game.WildMul[1] = -3; },
       {"gameConf.json wildMul[1]: negative multiplier -3"}},
      // The fixture's largest pay is 40: 40 x 10^6 x 78^6 < 2^63 < 40 x
      // 10^6 x 79^6.
      {"the largest multiplier whose wins fit",
       [](Records& r) { r.game.WildMul[2] = 78; },
       {}},
      {"a multiplier whose wins could wrap",
       [](Records& r) { r.game.WildMul[2] = 79; },
       {"gameConf.json wildMul: largest multiplier 79 with largest pay 40 can "
        "overflow a win (pay x 10^6 ways x multiplier^6 must stay below "
        "2^63)"}},
      {"rowWeight empty",
       [](Records& r) { r.base().FreeRain.RowWeight.clear(); },
       {"rtp_100.json freeRain.rowWeight: empty"}},
      {"rowWeight sums to zero",
       [](Records& r) {
         // Two entries, yet nothing to draw: this is reported by its sum, unlike the empty list
         // above.
         r.bought().FreeSticky.RowWeight = {0, 0};
       },
       {"rtp_sample_buyfree.json freeSticky.rowWeight: weights sum to 0, want "
        "a positive sum"}},
      {"more than ten rows",
       [](Records& r) {
         // Entry k weighs k + 2 rows, so nine entries reach 10 rows and a tenth stands for 11. The
         // length alone breaks the rule, even though the weight of that entry is 0.
         r.base().Normal.RowWeight = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
       },
       {"rtp_100.json normal.rowWeight: 10 entries, at most 9 (10 rows)"}},
      {"wild and wildWeight lengths differ",
       [](Records& r) { r.base().Normal.WildWeight.pop_back(); },
       {"rtp_100.json normal.wild: 3 codes but wildWeight has 2"}},
      {"wild list holds a scatter",
       [](Records& r) { r.base().Normal.Wild[1] = 12; },
       {"rtp_100.json normal.wild[1]: code 12 is not a wild (13 to 15)"}},
      {"wildWeight zero while strips hold 13",
       [](Records& r) {
         // Three zeros keep the length equal to that of the wild list, which leaves the sum as the
         // only problem.
         r.base().Normal.WildWeight = {0, 0, 0};
       },
       {"rtp_100.json normal.wildWeight: weights sum to 0, want a positive "
        "sum"}},
      {"no wild list needed without any 13",
       [](Records& r) {
         // Once every 13 has become a 7, these strips need no wild drawn for them, so both lists
         // may be empty. The case above shows that the weights are required while a 13 remains.
         ReplaceCode(r.base().Normal, 13, 7);
         r.base().Normal.Wild.clear();
         r.base().Normal.WildWeight.clear();
       },
       {}},
      {"spawned wilds need wildWeight",
       [](Records& r) {
         // With no 13 left in the sticky strips, only spawned wilds can need the weights. The text
         // expected here shows that this need is checked apart from the strips.
         ReplaceCode(r.base().FreeSticky, 13, 7);
         r.base().FreeSticky.WildWeight = {0, 0, 0};
       },
       {"rtp_100.json freeSticky.wildWeight: weights sum to 0, want a positive "
        "sum"}},
      {"wildMul shorter than a wild list",
       [](Records& r) {
         // Both lists grow to four entries, so they still agree with each other. The fourth wild
         // has index 3, while the three entries of WildMul cover indexes 0 to 2.
         r.bought().FreeRain.Wild = {13, 14, 15, 13};
         r.bought().FreeRain.WildWeight = {1, 1, 1, 1};
       },
       {"gameConf.json wildMul: 3 entries, rtp_sample_buyfree.json "
        "freeRain.wild has 4"}},
      {"rainingWild lengths differ",
       [](Records& r) { r.base().FreeRain.RainingWildWeight.pop_back(); },
       {"rtp_100.json freeRain.rainingWild: 3 counts but rainingWildWeight has "
        "2"}},
      {"raining set without raining tables",
       [](Records& r) {
         // Clearing both keeps their lengths equal at 0, so the text is about the empty weights
         // and not about a mismatch.
         r.bought().FreeRain.RainingWildHit.clear();
         r.bought().FreeRain.RainingWildWeight.clear();
       },
       {"rtp_sample_buyfree.json freeRain.rainingWildWeight: empty"}},
      {"more raining wilds than inner cells of two-row columns",
       [](Records& r) { r.base().FreeRain.RainingWildHit[2] = 9; },
       {"rtp_100.json freeRain.rainingWild[2]: 9 wilds, want 0 to 8 (inner "
        "cells of the "
        "smallest grid)"}},
      {"twelve raining wilds fit when columns show at least three rows",
       [](Records& r) {
         // The zero takes two-row columns out of the draw, so the smallest grid has three rows.
         // The limit of 8 for two rows means four inner cells per row; three rows give 4 x 3 = 12,
         // and a count of 12 just fits.
         r.base().FreeRain.RowWeight = {0, 1, 1};
         r.base().FreeRain.RainingWildHit[2] = 12;
       },
       {}},
      {"negative raining count",
       [](Records& r) { r.base().FreeRain.RainingWildHit[0] = -1; },
       {"rtp_100.json freeRain.rainingWild[0]: -1 wilds, want 0 to 8 (inner "
        "cells of the "
        "smallest grid)"}},
      {"spawn weights lack a count",
       [](Records& r) { r.base().FreeSticky.StickyWildHitWeight.erase(5); },
       {"rtp_100.json freeSticky.wildSpawnHit[5]: present in only one of "
        "wildSpawnHit and "
        "wildSpawnHitWeight",
        "rtp_100.json freeSticky.wildSpawnHit: no entry for scatter count 5"}},
      {"spawn lists of different lengths",
       [](Records& r) { r.base().FreeSticky.StickyWildHit[3] = {0}; },
       {"rtp_100.json freeSticky.wildSpawnHit[3]: 1 probabilities but 2 "
        "weights"}},
      {"spawn weights sum to zero",
       [](Records& r) { r.bought().FreeSticky.StickyWildHitWeight[6] = {0}; },
       {"rtp_sample_buyfree.json freeSticky.wildSpawnHitWeight[6]: weights sum "
        "to 0, want a "
        "positive sum"}},
      {"bought triggers that can end below minScatter need count 0",
       [](Records& r) {
         // The fixture's buy weights can ask for 3 scatters. Below a minScatter of 4 such a grid
         // is no trigger and its series carries count 0, so the bought configuration needs that
         // entry.
         r.game.MinScatter = 4;
         // The entry leaves both maps, since a count present in only one of them is reported
         // separately.
         r.bought().FreeSticky.StickyWildHit.erase(0);
         r.bought().FreeSticky.StickyWildHitWeight.erase(0);
       },
       {"rtp_sample_buyfree.json freeSticky.wildSpawnHit: no entry for scatter "
        "count 0"}},
      {"bought triggers that reach minScatter need no count 0",
       [](Records& r) {
         // Here the smallest bought count, 3, reaches the fixture's minScatter, so no series
         // carries count 0 and all of these tables can do without it.
         r.bought().FreeSticky.StickyWildHit.erase(0);
         r.bought().FreeSticky.StickyWildHitWeight.erase(0);
         r.game.ScatterSticky.erase(0);
         r.game.ScatterRain.erase(0);
       },
       {}},
      {"award tables lack counts",
       [](Records& r) {
         // Raising minScatter makes count 0 reachable, as above, while 5 is an ordinary reachable
         // count. Each table loses a different one, which shows that the two are checked
         // independently.
         r.game.MinScatter = 4;
         r.game.ScatterSticky.erase(5);
         r.game.ScatterRain.erase(0);
       },
       {"gameConf.json scatterSticky: no entry for scatter count 5",
        "gameConf.json scatterRain: no entry for scatter count 0"}},
      {"a strip that shows two scatters raises the reachable count",
       [](Records& r) {
         // The scatters at indexes 0 and 2 share a window of three or more rows. This column can
         // show two and the other five one each: 2 + 5 = 7, one past the last count in the tables.
         r.bought().Normal.Reel[0] = {12, 1, 12, 2, 3, 4, 5, 6};
       },
       {"gameConf.json scatterSticky: no entry for scatter count 7",
        "gameConf.json scatterRain: no entry for scatter count 7",
        "rtp_100.json freeSticky.wildSpawnHit: no entry for scatter count 7",
        "rtp_sample_buyfree.json freeSticky.wildSpawnHit: no entry for scatter "
        "count 7"}},
      {"minScatter zero",
       [](Records& r) { r.game.MinScatter = 0; },
       {"gameConf.json minScatter: 0, want at least 1",
        "gameConf.json scatterSticky: no entry for scatter count 1, 2",
        "gameConf.json scatterRain: no entry for scatter count 1, 2",
        "rtp_100.json freeSticky.wildSpawnHit: no entry for scatter count 1, 2",
        "rtp_sample_buyfree.json freeSticky.wildSpawnHit: no entry for scatter "
        "count 1, 2"}},
      {"baseBet zero",
       [](Records& r) { r.odd.BaseBet = 0; },
       {"oddConf.json baseBet: want a positive finite number"}},
      {"baseBet not a number",
       [](Records& r) {
         // Every ordered comparison with NaN is false, so a test for "baseBet <= 0" alone would
         // let it through.
         r.odd.BaseBet = std::numeric_limits<double>::quiet_NaN();
       },
       {"oddConf.json baseBet: want a positive finite number"}},
      {"bought scatter weights empty",
       [](Records& r) { r.base().BuyFreeSpinScatterWeight.clear(); },
       {"rtp_100.json buyFreeSpinScatterWeight: empty"}},
      {"reel set missing",
       [](Records& r) { r.base().FreeRain = ReelInfo{}; },
       {"rtp_100.json freeRain: missing"}},
      {"one reel configuration",
       [](Records& r) { r.reels.pop_back(); },
       {"reel configurations: 1 loaded, want 2"}},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the name is what tells a failing row apart.
    SCOPED_TRACE(c.name);
    Records r = Valid();
    c.breakIt(r);
    EXPECT_THAT(r.Check(), UnorderedElementsAreArray(c.want));
  }
}

// These models are still playable, so their doubts are reported apart from the broken invariants.
// The second row shows the difference: a missing count 0 in the base configuration's spawn table
// is a warning, while the test above expects it as a broken invariant for the bought one.
TEST(InvariantsTest, WarnsAboutBoughtTriggersBelowMinScatter) {
  const struct {
    const char* name;
    std::function<void(Records&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"weights that ask for minScatter or more", [](Records&) {}, {}},
      {"weights that can ask for fewer than minScatter",
       [](Records& r) { r.game.MinScatter = 4; },
       {"rtp_100.json buyFreeSpinScatterWeight: entry 0 asks for 3 scatters, "
        "below minScatter 4: such a bought trigger shows no trigger and "
        "starts a series at the 0-scatter length",
        "rtp_sample_buyfree.json buyFreeSpinScatterWeight: entry 0 asks for 3 "
        "scatters, below minScatter 4: such a bought trigger shows no trigger "
        "and starts a series at the 0-scatter length",
        "rtp_100.json freeSticky.wildSpawnHit: no entry for scatter count 0, "
        "which a bought series can carry"}},
      {"a zero first weight lifts the smallest count",
       [](Records& r) {
         // Entry 0 asks for 3 scatters, so with weight 0 there the smallest count drawn is 4,
         // which meets minScatter. Both configurations need the change because each is warned
         // about by itself.
         r.game.MinScatter = 4;
         r.base().BuyFreeSpinScatterWeight = {0, 6, 3, 1};
         r.bought().BuyFreeSpinScatterWeight = {0, 6, 3, 1};
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records r = Valid();
    c.change(r);
    EXPECT_THAT(CheckWarnings(r.game, r.odd, r.reels),
                UnorderedElementsAreArray(c.want));
  }
}

// The expected counts add up, over six columns, the most scatters one window can show. A window
// counts only if its row count and its stop can both be drawn, and a column adds at least one.
TEST(InvariantsTest, MaxScattersCountsDrawableWindows) {
  // The fixture draws up to four rows.
  // Scatters at strip indexes 0 and 3: a window of four rows starting at 0
  // shows both, one of three rows never does.
  const std::vector<int64_t> two_apart = {12, 1, 1, 12, 1, 1, 1, 1};
  struct Case {
    const char* name;
    std::function<void(Records&)> change;
    int64_t want;
  };
  const Case cases[] = {
      {"one scatter per column", [](Records&) {}, 6},
      {"two in one window of the bought configuration",
       [&](Records& r) { r.bought().Normal.Reel[0] = two_apart; }, 7},
      {"the stops that show both never drawn",
       [&](Records& r) {
         // With indexes 0 and 3 holding the scatters, only a four-row window from stop 0 shows
         // both; going round the strip's end the other way takes six rows. Weight 0 on stop 0
         // leaves one scatter per window.
         r.bought().Normal.Reel[0] = two_apart;
         r.bought().Normal.ReelWeight[0] = {0, 1, 1, 1, 1, 1, 1, 1};
       },
       6},
      {"four rows never drawn",
       [&](Records& r) {
         // The third entry weighs four rows. At 0 it limits windows to three rows, too few to span
         // indexes 0 to 3.
         r.base().Normal.Reel[0] = two_apart;
         r.base().Normal.RowWeight = {1, 2, 0};
       },
       6},
      {"a column without scatters still takes a bought one",
       [&](Records& r) {
         for (auto* rc : {&r.base(), &r.bought()}) {
           // This must come before the strip below is set, or its scatters would be replaced too.
           // Columns 0 to 4 then count one bought scatter each and column 5 counts two: 5 + 2 = 7.
           ReplaceCode(rc->Normal, 12, 1);
           rc->Normal.Reel[5] = two_apart;
         }
       },
       7},
      {"a strip shorter than the window shows its scatter on every turn",
       [&](Records& r) {
         // The window goes round the single code, so four rows show it four times: 4 + 5 = 9. The
         // weights are cut to one entry to match the one stop.
         r.bought().Normal.Reel[0] = {12};
         r.bought().Normal.ReelWeight[0] = {1};
       },
       9},
      {"free-spin strips do not count",
       [&](Records& r) {
         // A column of nothing but scatters would lift the result above 6 if these strips were
         // read.
         r.base().FreeSticky.Reel[0] = {12, 12, 12, 12};
       },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records r = Valid();
    c.change(r);
    EXPECT_EQ(MaxScatters(r.reels), c.want);
  }
}

}  // namespace
}  // namespace config
