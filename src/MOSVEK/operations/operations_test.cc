// The operations called in-process, for the session states a client cannot
// reach over HTTP (split balances, purchases during a series, stale states).
// The game flows themselves are tested end to end in tests/game_*.
#include "src/MOSVEK/operations/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/game/store/record.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/bet_info.h"
#include "tests/game_maths.h"

namespace mosvek {
namespace {

namespace fs = std::filesystem;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class OperationsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path dir =
        fs::temp_directory_path() / ("ops_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Every spin wins 2 x bet.
    game_maths::WriteFiles(game_maths::Paying(), dir.string());
    const utils::Status loaded = config::InitFromDir(dir.string());
    EXPECT_TRUE(loaded.ok()) << loaded.message();
    fs::remove_all(dir);
    ASSERT_TRUE(config::EngineReady());
  }

  // A logged-in player of its own for every test.
  void SetUp() override {
    static std::atomic<int> next{500000};
    uid_ = std::to_string(next++);
    slot_ = logic::GetSlot("MOSVEK", uid_);
    std::lock_guard<logic::Slot> lock(*slot_);
    slot_->Token.Set("tok");
  }

  utils::Header H(std::string gt = "MOSVEK", std::string token = "tok") const {
    utils::Header h;
    h.Add("uid", uid_);
    h.Add("gt", std::move(gt));
    h.Add("token", std::move(token));
    return h;
  }

  // Runs `f` on the session under its lock.
  template <class F>
  auto With(F f) {
    std::lock_guard<logic::Slot> lock(*slot_);
    return f(*slot_);
  }

  slot::SpinRet SpinAt(double bet) {
    slot::SpinReq req;
    req.set_bet(bet);
    return Spin(H(), req);
  }

  slot::BuyFreeRet Buy(double bet, int64_t count, double buyBonus = 100) {
    slot::BuyFreeReq req;
    req.set_bet(bet);
    req.set_count(count);
    req.set_buybonus(buyBonus);
    return BuyFree(H(), req);
  }

