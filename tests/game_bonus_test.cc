// Bought bonuses over HTTP against the real server: the price, the trigger
// spin, the bought series on the bonus configuration, purchases that wait
// for a running series, and refused purchases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/MOSVEK/json/documents.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Images;
using game_client::Player;

json::CustomData Doc(const std::string& text) {
  json::CustomData d;
  EXPECT_TRUE(json::UnmarshalJSON(text, &d).ok()) << text;
  return d;
}

// Base play (configuration 0) wins 2 x bet; every reel set of the bonus
// configuration wins 4 x bet, so each spin shows which one it drew from.
game_maths::Maths BonusMaths() {
  game_maths::Maths m = game_maths::Paying();
  auto& bonus = m.configs[1];
  bonus.normal.reel = bonus.sticky.reel = bonus.rain.reel =
      game_maths::Columns({3, 3, 3, 2, 2, 2});
  return m;  // 3 sticky or 2 raining free spins per series
}

class BonusServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new e2e::ServerTree;
    server_ = game_client::StartServer(*tree_, BonusMaths()).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tree_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // The session's purchase state, read through a purchase that is always
  // refused (count 0).
  static std::pair<double, int64_t> Pending(Player& p) {
    slot::BuyFreeRet r = p.Buy(1, 0);
    return {r.bet(), r.count()};
  }

  // A bought trigger spin: charged bet x 100, pays nothing, waits for a choice.
  static void BoughtTrigger(Player& p, double bet) {
    slot::SpinRet r = p.Spin(bet);
    ASSERT_EQ(r.err(), "");
    EXPECT_EQ(r.mul(), 0);
    EXPECT_EQ(r.free(), 0);
    std::vector<game_client::Image> images = Images(r.spinlist());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].totalWinGold, 0);
    EXPECT_TRUE(images[0].winComboNull);
    EXPECT_GE(game_client::CountCode(images[0], 12), 1);
    EXPECT_EQ(r.balance(), p.Settle(bet * 100, 0));
    json::CustomData doc = Doc(p.GetInfo().customdata());
    EXPECT_EQ(doc.Idx, 1);
    EXPECT_EQ(doc.Tw, 0);
    EXPECT_EQ(p.GetFreeInfo().status(), 1);
  }

  // One spin that must cost `cost` and win `win`; returns its free count.
  static int32_t Play(Player& p, double bet, double cost, double win) {
    slot::SpinRet r = p.Spin(bet);
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(game_client::SpinWin(r, cost == 0), win);
    EXPECT_EQ(r.balance(), p.Settle(cost, win));
    return r.free();
  }

  static inline e2e::ServerTree* tree_ = nullptr;
  static inline e2e::ServerProcess* server_ = nullptr;
};

TEST_F(BonusServer,
       BoughtBonusesAreChargedByTheirTriggerSpinsAndPlayTheBonusReels) {
  Player p(server_->port());
  slot::BuyFreeRet bought = p.Buy(0.5, 2);
  EXPECT_EQ(bought.buybonus(), 100);
  EXPECT_EQ(bought.bet(), 0.5);
  EXPECT_EQ(bought.count(), 2);
  EXPECT_EQ(p.GetInfo().balance(), 100000);  // recorded, not charged

  BoughtTrigger(p, 0.5);  // each bonus bought is one trigger spin
  EXPECT_EQ(Doc(p.GetInfo().customdata()).ScatterNum, 1);
  EXPECT_EQ(Pending(p).second, 1);
  // The second trigger waits until the first series has ended.
  EXPECT_EQ(p.Spin(0.5).err(), "server.series");
  EXPECT_EQ(p.GetInfo().balance(), p.balance());

  EXPECT_EQ(p.Select(2).custom(), "2");
  EXPECT_EQ(Play(p, 0.5, 0, 2), 1);  // free spins on the bonus reels
  EXPECT_EQ(Play(p, 0.5, 0, 2), 0);
  EXPECT_EQ(Doc(p.GetInfo().customdata()).Idx, 0);
  EXPECT_NE(p.GetFreeInfo().status(), 1);  // nothing waits
  BoughtTrigger(p, 0.5);
  EXPECT_EQ(Pending(p).second, 0);

  EXPECT_EQ(p.Select(1).custom(), "1");
  for (int32_t left : {2, 1, 0}) EXPECT_EQ(Play(p, 0.5, 0, 2), left);
  json::CustomData doc = Doc(p.GetInfo().customdata());
  EXPECT_EQ(doc.Idx, 0);
  EXPECT_EQ(doc.ScatterNum, 0);
  EXPECT_EQ(Play(p, 0.5, 0.5, 1), 0);  // base play on configuration 0 again
}

