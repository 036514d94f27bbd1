/*
 * Loads a temporary directory of configuration files and checks the records, printed lines, status
 * and readiness that result. Each directory test starts from four valid files, overwrites or
 * removes some of them, then calls Load. The records land in globals (GameConfigs, OddConfigs,
 * ReelConfigs), so a test must call Load before reading them and sees only what the latest load
 * left there. The last two tests build their records by hand and need no files.
 */
#include "src/MOSVEK/config/game_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/MOSVEK/config/config_test_fixture.h"

namespace config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A temporary configuration directory holding the valid fixture files.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six trailing X characters and overwrites them in place, so the pattern is
    // a mutable string and dir_ is copied from it only afterwards.
    std::string pattern = ::testing::TempDir() + "/mosvek_config_XXXXXX";
    // A failure returns from SetUp before dir_ is set, so no fixture file is written under a wrong
    // path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Write(kGameConfFile, fixture::GameConf());
    Write(kOddConfFile, fixture::OddConf());
    Write(kReelConfigFiles[0], fixture::Rtp100());
    Write(kReelConfigFiles[1], fixture::RtpBuyFree());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so a following Load sees the full
    // text. Opening truncates, so a second Write replaces the file.
    std::ofstream(dir_ + "/" + name) << text;
  }
  void Remove(const std::string& name) {
    std::filesystem::remove(dir_ + "/" + name);
  }

  // Loads the directory and returns the lines printed on standard output.
  std::vector<std::string> Load() {
    ::testing::internal::CaptureStdout();
    loaded_ = InitFromDir(dir_);
    // Ends the capture begun above. googletest allows one stdout capture at a time, so each Load
    // must finish its own before the next starts.
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  // Keeps the printed order, which lets tests index the result by file.
  static std::vector<std::string> Starting(
      const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& l : lines) {
      // Searching backwards from position 0 can match only at the start of the line.
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    }
    return found;
  }

  utils::Status loaded_;  // what the latest Load returned
  std::string dir_;
};

TEST_F(ConfigDirTest, LoadsRecordsAndDerivedTotals) {
  EXPECT_THAT(Load(), IsEmpty());
  EXPECT_TRUE(loaded_.ok()) << loaded_.message();
  EXPECT_TRUE(EngineReady());

  EXPECT_EQ(GameConfigs.MinScatter, 3);
  EXPECT_EQ(GameConfigs.ScatterSticky.at(4), 10);
  EXPECT_EQ(GameConfigs.ScatterRain.at(0), 6);
  EXPECT_THAT(GameConfigs.WildMul, ElementsAre(2, 3, 5));
  EXPECT_EQ(OddConfigs.BaseBet, 20);
  EXPECT_EQ(OddConfigs.Odds.at(1).at(5), 20);
  EXPECT_EQ(OddConfigs.Odds.at(12).at(4), 5);

  ASSERT_EQ(ReelConfigs.size(), 2u);
  const ReelConfig& base = *ReelConfigs[0];
  const ReelConfig& bought = *ReelConfigs[1];
  EXPECT_EQ(base.Normal.Hit, 0.9);
  EXPECT_EQ(bought.Normal.Hit, 0.5);
  EXPECT_EQ(base.Weight, 7);
  EXPECT_THAT(base.Normal.Reel[5], ElementsAre(6, 7, 8, 12, 9, 10, 11, 1));
  // These sets come from both files and cover all three roles, so the totals must be derived for
  // each kind of set.
  for (const ReelInfo* set :
       {&base.Normal, &base.FreeSticky, &bought.FreeRain}) {
    EXPECT_THAT(set->AllWeight, ElementsAre(8, 16, 24, 32, 40, 48));
    EXPECT_EQ(set->WildWeightTotal, 10);
    EXPECT_EQ(set->RowWeightTotal, 6);
  }
  EXPECT_THAT(base.FreeSticky.StickyWildHit.at(4), ElementsAre(0.1, 0.2));
  // Comparing the whole map also rejects extra keys: the base set has counts 3 to 6 and no 0,
  // while the bought set below does have an entry for 0.
  EXPECT_EQ(base.FreeSticky.StickyWildHitWeightTotal,
            (std::map<int64_t, int64_t>{{3, 4}, {4, 3}, {5, 1}, {6, 4}}));
  EXPECT_EQ(bought.FreeSticky.StickyWildHitWeightTotal.at(0), 1);
  EXPECT_EQ(base.FreeRain.RainingWildWeightTotal, 10);
  EXPECT_THAT(base.FreeRain.RainingWildHit, ElementsAre(0, 2, 4));
  // A reel set without the raining or spawn tables has no totals for them.
  EXPECT_EQ(base.Normal.RainingWildWeightTotal, 0);
  EXPECT_THAT(base.Normal.StickyWildHitWeightTotal, IsEmpty());
  EXPECT_EQ(base.BuyFreeSpinScatterWeightTotal, 10);
}