  std::string uid_;
  std::shared_ptr<logic::Slot> slot_;
};

TEST_F(OperationsTest, GetInfoOfANewGuest) {
  slot::GetInfoRet r = GetInfo(H(), {});
  EXPECT_EQ(r.balance(), 100000);
  EXPECT_EQ(r.bet(), 2);
  EXPECT_EQ(r.freespcount(), 0);
  EXPECT_EQ(r.rate(), 1);
  EXPECT_EQ(r.currency(), "USD");
  EXPECT_EQ(r.buybonus(), 100);
  EXPECT_EQ(r.uid(), uid_);
  EXPECT_EQ(r.betinfo(), kBetInfo);
  EXPECT_EQ(r.pic(), "");
  EXPECT_EQ(r.customdata(), "");
}

TEST_F(OperationsTest, GetInfoCancelsPurchasesNeitherBalanceCanPay) {
  struct Case {
    double realBalance, balance;
    int64_t wantCount, wantSpinType;
  };
  for (Case c :
       {Case{150, 199, 0, 0}, Case{150, 200, 2, 2}, Case{200, 0, 2, 2}}) {
    SCOPED_TRACE(c.balance);
    SetUp();
    With([&](logic::Slot& s) {
      s.FreeSpCount.Set(2);
      s.Bet.Set(1);
      s.SpinType.Set(2);
      s.RealBalance.Set(c.realBalance);
      s.Balance.Set(c.balance);
      s.FgCount.Set(4);
    });
    slot::GetInfoRet r = GetInfo(H(), {});
    EXPECT_EQ(r.freespcount(), 4);  // the free spins still to play
    EXPECT_EQ(r.balance(), c.realBalance + c.balance);
    With([&](logic::Slot& s) {
      EXPECT_EQ(s.FreeSpCount.Get(), c.wantCount);
      EXPECT_EQ(s.SpinType.Get(), c.wantSpinType);
    });
  }
}

TEST_F(OperationsTest, EachBalanceMustCoverTheCostOnItsOwn) {
  With([](logic::Slot& s) {
    s.RealBalance.Set(50);
    s.Balance.Set(60);
  });
  slot::SpinRet r = SpinAt(100);
  EXPECT_EQ(r.err(), "server.bz");
  slot::SpinRet only;
  only.set_err("server.bz");
  EXPECT_EQ(r.SerializeAsString(), only.SerializeAsString());
  With([](logic::Slot& s) {
    EXPECT_EQ(s.RealBalance.Get(), 50);
    EXPECT_EQ(s.Balance.Get(), 60);
    EXPECT_EQ(s.SpinCount.Get(), 0);
  });
}

TEST_F(OperationsTest, CostIsTakenFromTheFirstBalanceThatCoversIt) {
  struct Case {
    double realBalance, balance;
    int64_t fgCount;
    double wantReal, wantBalance;
  };
  const Case cases[] = {
      // Pays 1 from the play balance and wins 2 there.
      {0, 100000, 0, 0, 100001},
      // A free spin's win goes to the first balance.
      {0, 100000, 3, 2, 100000},
      // Once the first balance covers the cost it pays and wins there.
      {10, 100000, 0, 11, 100000},
      // A negative first balance does not cover a cost of 0.
      {-1, 100000, 3, -1, 100002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.realBalance);
    SetUp();
    With([&](logic::Slot& s) {
      s.RealBalance.Set(c.realBalance);
      s.Balance.Set(c.balance);
      s.FgCount.Set(c.fgCount);
      s.Bet.Set(1);
      s.Status.Set(c.fgCount > 0 ? 2 : 0);
    });
    slot::SpinRet r = SpinAt(1);
    ASSERT_EQ(r.err(), "");
    EXPECT_EQ(r.balance(), c.wantReal + c.wantBalance);
    With([&](logic::Slot& s) {
      EXPECT_EQ(s.RealBalance.Get(), c.wantReal);
      EXPECT_EQ(s.Balance.Get(), c.wantBalance);
      EXPECT_EQ(s.SpinBalance.Get(), c.fgCount > 0 ? 0 : 1);
      EXPECT_EQ(s.WinBalance.Get(), 2);
      EXPECT_EQ(s.WinCount.Get(), 1);
      EXPECT_EQ(s.SpinCount.Get(), 1);
    });
  }
}

TEST_F(OperationsTest, BetsTheSessionCannotHoldAreRefusedUntouched) {
  for (double bet : {0.0, -1.0, kNaN, kInf, -kInf, 4e-10, 5e-10, 9.99e-10}) {
    SCOPED_TRACE(bet);
    slot::SpinRet r = SpinAt(bet);
    EXPECT_EQ(r.err(), "server.bhf");
    EXPECT_EQ(r.balance(), 0);
    With([](logic::Slot& s) {
      EXPECT_EQ(s.Balance.Get(), 100000);
      EXPECT_EQ(s.SpinCount.Get(), 0);
      EXPECT_EQ(s.Bet.Get(), 2);
    });
  }
}

TEST_F(OperationsTest, BuyFreeRecordsAffordablePurchasesOnly) {
  struct Case {
    const char* name;
    double bet;
    int64_t count;
    double buyBonus;
    double realBalance, balance;
    int64_t fgCount;
    // Reply and session afterwards.
    double wantBet;
    int64_t wantCount;
    int64_t wantSpinType;
    const char* wantErr = "";
  };
  const Case cases[] = {
      {"wrong price multiple", 2, 1, 99, 0, 100000, 0, 0, 0, 0},
      {"price not a number", 2, 1, kNaN, 0, 100000, 0, 0, 0, 0},
      {"one balance covers it exactly", 2, 1, 100, 0, 200, 0, 2, 1, 2},
      {"first balance covers it", 3, 1, 100, 300, 0, 0, 3, 1, 2},
      {"sum would cover, neither does", 2, 1, 100, 100, 199, 0, 2, 0, 0},
      {"zero count", 1, 0, 100, 0, 100000, 0, 2, 0, 0},
      {"negative count", 1, -3, 100, 0, 100000, 0, 2, 0, 0},
      {"zero bet", 0, 1, 100, 0, 100000, 0, 2, 0, 0},
      {"negative bet", -1, 1, 100, 0, 100000, 0, 2, 0, 0},
      {"bet not a number", kNaN, 1, 100, 0, 100000, 0, 2, 0, 0},
      {"infinite bet", kInf, 1, 100, 0, 100000, 0, 2, 0, 0},
      // A purchase would start a second series on the running one's
      // document: refused until the series ends.
      {"during a series at its bet", 2, 1, 100, 0, 100000, 3, 2, 0, 1,
       "server.series"},
      {"during a series at another bet", 1, 1, 100, 0, 100000, 3, 2, 0, 1,
       "server.series"},
      {"during a series, zero count", 2, 0, 100, 0, 100000, 3, 2, 0, 1},
      {"bet stored rounded", 1.0000000004, 1, 100, 0, 100000, 0, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    With([&](logic::Slot& s) {
      s.RealBalance.Set(c.realBalance);
      s.Balance.Set(c.balance);
      s.FgCount.Set(c.fgCount);
      s.SpinType.Set(c.fgCount > 0 ? 1 : 0);
    });
    slot::BuyFreeRet r = Buy(c.bet, c.count, c.buyBonus);
    EXPECT_EQ(r.err(), c.wantErr);
    EXPECT_EQ(r.buybonus(), 100);
    EXPECT_EQ(r.bet(), c.wantBet);
    EXPECT_EQ(r.count(), c.wantCount);
    With([&](logic::Slot& s) {
      EXPECT_EQ(s.FreeSpCount.Get(), c.wantCount);
      EXPECT_EQ(s.SpinType.Get(), c.wantSpinType);
      EXPECT_EQ(s.RealBalance.Get(), c.realBalance);  // nothing is charged here
      EXPECT_EQ(s.Balance.Get(), c.balance);
    });
  }
}

TEST_F(OperationsTest, PurchasesAddUpAndHoldTheirRoundedBet) {
  EXPECT_EQ(Buy(1.0000000004, 1).count(), 1);
  EXPECT_EQ(Buy(1, 1).count(), 2);  // the stored bet is 1
  // The unrounded bet is not the held one: refused, nothing charged.
  EXPECT_EQ(SpinAt(1.0000000004).err(), "server.bhf");
  slot::SpinRet r = SpinAt(1);
  EXPECT_EQ(r.err(), "");
  EXPECT_EQ(r.balance(), 100000 - 100);
  With([](logic::Slot& s) {
    EXPECT_EQ(s.FreeSpCount.Get(), 1);
    EXPECT_EQ(s.SpinCount.Get(), 1);
  });
}

// Sequences that once let a player win at one bet what was staked at
// another. Paying(): a base or free spin wins 2 x its bet, a bought trigger
// spin wins nothing, a series has 3 sticky or 2 raining free spins.
TEST_F(OperationsTest, HeldBetSequencesSettleAtTheBetThatWasStaked) {
  enum Op { kBuy, kSpin, kSelect };
  struct Step {
    Op op;
    double bet;       // kBuy, kSpin: the request's bet; kSelect: the mode
    const char* err;  // kSpin: the reply's err
    double want;  // kBuy: reply count; kSpin: shown balance; kSelect: FgCount
  };
  struct Case {
    const char* name;
    // A series won by scatters waits at this bet (0: none).
    double wonAt;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a bought series pays at the bet it was bought at",
       0,
       {{kBuy, 1, "", 1},
        {kSpin, 1, "", 99900},
        {kSpin, 1000, "server.series", 99900},
        {kSelect, 0, "", 2},
        {kSpin, 1000, "", 99902},
        {kSpin, 1000, "", 99904},
        // The series is over: the bet is free again.
        {kSpin, 1000, "", 100904}}},
      {"a won series pays at the bet that won it",
       0.5,
       {{kSpin, 1000, "server.series", 100000},
        {kBuy, 1000, "", 0},
        {kBuy, 0.5, "", 0},
        {kSelect, 1, "", 3},
        {kSpin, 1000, "", 100001},
        {kSpin, 0.5, "", 100002},
        {kSpin, 2, "", 100003}}},
      {"stacked purchases keep the first purchase's bet",
       0,
       {{kBuy, 2, "", 1},
        {kBuy, 50, "", 1},
        {kSpin, 50, "server.bhf", 100000},
        {kSpin, 2, "", 99800},
        {kSelect, 1, "", 3},
        {kSpin, 50, "", 99804},
        {kSpin, 50, "", 99808},
        {kSpin, 50, "", 99812}}},
      {"a pending purchase keeps its price",
       0,
       {{kBuy, 0.01, "", 1},
        {kBuy, 0.01, "", 2},
        {kSpin, 0.01, "", 99999},
        // The next bought trigger waits for the first series to end.
        {kSpin, 50, "server.series", 99999},
        {kSpin, 0.01, "server.series", 99999},
        {kSelect, 2, "", 2},
        {kSpin, 50, "", 99999.02},
        {kSpin, 50, "", 99999.04},
        {kSpin, 50, "server.bhf", 99999.04},
        {kSpin, 0.01, "", 99998.04}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.wonAt > 0) {
      With([&](logic::Slot& s) {
        s.Status.Set(1);
        s.Bet.Set(c.wonAt);
        s.Data.Set("{\"scatterNum\":1,\"scatterCount\":4}");
      });
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      SCOPED_TRACE(i);
      if (st.op == kBuy) {
        EXPECT_EQ(Buy(st.bet, 1).count(), st.want);
      } else if (st.op == kSpin) {
        slot::SpinRet r = SpinAt(st.bet);
        EXPECT_EQ(r.err(), st.err);
        EXPECT_EQ(GetInfo(H(), {}).balance(), st.want);
      } else {
        slot::PlayerSelectReq req;
        req.set_select(static_cast<int32_t>(st.bet));
        EXPECT_EQ(PlayerSelect(H(), req).err(), "");
        With([&](logic::Slot& s) { EXPECT_EQ(s.FgCount.Get(), st.want); });
      }
    }
  }
}

TEST_F(OperationsTest, EverySettledSpinHasARoundIdOfItsOwn) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    slot::SpinRet r = SpinAt(1);
    ASSERT_EQ(r.err(), "");
    EXPECT_EQ(r.roundid().size(), 29u) << r.roundid();
    if (!ids.empty()) EXPECT_LT(ids.back(), r.roundid());  // by time
    ids.push_back(r.roundid());
  }
  EXPECT_EQ(SpinAt(0).roundid(), "");  // refused: no round
}

