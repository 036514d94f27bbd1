// The simulator's player against the operations a client calls: the same
// seeded draws played through Spin, PlayerSelect and BuyFree (headers,
// token, registry session) and through sim::Player must leave every balance,
// counter and free-spin document identical, step by step. So must the
// operations when every spin reads its free-spin document back from the
// session's text, instead of taking the one the thread wrote last.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/method/mosvek/operations.h"
#include "src/MOSVEK/sim/player.h"
#include "src/MOSVEK/sim/streams.h"

namespace sim {
namespace {

constexpr uint64_t kSeed = 20260101;
constexpr int kSteps = 4000;
constexpr int kBuyEvery = 61;  // every 61st step is a purchase

// Step i buys a bonus (in mode BuyMode(i)) or plays a stake.
bool IsBuy(int i) { return i % kBuyEvery == kBuyEvery - 1; }
int64_t BuyMode(int i) {
  return (i / kBuyEvery) % 2 == 0 ? kStickyMode : kRainingMode;
}

struct Snapshot {
  double realBalance, balance, bet, spinBalance, winBalance;
  int64_t freeSpCount, fgCount, status, spinType, select, spinCount, winCount;
  std::string data;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(logic::Slot& s) {
  std::lock_guard<logic::Slot> lock(s);
  return {s.RealBalance.Get(), s.Balance.Get(),    s.Bet.Get(),
          s.SpinBalance.Get(), s.WinBalance.Get(), s.FreeSpCount.Get(),
          s.FgCount.Get(),     s.Status.Get(),     s.SpinType.Get(),
          s.Select.Get(),      s.SpinCount.Get(),  s.WinCount.Get(),
          s.Data.Get()};
}

// A client of the operations: what sim::Player does, request by request.
class Client {
 public:
  // `readBack`: after each spin the session's document text gains a trailing
  // blank, so the next spin cannot recognise it as the text it wrote and
  // reads the document back from the text.
  Client(slots::random::IRandom& random, bool readBack)
      : random_(random), readBack_(readBack) {
    const std::string uid = readBack ? "sim-read-back" : "sim-equality";
    slot_ = logic::GetSlot("MOSVEK", uid);
    std::lock_guard<logic::Slot> lock(*slot_);
    slot_->Token.Set("tok");
    header_.Add("uid", uid);
    header_.Add("gt", "MOSVEK");
    header_.Add("token", "tok");
  }

  void Stake() {
    SpinOnce();
    PlayWaitingSeries(-1);
  }

  void Buy(int64_t mode) {
    slot::BuyFreeReq req;
    req.set_bet(1);
    req.set_count(1);
    req.set_buybonus(100);
    ASSERT_EQ(mosvek::BuyFree(header_, req).count(), 1);
    SpinOnce();
    PlayWaitingSeries(mode);
  }

  logic::Slot& session() { return *slot_; }

 private:
  void SpinOnce() {
    slot::SpinReq req;
    req.set_bet(1);
    ASSERT_EQ(mosvek::SpinWith(header_, req, random_).err(), "");
    if (readBack_) {
      std::lock_guard<logic::Slot> lock(*slot_);
      slot_->Data.Set(slot_->Data.Get() + " ");
    }
  }

  int64_t Get(const dbo::DboInt logic::Slot::*value) {
    std::lock_guard<logic::Slot> lock(*slot_);
    return ((*slot_).*value).Get();
  }

  // `mode` -1: the stakes' alternation, sticky first.
  void PlayWaitingSeries(int64_t mode) {
    while (Get(&logic::Slot::Status) == 1) {
      slot::PlayerSelectReq req;
      int64_t m = mode;
      if (m < 0) m = (alternate_++ % 2 == 0) ? kStickyMode : kRainingMode;
      req.set_select(static_cast<int32_t>(m));
      ASSERT_EQ(mosvek::PlayerSelect(header_, req).err(), "");
      while (Get(&logic::Slot::FgCount) > 0) SpinOnce();
    }
  }

  slots::random::IRandom& random_;
  bool readBack_;
  std::shared_ptr<logic::Slot> slot_;
  utils::Header header_;
  int64_t alternate_ = 0;
};

TEST(EqualityTest, SimulatorPlaysExactlyWhatTheOperationsPlay) {
  const std::string here = __FILE__;
  const utils::Status loaded = config::InitFromDir(
      here.substr(0, here.rfind("src/MOSVEK/sim/")) + "config/mosvek");
  ASSERT_TRUE(loaded.ok()) << loaded.message();

  std::vector<Snapshot> viaOperations;
  std::vector<Snapshot> viaReadBack;
  for (bool readBack : {false, true}) {
    ChunkStreams streams(kSeed, kBaseDomain, 0);
    slots::random::ThreadGenerators use(streams.pro(), streams.order());
    Client client(streams, readBack);
    for (int i = 0; i < kSteps; ++i) {
      if (IsBuy(i)) {
        client.Buy(BuyMode(i));
      } else {
        client.Stake();
      }
      ASSERT_FALSE(HasFatalFailure());
      Snapshot s = Take(client.session());
      if (readBack) {
        ASSERT_EQ(s.data.back(), ' ');
        s.data.pop_back();
      }
      (readBack ? viaReadBack : viaOperations).push_back(std::move(s));
    }
  }
  for (int i = 0; i < kSteps; ++i) {
    const size_t at = static_cast<size_t>(i);
    ASSERT_EQ(viaReadBack[at], viaOperations[at]) << "step " << i;
  }

  ChunkStreams streams(kSeed, kBaseDomain, 0);
  slots::random::ThreadGenerators use(streams.pro(), streams.order());
  Player player(streams, Choose::kAlternate);
  Tally t;
  double paid = 0;
  int stepsWithSeries = 0;
  for (int i = 0; i < kSteps; ++i) {
    const int64_t seriesBefore = t.free[0].series + t.free[1].series;
    paid += IsBuy(i) ? player.PlayBuy(BuyMode(i), t) : player.PlayStake(t);
    if (t.free[0].series + t.free[1].series > seriesBefore) ++stepsWithSeries;
    const Snapshot s = Take(player.session());
    ASSERT_EQ(s, viaOperations[static_cast<size_t>(i)]) << "step " << i;
  }
  // The run covered what it claims to: series of both modes, purchases of
  // both modes, and wins.
  EXPECT_GT(t.free[0].series, 0);
  EXPECT_GT(t.free[1].series, 0);
  EXPECT_GT(t.buy[0].wins.n, 0);
  EXPECT_GT(t.buy[1].wins.n, 0);
  EXPECT_GT(stepsWithSeries, 5);
  // What the player counted is what the session was paid.
  EXPECT_NEAR(paid, Take(player.session()).winBalance, 1e-6);
}

}  // namespace
}  // namespace sim