TEST_F(BonusServer, PurchaseDuringASeriesWaitsForItsEnd) {
  Player p(server_->port());
  ASSERT_EQ(p.Buy(1, 1).count(), 1);
  BoughtTrigger(p, 1);
  // Before the choice neither a spin nor a purchase may start another
  // series on the waiting one's document.
  EXPECT_EQ(p.Spin(1).err(), "server.series");
  EXPECT_EQ(p.Buy(1, 1).err(), "server.series");
  p.Select(2);  // two free spins at bet 1

  // Nor while its free spins remain, at any bet.
  for (double bet : {1.0, 2.0}) {
    slot::BuyFreeRet r = p.Buy(bet, 1);
    EXPECT_EQ(r.err(), "server.series");
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.bet(), 1);
  }
  EXPECT_EQ(Play(p, 1, 0, 4), 1);
  EXPECT_EQ(Play(p, 1, 0, 4), 0);
  EXPECT_EQ(p.GetInfo().balance(), p.balance());
  // Once the series has ended the purchase is taken.
  EXPECT_EQ(p.Buy(1, 1).count(), 1);
  BoughtTrigger(p, 1);
  EXPECT_EQ(Pending(p).second, 0);
}

TEST_F(BonusServer, PendingPurchaseAndWaitingSeriesHoldTheBet) {
  Player p(server_->port());
  ASSERT_EQ(p.Buy(1, 1).count(), 1);
  // A pending purchase is charged at its own bet: any other is refused.
  EXPECT_EQ(p.Spin(3).err(), "server.bhf");
  EXPECT_EQ(p.GetInfo().balance(), 100000);
  EXPECT_EQ(Pending(p), (std::pair<double, int64_t>{1, 1}));
  EXPECT_EQ(p.GetInfo().customdata(), "");  // nothing was played
  BoughtTrigger(p, 1);
  // The series waits for its mode and will pay at bet 1.
  EXPECT_EQ(p.Spin(1000).err(), "server.series");
  EXPECT_EQ(p.GetInfo().balance(), p.balance());
  p.Select(2);
  EXPECT_EQ(Play(p, 1000, 0, 4), 1);  // played at bet 1 whatever is sent
  EXPECT_EQ(Play(p, 1, 0, 4), 0);
  EXPECT_EQ(Play(p, 3, 3, 6), 0);  // nothing held any more
}

TEST_F(BonusServer, RefusedPurchasesChangeNothing) {
  Player p(server_->port());
  struct Case {
    const char* name;
    double bet;
    int64_t count;
    double buyBonus;
    // Reply: the session's values, or zero after a wrong multiple.
    double wantBet;
    int64_t wantCount;
  };
  const Case cases[] = {
      {"wrong price multiple", 1, 1, 99, 0, 0},
      {"zero count", 1, 0, 100, 2, 0},
      {"negative count", 1, -2, 100, 2, 0},
      {"zero bet", 0, 1, 100, 2, 0},
      {"negative bet", -1, 1, 100, 2, 0},
      {"neither balance covers it", 1001, 1, 100, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot::BuyFreeRet r = p.Buy(c.bet, c.count, c.buyBonus);
    EXPECT_EQ(r.buybonus(), 100);
    EXPECT_EQ(r.bet(), c.wantBet);
    EXPECT_EQ(r.count(), c.wantCount);
  }
  EXPECT_EQ(Play(p, 2, 2, 4), 0);  // a plain spin at the session bet
  EXPECT_EQ(p.GetInfo().balance(), p.balance());
  EXPECT_TRUE(server_->WaitForOutput("BuyBonus error \n"));
}

TEST(UnplayableConfiguration, SpinsAreRefusedBeforeAnythingIsCharged) {
  e2e::ServerTree tree;
  game_maths::WriteFiles(game_maths::Paying(), tree.game_dir());
  std::filesystem::remove(tree.game_dir() + "/rtp_sample_buyfree.json");
  auto server = e2e::ServerProcess::Start(tree);
  ASSERT_NE(server, nullptr);
  Player p(server->port());
  EXPECT_EQ(p.Spin(1).err(), "server.cfg");
  ASSERT_EQ(p.Buy(1, 1).count(), 1);  // a purchase is only recorded
  EXPECT_EQ(p.Spin(1).err(), "server.cfg");
  slot::GetInfoRet info = p.GetInfo();
  EXPECT_EQ(info.balance(), 100000);
  EXPECT_EQ(info.customdata(), "");
  EXPECT_TRUE(server->WaitForOutput(
      "the game configuration cannot be played: rtp_sample_buyfree.json"))
      << server->Stdout();
}

}  // namespace