TEST_F(OperationsTest, BetsBelowTheMoneyPrecisionAreNeverPlayed) {
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(SpinAt(5e-10).err(), "server.bhf");
  }
  EXPECT_EQ(Buy(5e-10, 1).count(), 0);
  EXPECT_EQ(SpinAt(1e-9).err(), "");  // the smallest amount money is kept to
  With([](logic::Slot& s) {
    EXPECT_EQ(s.SpinCount.Get(), 1);
    EXPECT_EQ(s.SpinBalance.Get(), 1e-9);
    EXPECT_EQ(s.FreeSpCount.Get(), 0);
  });
}

TEST_F(OperationsTest, PurchaseDuringASeriesIsRefusedUntilItEnds) {
  With([](logic::Slot& s) {
    s.FgCount.Set(1);
    s.SpinType.Set(3);
    s.Status.Set(2);
    s.Bet.Set(2);
    s.Data.Set("{\"Fsci\":2,\"Idx\":1}");
  });
  slot::BuyFreeRet refused = Buy(2, 1);
  EXPECT_EQ(refused.err(), "server.series");
  EXPECT_EQ(refused.count(), 0);
  EXPECT_EQ(refused.bet(), 2);
  // The series' last free spin.
  slot::SpinRet last = SpinAt(2);
  EXPECT_EQ(last.free(), 0);
  EXPECT_EQ(last.balance(), 100000 + 4);
  ASSERT_EQ(Buy(2, 1).count(), 1);
  slot::SpinRet trigger = SpinAt(2);  // the bought trigger spin
  EXPECT_EQ(trigger.mul(), 0);
  EXPECT_EQ(trigger.balance(), 100000 + 4 - 200);
  With([](logic::Slot& s) {
    EXPECT_EQ(s.FreeSpCount.Get(), 0);
    EXPECT_EQ(s.SpinType.Get(), 3);
    EXPECT_EQ(s.Status.Get(), 1);
    EXPECT_EQ(s.FgCount.Get(), 0);
  });
}