TEST_F(ConfigDirTest, MissingReelFileStillGivesTwoEntries) {
  Remove(kReelConfigFiles[0]);
  std::vector<std::string> lines = Load();
  EXPECT_THAT(Starting(lines, "Error opening file:"),
              ElementsAre("Error opening file: open " + dir_ +
                          "/rtp_100.json: no such file or directory"));
  ASSERT_EQ(ReelConfigs.size(), 2u);
  // The missing file keeps its slot as an empty record. Dropping it would move the second
  // configuration to index 0.
  const ReelConfig& empty = *ReelConfigs[0];
  EXPECT_THAT(empty.Normal.Reel, IsEmpty());
  EXPECT_THAT(empty.Normal.AllWeight, IsEmpty());
  EXPECT_EQ(empty.Normal.RowWeightTotal, 0);
  EXPECT_EQ(empty.BuyFreeSpinScatterWeightTotal, 0);
  EXPECT_EQ(ReelConfigs[1]->Normal.Hit, 0.5);
  // The engine must not play with it, and says why.
  EXPECT_FALSE(EngineReady());
  EXPECT_EQ(loaded_.code(), utils::StatusCode::kNotFound);
  EXPECT_EQ(loaded_.message(), "Error opening file: open " + dir_ +
                                   "/rtp_100.json: no such file or directory");
  // This line comes from the invariant checks: a set with all its lists empty is reported once as
  // missing, and its strips, rows and wilds are not checked further.
  EXPECT_THAT(
      lines, ::testing::Contains("Config error: rtp_100.json normal: missing"));
}

TEST_F(ConfigDirTest, UndecodableFiles) {
  // Not well-formed: nothing of the file is kept.
  Write(kGameConfFile, R"({"minScatter":3,"wildMul":[1,2)");
  // Well-formed, a wrong type in the middle: the members before it stay.
  Write(kOddConfFile, R"({"baseBet":20,"odds":{"1":{"3":2.5}},"zz":1})");
  std::vector<std::string> lines = Load();
  std::vector<std::string> errors = Starting(lines, "Error decoding JSON: ");
  // Fatal on mismatch, because errors[1] is read below. The game file's error is printed first,
  // the odds file's second.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(GameConfigs.MinScatter, 0);
  EXPECT_EQ(OddConfigs.BaseBet, 20);
  // The path leads to the pay 2.5, which is not an integer: symbol 1, 3 of a kind.
  EXPECT_THAT(errors[1], HasSubstr("odds.1.3"));
  EXPECT_FALSE(EngineReady());
}

// A truncated file is named with where it ends, and the checks of what was
// read before the end (a baseBet that is in the file) stay quiet; keys the
// reader does not know and pay ladders that fall are warned about.
TEST_F(ConfigDirTest, FileErrorsNameTheFileThePlaceAndTheKey) {
  Write(kOddConfFile, "{\"odds\":{\"1\":{\"3\":5}},\n\"baseBet\":20,\"od");
  std::vector<std::string> lines = Load();
  std::vector<std::string> errors = Starting(lines, "Error decoding JSON: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error decoding JSON: " + dir_ +
                           "/oddConf.json: unexpected EOF: the file ends at "
                           "line 2, column 17, inside the value that opens "
                           "at line 1, column 1");
  EXPECT_THAT(Starting(lines, "Config error: "), IsEmpty());
  EXPECT_FALSE(EngineReady());
  ASSERT_FALSE(ConfigProblems().empty());
  EXPECT_THAT(ConfigProblems().front(), HasSubstr("oddConf.json"));

  // Only the step from 3 to 4 of a kind falls (5 to 4). The step to 5 of a kind rises to 9 and
  // gives no warning.
  Write(kOddConfFile,
        R"({"basebet":20,"baseBet":20,"odds":{"1":{"3":5,"4":4,"5":9}}})");
  std::string rtp = fixture::Rtp100();
  // 11 is the length of the key with its quotes. Only the first occurrence changes, the one in the
  // normal set, as the expected warning says.
  rtp.replace(rtp.find("\"rowWeight\""), 11, "\"rowWeigth\"");
  Write(kReelConfigFiles[0], rtp);
  Load();
  EXPECT_THAT(
      ConfigWarnings(),
      ::testing::IsSupersetOf(
          {"oddConf.json: unknown key \"basebet\" is not read (the key is "
           "\"baseBet\")",
           "rtp_100.json normal: unknown key \"rowWeigth\" is not read",
           "oddConf.json odds[1]: 3 of a kind pays 5, more than 4 of a kind "
           "(4)"}));
}

