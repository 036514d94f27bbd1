// A seeded random walk of several players over every stage of the free-spin
// series on the shipped model: logins, spins at random bets (wrong ones
// included) in every stage, purchases at random bets, mode choices and
// requests with a wrong token. After every step the session is checked
// against a ledger the test keeps on its own: which bet each pending
// purchase and each won series was staked at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/slots/random/rand_item.h"
#include "lib/slots/random/random.h"
#include "lib/utils/money.h"
#include "src/Auth/method/auth.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/session_access.h"

namespace mosvek {
namespace {

// Everything a request may change in a session.
struct Snapshot {
  double realBalance, balance, bet, spinBalance, winBalance;
  int64_t freeSpCount, fgCount, status, spinType, spinCount, winCount;
  std::string data;
  int64_t scatterNum;

  bool operator==(const Snapshot&) const = default;
};

// What the test knows of one player independently of the server.
struct Player {
  std::string uid, token;
  std::deque<double> purchases;  // bets of purchases not yet played
  std::deque<double> waiting;    // bets of won series waiting for a choice
  double seriesBet = 0;          // bet of the series being played
  int64_t fgCount = 0;           // free spins left in that series

  // The bet every stake and win is held to, or NaN when none is.
  double HeldBet() const {
    if (fgCount > 0) return seriesBet;
    if (!waiting.empty()) return waiting.front();
    if (!purchases.empty()) return purchases.front();
    return std::numeric_limits<double>::quiet_NaN();
  }
  // A won series waits for its mode choice.
  bool SeriesAwaitsMode() const { return fgCount <= 0 && !waiting.empty(); }
  // A series waits or runs: no purchase may start another.
  bool SeriesPending() const { return fgCount > 0 || !waiting.empty(); }
};

class HeldBetWalkTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const utils::Status loaded =
        config::InitFromDir(MOSVEK_SOURCE_DIR "/config/mosvek/");
    ASSERT_TRUE(loaded.ok()) << loaded.message();
  }

  static Snapshot Take(const Player& p) {
    std::shared_ptr<logic::Slot> slot = logic::GetSlot("MOSVEK", p.uid);
    std::lock_guard<logic::Slot> lock(*slot);
    json::CustomData doc;
    if (!slot->Data.Get().empty())
      (void)json::UnmarshalJSON(slot->Data.Get(), &doc);
    return Snapshot{slot->RealBalance.Get(), slot->Balance.Get(),
                    slot->Bet.Get(),         slot->SpinBalance.Get(),
                    slot->WinBalance.Get(),  slot->FreeSpCount.Get(),
                    slot->FgCount.Get(),     slot->Status.Get(),
                    slot->SpinType.Get(),    slot->SpinCount.Get(),
                    slot->WinCount.Get(),    slot->Data.Get(),
                    doc.ScatterNum};
  }

  static utils::Header Headers(const Player& p, bool goodToken) {
    utils::Header h;
    h.Add("uid", p.uid);
    h.Add("gt", "MOSVEK");
    h.Add("token", goodToken ? p.token : p.token + "x");
    return h;
  }

  static Player Login() {
    auth2::AuthReq req;
    req.set_gametype("MOSVEK");
    auth::AuthResult r = auth::Auth({}, req);
    Player p;
    p.uid = r.ret.user().uid();
    p.token = r.ret.token();
    return p;
  }
};