// A won series waiting for its mode keeps the scatter count and reels of the
// spin that won it: nothing may start a second series on its document.
TEST_F(OperationsTest, AWaitingSeriesRefusesSpinsAndPurchasesInOrder) {
  const std::string doc = "{\"scatterNum\":1,\"scatterCount\":4}";
  With([&](logic::Slot& s) {
    s.Status.Set(1);
    s.Bet.Set(2);
    s.Data.Set(doc);
  });
  struct Case {
    double bet;
    const char* err;
  };
  // An unplayable bet first, then the waiting series, before the held bet.
  const Case spins[] = {{0, "server.bhf"},     {kNaN, "server.bhf"},
                        {5e-10, "server.bhf"}, {2, "server.series"},
                        {5, "server.series"},  {1e6, "server.series"}};
  for (const Case& c : spins) {
    SCOPED_TRACE(c.bet);
    EXPECT_EQ(SpinAt(c.bet).err(), c.err);
  }
  slot::BuyFreeRet buy = Buy(2, 1);
  EXPECT_EQ(buy.err(), "server.series");
  EXPECT_EQ(buy.count(), 0);
  EXPECT_EQ(buy.bet(), 2);
  EXPECT_EQ(Buy(0, 1).err(), "");  // an unplayable bet: refused as before
  With([&](logic::Slot& s) {
    EXPECT_EQ(s.SpinCount.Get(), 0);
    EXPECT_EQ(s.GetBalance(), 100000);
    EXPECT_EQ(s.FreeSpCount.Get(), 0);
    EXPECT_EQ(s.Bet.Get(), 2);
    EXPECT_EQ(s.Status.Get(), 1);
    EXPECT_EQ(s.Data.Get(), doc);
  });
  // Once the mode is chosen the series plays at its own count.
  slot::PlayerSelectReq select;
  select.set_select(1);
  EXPECT_EQ(PlayerSelect(H(), select).err(), "");
  EXPECT_EQ(SpinAt(2).err(), "");
}