TEST_F(ConfigDirTest, KeyCaseMatters) {
  // gameConf.json: exact keys only.
  Write(kGameConfFile, R"({"MinScatter":4,"minScatter":null,"WILDMUL":[1],
    "scatterSticky":{"0":5,"3":8,"4":10,"5":12,"6":15},
    "scatterRain":{"0":6,"3":9,"4":11,"5":13,"6":16},"wildMul":[2,3,5]})");
  // Reel-set files: any letter case, the exact key preferred.
  std::string rtp = fixture::Rtp100();
  rtp.replace(rtp.find("\"normal\":{\"hit\""), 15, "\"NORMAL\":{\"Hit\"");
  rtp.replace(rtp.find("\"reel\":"), 7, "\"Reel\":");
  Write(kReelConfigFiles[0], rtp);
  Load();
  // The exact key holds null and sets nothing. A reader that ignored case would give 4 here.
  EXPECT_EQ(GameConfigs.MinScatter, 0);
  EXPECT_THAT(GameConfigs.WildMul, ElementsAre(2, 3, 5));
  const ReelInfo& normal = ReelConfigs[0]->Normal;
  EXPECT_EQ(normal.Hit, 0.9);
  ASSERT_EQ(normal.Reel.size(), 6u);
  EXPECT_THAT(normal.Reel[0], ElementsAre(1, 2, 3, 12, 4, 5, 13, 6));
}

TEST_F(ConfigDirTest, EachLoadStartsFromEmptyRecords) {
  Load();
  // Proves the first load filled the records, so the empty ones below cannot pass merely because
  // nothing was ever loaded.
  ASSERT_TRUE(EngineReady());
  Remove(kGameConfFile);
  Remove(kReelConfigFiles[1]);
  Load();
  EXPECT_EQ(GameConfigs.MinScatter, 0);
  EXPECT_THAT(GameConfigs.ScatterSticky, IsEmpty());
  ASSERT_EQ(ReelConfigs.size(), 2u);
  EXPECT_THAT(ReelConfigs[1]->Normal.Reel, IsEmpty());
  EXPECT_FALSE(EngineReady());
}

TEST_F(ConfigDirTest, GetAxisConfigFallsBackToEntryZero) {
  Load();
  struct Case {
    int64_t idx;
    size_t entry;
  };
  // With two entries loaded, only 0 and 1 are in range. -1 lies below, 2 is the first index past
  // the end, and both give entry 0.
  for (Case c : {Case{-1, 0}, Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{7, 0}}) {
    auto [reels, used] = GetAxisConfig(c.idx);
    EXPECT_EQ(reels, ReelConfigs[c.entry].get()) << c.idx;
    // The second result is the index really used, so asking for 7 reports 0.
    EXPECT_EQ(used, static_cast<int64_t>(c.entry)) << c.idx;
  }
}

TEST(ReelConfigTest, GetFreeReelInfoPicksStickyOnlyForModeOne) {
  ReelConfig rc;
  // Compares addresses, since two default-built sets could not be told apart by content.
  EXPECT_EQ(&rc.GetFreeReelInfo(1), &rc.FreeSticky);
  for (int64_t mode : {0, 2, -1, 7})
    EXPECT_EQ(&rc.GetFreeReelInfo(mode), &rc.FreeRain);
}

TEST(ReelInfoTest, RandmonWrapsAroundTheStrip) {
  ReelInfo s;
  s.Reel = {{1, 2, 3}, {10, 11, 12, 13, 14, 15, 16}};
  const int64_t n = 7;
  struct Case {
    int64_t row, stop;
    std::vector<int64_t> want;
  };
  // Cell m of the window is strip[(stop + m) mod 7]. Stop 6 with 4 rows reads positions 6, 0, 1,
  // 2, and stop 8 acts as stop 1. Stop -1 must act as 6, which a plain C++ remainder would not
  // give, since -1 % 7 is -1.
  const Case cases[] = {
      {4, 0, {10, 11, 12, 13}},
      {4, n - 1, {16, 10, 11, 12}},
      {3, n + 1, {11, 12, 13}},
      {3, 1, {11, 12, 13}},
      {9, 5, {15, 16, 10, 11, 12, 13, 14, 15, 16}},  // taller than the strip
      {2, -1, {16, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Randmon(1, c.row, c.stop), c.want) << c.row << "@" << c.stop;
  }
  // Wrapping uses each strip's own length: on this strip of 3, stop 2 reads positions 2 and 0.
  EXPECT_THAT(s.Randmon(0, 2, 2), ElementsAre(3, 1));
  // Outside the strips there is no window rather than a read past the list.
  EXPECT_THAT(s.Randmon(2, 3, 0), IsEmpty());
}

}  // namespace
}  // namespace config
