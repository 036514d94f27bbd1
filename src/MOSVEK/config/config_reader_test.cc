/*
 * Feeds JSON texts straight to the decoders and checks both the outcome and what is left in the
 * record, since a failing decode may already have stored some members. The cases cover accepted
 * values and map names, the reported end of an incomplete text, and letter case in keys. Records
 * start from their defaults, so a 0 or an empty list shows that a member was not stored.
 */
#include "src/MOSVEK/config/config_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ConfigReaderTest, GameConfigForms) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    // Null where only the outcome matters; the loop tests for that, because calling an empty
    // std::function throws.
    std::function<void(const GameConfig&)> check;
  };
  const Case cases[] = {
      {"only the first value is read",
       R"({"minScatter":3} {"minScatter":4} garbage [)", true,
       [](const GameConfig& g) { EXPECT_EQ(g.MinScatter, 3); }},
      {"null member is absent, unknown member skipped",
       R"({"minScatter":null,"extra":{"a":[1,"b",null]},"wildMul":[2]})", true,
       [](const GameConfig& g) {
         EXPECT_EQ(g.MinScatter, 0);
         EXPECT_THAT(g.WildMul, ElementsAre(2));
       }},
      {"map names are decimal integers",
       R"({"scatterSticky":{"+4":1,"04":2,"-1":3,"3":null}})", true,
       [](const GameConfig& g) {
         // The names "+4" and "04" both read as 4, so the second replaces the first and leaves 2,
         // while the null under "3" adds no entry.
         EXPECT_EQ(g.ScatterSticky,
                   (std::map<int64_t, int64_t>{{-1, 3}, {4, 2}}));
       }},
      {"top-level null changes nothing", " null ", true,
       [](const GameConfig& g) { EXPECT_EQ(g.MinScatter, 0); }},
      {"fraction in an integer field", R"({"wildMul":[2],"minScatter":3.0})",
       false,
       [](const GameConfig& g) { EXPECT_THAT(g.WildMul, ElementsAre(2)); }},
      {"exponent in an integer field", R"({"minScatter":3e0})", false,
       [](const GameConfig& g) { EXPECT_EQ(g.MinScatter, 0); }},
      {"string for a number", R"({"minScatter":"3"})", false, nullptr},
      {"map name not a number", R"({"scatterRain":{"3":1,"x":2}})", false,
       [](const GameConfig& g) { EXPECT_EQ(g.ScatterRain.at(3), 1); }},
      {"map name with a fraction", R"({"scatterRain":{"4.0":2}})", false,
       nullptr},
      {"map name out of range", R"({"scatterRain":{"9223372036854775808":2}})",
       false, nullptr},
      {"not well-formed: nothing kept", R"({"minScatter":3,"wildMul":[1,,2]})",
       false, [](const GameConfig& g) { EXPECT_EQ(g.MinScatter, 0); }},
      {"not an object", "[1]", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, so members kept from one text cannot satisfy the check of the next.
    GameConfig g;
    std::string err = DecodeGameConfig(c.text, &g).message();
    EXPECT_EQ(err.empty(), c.ok) << err;
    if (c.check) c.check(g);
  }
}

TEST(ConfigReaderTest, EmptyOrTruncatedText) {
  GameConfig g;
  EXPECT_EQ(DecodeGameConfig("", &g).message(), "EOF");
  EXPECT_EQ(DecodeGameConfig(" \n\t", &g).message(), "EOF");
  // The text has 15 characters, so its end is column 16: the position after the last character,
  // counted from 1.
  EXPECT_EQ(DecodeGameConfig(R"({"minScatter":3)", &g).message(),
            "unexpected EOF: the file ends at line 1, column 16, inside the "
            "value that opens at line 1, column 1");
  EXPECT_EQ(
      DecodeGameConfig("\n  {\"minScatter\":3,\n\"wildMul\":[1", &g).message(),
      "unexpected EOF: the file ends at line 3, column 13, inside the "
      "value that opens at line 2, column 3");
  // The same record went through all four failing texts, two of which hold minScatter 3 before
  // they end.
  EXPECT_EQ(g.MinScatter, 0);
}

TEST(ConfigReaderTest, ReelSetKeysMatchAnyLetterCase) {
  ReelConfig rc;
  EXPECT_EQ(DecodeReelConfig(R"({"FREESTICKY":{"WildSpawnHit":{"3":[0.5,1]},
      "wildspawnhitweight":{"3":[1,2]},"HIT":0.25},"BuyFreeSpinScatterWeight":[1],
      "normal":{"reel":[[1]],"Reel":[[2,3]]}})",
                             &rc)
                .message(),
            "");
  EXPECT_THAT(rc.FreeSticky.StickyWildHit.at(3), ElementsAre(0.5, 1));
  EXPECT_THAT(rc.FreeSticky.StickyWildHitWeight.at(3), ElementsAre(1, 2));
  EXPECT_EQ(rc.FreeSticky.Hit, 0.25);
  EXPECT_THAT(rc.BuyFreeSpinScatterWeight, ElementsAre(1));
  // Both spellings fill Reel; the later member wins.
  EXPECT_THAT(rc.Normal.Reel, ElementsAre(ElementsAre(2, 3)));
  // The pay table's keys stay exact.
  OddConfig odd;
  // Decoding still succeeds, because keys that differ in case are unknown members here and are
  // skipped.
  EXPECT_EQ(
      DecodeOddConfig(R"({"BaseBet":20,"Odds":{"1":{"3":5}}})", &odd).message(),
      "");
  EXPECT_EQ(odd.BaseBet, 0);
  EXPECT_THAT(odd.Odds, IsEmpty());
}

}  // namespace
}  // namespace config