TEST_F(OperationsTest, PlayerSelectSetsTheSeriesFromTheChosenTable) {
  // Paying(): scatterSticky gives 3 spins, scatterRain 2, for every count.
  struct Case {
    int32_t select;
    const char* doc;
    int64_t wantFgCount, wantSelect;
    const char* wantCustom;
    int64_t wantScatterNum;
  };
  const Case cases[] = {
      {1, "{\"scatterNum\":1,\"scatterCount\":4}", 3, 1, "1", 0},
      {2, "{\"scatterNum\":1,\"scatterCount\":4}", 2, 2, "2", 0},
      {0, "{\"scatterNum\":2,\"scatterCount\":6}", 2, 0, "0", 1},
      {7, "{\"scatterNum\":1,\"scatterCount\":5}", 2, 7, "7", 0},
      // No table entry for the count.
      {1, "{\"scatterNum\":1,\"scatterCount\":99}", 0, 1, "1", 0},
      // Nothing waiting: only the stage moves.
      {1, "{\"Fsci\":2,\"scatterNum\":0}", 9, 5, "2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    SetUp();
    With([&](logic::Slot& s) {
      s.Status.Set(1);
      s.Data.Set(c.doc);
      s.FgCount.Set(9);
      s.Select.Set(5);
    });
    slot::PlayerSelectReq req;
    req.set_select(c.select);
    req.set_orderid("o-1");
    slot::PlayerSelectRet r = PlayerSelect(H(), req);
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(r.select(), c.select);
    EXPECT_EQ(r.orderid(), "o-1");
    EXPECT_EQ(r.custom(), c.wantCustom);
    With([&](logic::Slot& s) {
      EXPECT_EQ(s.FgCount.Get(), c.wantFgCount);
      EXPECT_EQ(s.Select.Get(), c.wantSelect);
      EXPECT_EQ(s.Status.Get(), 2);
      json::CustomData doc;
      EXPECT_TRUE(json::UnmarshalJSON(s.Data.Get(), &doc).ok());
      EXPECT_EQ(doc.ScatterNum, c.wantScatterNum);
    });
    EXPECT_EQ(PlayerSelect(H(), req).err(), "no free mode");  // already chosen
  }
}

// Before the choice, getFreeInfo tells the spins each mode gives, and the
// choice then gives exactly that many.
TEST_F(OperationsTest, GetFreeInfoTellsTheSpinsOfEachModeBeforeTheChoice) {
  // Paying(): scatterSticky gives 3 spins, scatterRain 2, for every count.
  const struct {
    int64_t status;
    const char* doc;
    int64_t sticky, raining;
  } cases[] = {
      {1, "{\"scatterNum\":1,\"scatterCount\":4}", 3, 2},
      {1, "{\"scatterNum\":2,\"scatterCount\":6}", 3, 2},
      {1, "{\"scatterNum\":1,\"scatterCount\":99}", 0, 0},  // no entry
      {1, "{\"Fsci\":2,\"scatterNum\":0}", 0, 0},           // nothing waits
      {2, "{\"scatterNum\":1,\"scatterCount\":4}", 0, 0},   // chosen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    for (int32_t select : {1, 2}) {
      SetUp();
      With([&](logic::Slot& s) {
        s.Status.Set(c.status);
        s.Data.Set(c.doc);
        s.FgCount.Set(0);
      });
      const slot::GetFreeInfoRet info = GetFreeInfo(H(), {});
      EXPECT_EQ(info.stickyspins(), c.sticky);
      EXPECT_EQ(info.rainingspins(), c.raining);
      if (c.status != 1) continue;
      slot::PlayerSelectReq req;
      req.set_select(select);
      ASSERT_EQ(PlayerSelect(H(), req).err(), "");
      With([&](logic::Slot& s) {
        EXPECT_EQ(s.FgCount.Get(),
                  select == 1 ? info.stickyspins() : info.rainingspins());
      });
    }
  }
}

