#include "src/MOSVEK/engine/referee/spin_logic.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/utils/money.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"
#include "tests/fixtures/scripted_random.h"
#include "tests/game_maths.h"

namespace handle {
namespace {

namespace fs = std::filesystem;
using testing_fixtures::ScriptedRandom;

// Loads `m` through the real loader so the spins see what a server would.
void Load(const game_maths::Maths& m) {
  fs::path dir = fs::temp_directory_path() /
                 ("spin_logic_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  game_maths::WriteFiles(m, dir.string());
  const utils::Status loaded = config::InitFromDir(dir.string());
  EXPECT_TRUE(loaded.ok()) << loaded.message();
  fs::remove_all(dir);
  ASSERT_TRUE(config::EngineReady()) << config::ConfigProblems().front();
}

json::CustomData Doc(const std::string& text) {
  json::CustomData d;
  EXPECT_TRUE(json::UnmarshalJSON(text, &d).ok()) << text;
  return d;
}

std::string Text(const json::CustomData& d) {
  std::string out;
  EXPECT_TRUE(json::MarshalJSON(d, &out));
  return out;
}

// The one image of a spinList, as a DOM element kept alive by `parser`.
simdjson::dom::element Image(simdjson::dom::parser& parser,
                             const std::string& spinList) {
  simdjson::dom::element root = parser.parse(spinList);
  simdjson::dom::array si = root["si"].get_array();
  EXPECT_EQ(si.size(), 1u);
  return si.at(0);
}

class SpinLogicTest : public testing::Test {
 protected:
  void SetUp() override { slot_ = logic::New("MOSVEK", "7"); }

  // One spin as the spin operation runs it: under the lock, then storing
  // the result's document, count and stage in the session.
  spin::SpinLogicRet Play(int32_t stype, double bet, ScriptedRandom& random) {
    spin::SpinLogicReq req;
    req.set_stype(stype);
    req.set_bet(bet);
    req.set_randomtype(2);
    std::lock_guard<logic::Slot> lock(*slot_);
    spin::SpinLogicRet ret =
        SpinLogicRealAxis(config::LoadedMaths(), *slot_, req, random);
    slot_->Data.Set(ret.data());
    slot_->FgCount.Set(ret.fgcount());
    slot_->Status.Set(ret.status());
    return ret;
  }
  spin::SpinLogicRet Play(int32_t stype, double bet) {
    ScriptedRandom random;  // every draw 0: every spin hits the strips
    return Play(stype, bet, random);
  }

  std::shared_ptr<logic::Slot> slot_;
};

TEST_F(SpinLogicTest, BaseSpinPaysItsGridInMoneyAndLeavesTheStageAlone) {
  Load(game_maths::Paying());
  for (double bet : {1.0, 0.1, 0.3, 2.5, 0.123456789}) {
    SCOPED_TRACE(bet);
    SetUp();
    slot_->Status.Set(2);  // a series finished earlier
    spin::SpinLogicRet ret = Play(0, bet);
    const double win = utils::ParseFloat64(2 * bet);
    EXPECT_EQ(ret.win(), win);
    EXPECT_EQ(ret.mul(), 2);
    EXPECT_EQ(ret.fgcount(), 0);
    EXPECT_EQ(ret.status(), 2);
    json::CustomData want;
    want.Sstw = win;
    EXPECT_EQ(ret.data(), Text(want));

    simdjson::dom::parser parser;
    simdjson::dom::element img = Image(parser, ret.spinlist());
    EXPECT_EQ(double(img["winGold"]), win);
    EXPECT_EQ(double(img["totalWinGold"]), win);
    EXPECT_EQ(double(img["tumbleWinGold"]), 0);
    EXPECT_EQ(int64_t(img["freeSpins"]), 0);
    simdjson::dom::array combos = img["winCombo"].get_array();
    ASSERT_EQ(combos.size(), 1u);
    EXPECT_EQ(double(combos.at(0)["winGold"]), win);
    EXPECT_EQ(int64_t(combos.at(0)["ways"]), 8);
  }
}

// A round of a trigger (1 at bet 0.5) and free spins of 1 each, capped at
// 3 x bet = 1.5: the first free spin is cut to 0.5 and ends the series; the
// reply and the image say so. Without reaching the cap neither does.
TEST_F(SpinLogicTest, WinCapCutsTheSpinThatReachesItAndEndsTheSeries) {
  game_maths::Maths m = game_maths::Paying();
  m.configs[0].normal.reel = game_maths::Columns({1, 1, 1, 12, 12, 12});
  m.rainSpins = 5;
  m.maxWin = 3;
  Load(m);
  spin::SpinLogicRet trigger = Play(0, 0.5);
  EXPECT_EQ(trigger.status(), 1);
  EXPECT_FALSE(trigger.maxwin());
  simdjson::dom::parser parser;
  EXPECT_FALSE(bool(Image(parser, trigger.spinlist())["maxWin"]));

  json::CustomData doc = Doc(trigger.data());
  doc.ScatterNum = 0;  // the mode choice's part
  doc.Fsci = 2;
  slot_->Data.Set(Text(doc));
  slot_->FgCount.Set(5);
  slot_->Status.Set(2);
  spin::SpinLogicRet capped = Play(1, 0.5);
  EXPECT_TRUE(capped.maxwin());
  EXPECT_EQ(capped.win(), 0.5);
  EXPECT_EQ(capped.fgcount(), 0);
  EXPECT_EQ(capped.status(), 2);
  simdjson::dom::element img = Image(parser, capped.spinlist());
  EXPECT_TRUE(bool(img["maxWin"]));
  EXPECT_EQ(double(img["winGold"]), 0.5);
  EXPECT_EQ(double(img["totalWinGold"]), 1.5);
  EXPECT_EQ(Doc(capped.data()).Tw, 0);
}

TEST_F(SpinLogicTest, EmptyDataStartsFromAZeroedDocument) {
  Load(game_maths::Paying());
  spin::SpinLogicRet ret = Play(0, 1);
  EXPECT_EQ(ret.data(),
            "{\"Tw\":0,\"Sstw\":2,\"Fsci\":0,\"Fsmi\":0,\"SpinImage\":null,"
            "\"scatterNum\":0,"
            "\"scatterCount\":0,\"Idx\":0}");
}

TEST_F(SpinLogicTest,
       TriggerWaitsForAChoiceAndASecondTriggerQueuesAnotherSeries) {
  game_maths::Maths m = game_maths::Paying();
  // Six scatters on every base grid.
  m.configs[0].normal.reel = game_maths::Columns({1, 1, 1, 12, 12, 12});
  Load(m);
  spin::SpinLogicRet first = Play(0, 0.5);
  EXPECT_EQ(first.status(), 1);
  EXPECT_EQ(first.fgcount(), 0);
  EXPECT_EQ(first.win(), 1);  // the trigger's line win; the award stays apart
  json::CustomData doc = Doc(first.data());
  EXPECT_EQ(doc.ScatterNum, 1);
  EXPECT_EQ(doc.ScatterCount, 6);
  EXPECT_EQ(doc.Tw, 1);
  EXPECT_EQ(doc.Sstw, 1);
  ASSERT_EQ(doc.SpinImage.size(), 1u);
  EXPECT_TRUE(doc.SpinImage[0]->WonFreeSpins);
  EXPECT_EQ(doc.SpinImage[0]->FreeGold, 0);  // the pay table has no award for 6

  spin::SpinLogicRet second = Play(0, 0.5);
  doc = Doc(second.data());
  EXPECT_EQ(doc.ScatterNum, 2);
  EXPECT_EQ(doc.SpinImage.size(), 1u);  // replaced, not appended
  EXPECT_EQ(second.status(), 1);
}

TEST_F(SpinLogicTest, FreeSeriesCountsDownAccumulatesAndClosesOnItsLastSpin) {
  game_maths::Maths m = game_maths::Paying();
  // Free spins show six scatters but never trigger.
  m.configs[0].rain.reel = game_maths::Columns({1, 1, 1, 12, 12, 12});
  Load(m);
  struct Case {
    int64_t waiting;     // series still waiting for a choice
    int64_t wantStatus;  // stage after the last free spin
  };
  for (Case c : {Case{0, 2}, Case{1, 1}}) {
    SCOPED_TRACE(c.waiting);
    SetUp();
    json::CustomData doc;
    doc.Tw = 2;  // the trigger's win
    doc.Fsci = 2;
    doc.ScatterNum = c.waiting;
    doc.ScatterCount = 4;
    doc.SpinImage =
        json::List<json::ImagePtr>{std::make_shared<json::ImagesItem>(),
                                   std::make_shared<json::ImagesItem>()};
    slot_->Data.Set(Text(doc));
    slot_->FgCount.Set(3);
    slot_->Status.Set(2);
    slot_->Select.Set(2);
    for (int left = 2; left >= 0; --left) {
      spin::SpinLogicRet ret = Play(1, 1);
      EXPECT_EQ(ret.fgcount(), left);
      EXPECT_EQ(ret.win(), 2);
      EXPECT_EQ(ret.mul(), 2);
      simdjson::dom::parser parser;
      simdjson::dom::element img = Image(parser, ret.spinlist());
      EXPECT_EQ(int64_t(img["freeSpins"]), left);
      EXPECT_EQ(double(img["tumbleWinGold"]), 2);
      EXPECT_EQ(double(img["totalWinGold"]), 2 + 2 * (3 - left));
      EXPECT_FALSE(bool(img["wonFreeSpins"]));
      json::CustomData after = Doc(ret.data());
      EXPECT_EQ(after.ScatterNum, c.waiting);
      EXPECT_EQ(after.Sstw, 2);
      if (left > 0) {
        EXPECT_EQ(after.Tw, 2 + 2 * (3 - left));
        EXPECT_EQ(ret.status(), 2);
        EXPECT_EQ(slot_->Select.Get(), 2);
      } else {
        EXPECT_EQ(after.Tw, 0);
        EXPECT_EQ(after.Idx, 0);
        // The finished series' image is dropped.
        EXPECT_EQ(after.SpinImage.size(), 1u);
        EXPECT_EQ(ret.status(), c.wantStatus);
        EXPECT_EQ(slot_->Status.Get(), c.wantStatus);
        EXPECT_EQ(slot_->Select.Get(), -1);
      }
    }
  }
}

TEST_F(SpinLogicTest,
       StickyWildsArePutBackEverySpinAndDroppedWhenTheSeriesEnds) {
  Load(game_maths::Paying());
  json::CustomData doc;
  doc.Fsci = 1;
  doc.ScatterCount = 4;
  doc.StickyWilds = json::List<json::StickyWildInfo>{{15, 5, 0}, {14, 0, 1}};
  slot_->Data.Set(Text(doc));
  slot_->FgCount.Set(2);
  slot_->Status.Set(2);
  for (int left = 1; left >= 0; --left) {
    spin::SpinLogicRet ret = Play(1, 1);
    simdjson::dom::parser parser;
    simdjson::dom::element img = Image(parser, ret.spinlist());
    simdjson::dom::array cards = img["cards"].get_array();
    EXPECT_EQ(int64_t(cards.at(5).at(0)), 15);
    EXPECT_EQ(int64_t(cards.at(0).at(1)), 14);
    json::CustomData after = Doc(ret.data());
    if (left > 0) {
      EXPECT_EQ(after.StickyWilds,
                (json::List<json::StickyWildInfo>{{14, 0, 1}, {15, 5, 0}}));
    } else {
      EXPECT_TRUE(after.StickyWilds.empty());
      EXPECT_EQ(ret.data().find("stickyWilds"), std::string::npos);
    }
  }
}

TEST_F(SpinLogicTest, BoughtTriggerPaysNothingAndPlaysTheBonusConfiguration) {
  game_maths::Maths m = game_maths::Paying();
  // The bonus configuration pays 4 x bet.
  m.configs[1].normal.reel = game_maths::Columns({3, 3, 3, 2, 2, 2});
  m.configs[1].rain.reel = game_maths::Columns({3, 3, 3, 2, 2, 2});
  m.configs[1].buyScatterWeight = {0, 0, 0, 1};  // six scatters
  Load(m);
  ScriptedRandom trigger;
  trigger.SetDefaultFloat(0.9);  // every scatter-free column receives a scatter
  spin::SpinLogicRet ret = Play(2, 1, trigger);
  EXPECT_EQ(ret.win(), 0);
  EXPECT_EQ(ret.mul(), 0);
  EXPECT_EQ(ret.status(), 1);
  EXPECT_EQ(ret.fgcount(), 0);
  EXPECT_NE(ret.spinlist().find("\"winCombo\":null"), std::string::npos);
  json::CustomData doc = Doc(ret.data());
  EXPECT_EQ(doc.Idx, 1);
  EXPECT_EQ(doc.ScatterNum, 1);
  EXPECT_EQ(doc.ScatterCount, 6);
  EXPECT_EQ(doc.Tw, 0);
  ASSERT_EQ(doc.SpinImage.size(), 1u);

  // Before the choice a base spin still draws from the bonus configuration.
  ret = Play(0, 1);
  EXPECT_EQ(ret.win(), 4);
  EXPECT_EQ(Doc(ret.data()).Idx, 1);

  // A bought series plays the bonus configuration whatever the document
  // says (a queued series starts after the previous one reset Idx to 0);
  // its end brings base play back to configuration 0.
  doc = Doc(ret.data());
  doc.Fsci = 2;
  doc.ScatterNum = 0;
  doc.Idx = 0;
  slot_->Data.Set(Text(doc));
  slot_->FgCount.Set(1);
  slot_->Status.Set(2);
  ret = Play(3, 1);
  EXPECT_EQ(ret.win(), 4);
  EXPECT_EQ(Doc(ret.data()).Idx, 0);
  EXPECT_EQ(Play(0, 1).win(), 2);
}

TEST_F(SpinLogicTest, IndexOutsideTheLoadedConfigurationsFallsBackToTheFirst) {
  game_maths::Maths m = game_maths::Paying();
  m.configs[1].normal.reel = game_maths::Columns({3, 3, 3, 2, 2, 2});
  Load(m);
  for (const char* data : {"{\"Idx\":7}", "{\"Idx\":-1}"}) {
    SetUp();
    slot_->Data.Set(data);
    spin::SpinLogicRet ret = Play(0, 1);
    EXPECT_EQ(ret.win(), 2) << data;
    EXPECT_EQ(Doc(ret.data()).Idx, 0) << data;
  }
}

TEST_F(SpinLogicTest, UnreadableDocumentIsLoggedAndPlayedAsFarAsItWasRead) {
  Load(game_maths::Paying());
  slot_->Data.Set("{\"Tw\":5,\"Fsci\":\"x\",\"scatterNum\":3}");
  testing::internal::CaptureStderr();
  spin::SpinLogicRet ret = Play(0, 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("unmarshal customData error"), std::string::npos) << log;
  json::CustomData doc = Doc(ret.data());
  EXPECT_EQ(doc.Tw, 5);
  EXPECT_EQ(doc.ScatterNum, 0);
  EXPECT_EQ(ret.win(), 2);
}

TEST_F(SpinLogicTest, DocumentThatCannotBeWrittenIsLoggedAndLeftEmpty) {
  Load(game_maths::Paying());
  testing::internal::CaptureStderr();
  spin::SpinLogicRet ret = Play(0, 1e308);  // the win overflows to infinity
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("bug MarshalJSON cdata"), std::string::npos) << log;
  EXPECT_EQ(ret.data(), "");
  EXPECT_EQ(ret.spinlist(), "");
}

}  // namespace
}  // namespace handle