TEST_F(HeldBetWalkTest, EveryStakeAndWinStaysAtTheBetItWasMadeAt) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double bets[] = {0.01, 0.2,          1,     2, 2,  5,   50,
                         1000, 1.0000000004, 5e-10, 0, -3, kNaN};
  std::mt19937_64 rng(20261215);
  // Every draw of the engine seeded too: the walk is the same on every run.
  engine_fixture::SeededRandom draws(1215);
  slots::random::Xoshiro256 direct(2026), order(2027);
  slots::random::ThreadGenerators useDirect(direct, order);
  auto pick = [&](int n) {
    return static_cast<int>(std::uniform_int_distribution<>(0, n - 1)(rng));
  };
  std::vector<Player> players = {Login(), Login(), Login()};
  int spins = 0, freeSpins = 0, bought = 0, refusedHeld = 0, selects = 0;

  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE(step);
    if (pick(100) < 1) players.push_back(Login());
    Player& p = players[pick(static_cast<int>(players.size()))];
    const Snapshot before = Take(p);
    ASSERT_EQ(before.freeSpCount, static_cast<int64_t>(p.purchases.size()));
    ASSERT_EQ(before.fgCount, p.fgCount);
    const double bet = bets[pick(std::size(bets))];
    const int action = pick(100);

    if (action < 4) {  // any request with a wrong token changes nothing
      slot::SpinReq spin;
      spin.set_bet(2);
      EXPECT_EQ(Spin(Headers(p, false), spin).err(), "server.dlgq");
      slot::BuyFreeReq buy;
      buy.set_bet(2);
      buy.set_count(1);
      buy.set_buybonus(100);
      EXPECT_EQ(BuyFree(Headers(p, false), buy).count(), 0);
      EXPECT_EQ(PlayerSelect(Headers(p, false), {}).err(), "");
      EXPECT_EQ(Take(p), before);
    } else if (action < 20) {  // a purchase
      slot::BuyFreeReq req;
      req.set_bet(bet);
      req.set_count(1);
      req.set_buybonus(100);
      const slot::BuyFreeRet r = BuyFree(Headers(p, true), req);
      const double held = p.HeldBet();
      const double stored = utils::ParseFloat64(bet);
      const bool series = PlayableBet(bet) && p.SeriesPending();
      EXPECT_EQ(r.err(), series ? "server.series" : "");
      const bool accepted = PlayableBet(bet) && !series &&
                            (std::isnan(held) || stored == held) &&
                            (before.realBalance >= bet * kBuyBonus ||
                             before.balance >= bet * kBuyBonus);
      const Snapshot after = Take(p);
      if (accepted) {
        p.purchases.push_back(stored);
        EXPECT_EQ(after.freeSpCount, before.freeSpCount + 1);
        EXPECT_EQ(after.bet, stored);
      } else {
        EXPECT_EQ(after, before);
      }
      EXPECT_EQ(r.count(), after.freeSpCount);
      EXPECT_EQ(r.bet(), after.bet);
      EXPECT_EQ(after.realBalance, before.realBalance);  // charged by the spin
      EXPECT_EQ(after.balance, before.balance);
    } else if (action < 30) {  // a mode choice
      slot::PlayerSelectReq req;
      req.set_select(pick(3));
      const slot::PlayerSelectRet r = PlayerSelect(Headers(p, true), req);
      const Snapshot after = Take(p);
      if (before.status != 1) {
        EXPECT_EQ(r.err(), "no free mode");
        EXPECT_EQ(after, before);
        continue;
      }
      EXPECT_EQ(r.err(), "");
      ++selects;
      if (!p.waiting.empty()) {
        p.seriesBet = p.waiting.front();
        p.waiting.pop_front();
      }
      p.fgCount = after.fgCount;
      EXPECT_EQ(after.realBalance + after.balance,
                before.realBalance + before.balance);
    } else {  // a spin
      slot::SpinReq req;
      req.set_bet(bet);
      const slot::SpinRet r = SpinWith(Headers(p, true), req, draws);
      const Snapshot after = Take(p);
      const double held = p.HeldBet();
      const bool free = p.fgCount > 0;
      const bool buy = !free && !p.purchases.empty();
      const double played = free ? p.seriesBet : bet;
      const double cost = free ? 0 : buy ? bet * kBuyBonus : bet;
      std::string want;
      // A bet money cannot hold is refused in every stage, a bet other than
      // the held one everywhere but in free spins.
      if (!PlayableBet(bet)) {
        want = "server.bhf";
      } else if (p.SeriesAwaitsMode()) {
        want = "server.series";  // no second trigger while a series waits
      } else if (!free && !std::isnan(held) && bet != held) {
        want = "server.bhf";
      } else if (cost > before.realBalance && cost > before.balance) {
        want = "server.bz";
      }
      ASSERT_EQ(r.err(), want) << "bet " << bet << " held " << held;
      if (!want.empty()) {
        refusedHeld += want == "server.bhf" && PlayableBet(bet);
        EXPECT_EQ(after, before);
        continue;
      }
      ++spins;
      freeSpins += free;
      bought += buy;
      // Paid at the bet the series or the purchase was staked at.
      EXPECT_EQ(r.bet(), static_cast<float>(played));
      EXPECT_NEAR(after.spinBalance - before.spinBalance, cost, 1e-6);
      const double win = after.winBalance - before.winBalance;
      EXPECT_NEAR(win, r.mul() * played, played * 1e-9 + 1e-6);
      EXPECT_NEAR((after.realBalance + after.balance) -
                      (before.realBalance + before.balance),
                  win - cost, 1e-6);
      EXPECT_NEAR(r.balance(), after.realBalance + after.balance, 1e-6);
      if (buy) p.purchases.pop_front();
      // Each series this spin won waits at the bet it was played at, as the
      // session stores it (rounded to 9 decimals).
      for (int64_t n = before.scatterNum; n < after.scatterNum; ++n) {
        p.waiting.push_back(utils::ParseFloat64(played));
      }
      p.fgCount = r.free();
    }
  }
  // The walk must have reached every stage it checks.
  EXPECT_GT(freeSpins, 100);
  EXPECT_GT(bought, 20);
  EXPECT_GT(selects, 20);
  EXPECT_GT(refusedHeld, 50);
  EXPECT_GT(spins, 1000);
}

}  // namespace
}  // namespace mosvek