TEST_F(OperationsTest, GetFreeInfoReportsThePlayBalanceAlone) {
  With([](logic::Slot& s) {
    s.RealBalance.Set(30);
    s.Balance.Set(100);
    s.Status.Set(1);
    s.Data.Set("{\"SpinImage\":[{\"winGold\":1.5}],\"scatterNum\":1}");
  });
  slot::GetFreeInfoRet r = GetFreeInfo(H(), {});
  EXPECT_EQ(r.balance(), 100);
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.bet(), 2);
  EXPECT_EQ(r.spinlist().rfind("{\"si\":[{\"cards\":null,\"winGold\":1.5,", 0),
            0u)
      << r.spinlist();
  EXPECT_EQ(GetInfo(H(), {}).balance(), 130);
}

TEST_F(OperationsTest, RefusedRequestsAnswerEmptyAndChangeNothing) {
  struct Case {
    const char* name;
    utils::Header header;
  };
  utils::Header noUid;
  noUid.Add("gt", "MOSVEK");
  noUid.Add("token", "tok");
  const Case cases[] = {{"no uid", noUid},
                        {"wrong token", H("MOSVEK", "bad")},
                        {"no token", H("MOSVEK", "")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot::SpinReq spin;
    spin.set_bet(1);
    EXPECT_EQ(Spin(c.header, spin).err(),
              std::string(c.name) == "no uid" ? "server.bhf" : "server.dlgq");
    EXPECT_EQ(GetInfo(c.header, {}).ByteSizeLong(), 0u);
    EXPECT_EQ(GetFreeInfo(c.header, {}).ByteSizeLong(), 0u);
    EXPECT_EQ(Heart(c.header, {}).SerializeAsString(),
              std::string("\x12\x00", 2));
    EXPECT_EQ(PlayerSelect(c.header, {}).ByteSizeLong(), 0u);
    slot::BuyFreeReq buy;
    buy.set_bet(1);
    buy.set_count(1);
    buy.set_buybonus(100);
    EXPECT_EQ(BuyFree(c.header, buy).ByteSizeLong(), 0u);
  }
  With([](logic::Slot& s) {
    EXPECT_EQ(s.Balance.Get(), 100000);
    EXPECT_EQ(s.FreeSpCount.Get(), 0);
    EXPECT_EQ(s.SpinCount.Get(), 0);
  });
}

// A stored series the engine cannot play (a remembered wild outside the
// grid: no version of this game writes one) refuses the spin and the mode
// choice, and charges, draws and changes nothing.
TEST_F(OperationsTest, AStoredSeriesTheEngineCannotHoldIsRefusedUnchanged) {
  json::CustomData doc;
  doc.Fsci = config::kStickyMode;
  doc.ScatterNum = 1;
  doc.StickyWilds.push_back({13, 9, 0});
  std::string text;
  ASSERT_TRUE(json::MarshalJSON(doc, &text));
  for (const int64_t status : {config::kModeChosen, config::kModeAwaited}) {
    SCOPED_TRACE(status);
    With([&](logic::Slot& s) {
      s.Data.Set(text);
      s.FgCount.Set(status == config::kModeChosen ? 3 : 0);
      s.Status.Set(status);
    });
    const std::string before = With(
        [](logic::Slot& s) { return store::ToRecord(s).SerializeAsString(); });
    if (status == config::kModeChosen) {
      EXPECT_EQ(SpinAt(1).err(), "server.cfg");
    } else {
      slot::PlayerSelectReq req;
      req.set_select(static_cast<int32_t>(config::kStickyMode));
      EXPECT_EQ(PlayerSelect(H(), req).err(), "server.cfg");
    }
    EXPECT_EQ(With([](logic::Slot& s) {
                return store::ToRecord(s).SerializeAsString();
              }),
              before);
  }
}

TEST_F(OperationsTest, GameTypeIsCheckedByInfoSelectAndBuyOnly) {
  utils::Header other = H("MOSVEK1");
  With([](logic::Slot& s) { s.Status.Set(1); });
  EXPECT_EQ(GetInfo(other, {}).ByteSizeLong(), 0u);
  EXPECT_EQ(GetFreeInfo(other, {}).ByteSizeLong(), 0u);
  EXPECT_EQ(PlayerSelect(other, {}).ByteSizeLong(), 0u);
  EXPECT_EQ(BuyFree(other, {}).ByteSizeLong(), 0u);
  // Spin and Heart work on that game type's own session, which has no token.
  slot::SpinReq spin;
  spin.set_bet(1);
  EXPECT_EQ(Spin(other, spin).err(), "server.dlgq");
  // A refused request leaves no session behind.
  EXPECT_FALSE(logic::HasSlot("MOSVEK1", uid_));
}

TEST_F(OperationsTest, RefusedStrangersLeaveNoSessionBehind) {
  const size_t before = logic::DefaultRegistry().size();
  for (int i = 0; i < 200; ++i) {
    utils::Header h;
    h.Add("uid", "stranger" + std::to_string(i));
    h.Add("gt", "MOSVEK");
    h.Add("token", "guess");
    slot::SpinReq spin;
    spin.set_bet(1);
    EXPECT_EQ(Spin(h, spin).err(), "server.dlgq");
    EXPECT_EQ(GetInfo(h, {}).ByteSizeLong(), 0u);
    Heart(h, {});
  }
  EXPECT_EQ(logic::DefaultRegistry().size(), before);
}

TEST_F(OperationsTest, ConcurrentSpinsOfOnePlayerSettleEachOnce) {
  constexpr int kThreads = 4, kSpins = 50;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSpins; ++i) ok += SpinAt(1).err().empty() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kThreads * kSpins);
  With([](logic::Slot& s) {
    EXPECT_EQ(s.SpinCount.Get(), kThreads * kSpins);
    EXPECT_EQ(s.GetBalance(), 100000 + kThreads * kSpins);  // each spin nets +1
  });
}

}  // namespace
}  // namespace mosvek
