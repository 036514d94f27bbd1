// The simulator's player against the operations a client calls: the same
// seeded draws played through Spin, PlayerSelect and BuyFree (headers,
// token, registry session) and through sim::Player must pay the same win
// for every stake and purchase and leave every balance, counter, spin kind
// and free-spin document identical, step by step, over a million spins.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/sim/player.h"
#include "src/MOSVEK/sim/streams.h"

namespace sim {
namespace {

constexpr uint64_t kSeed = 20260101;
#ifdef MOSVEK_EQUALITY_SHORT
constexpr int64_t kSpins = 20'000;
#else
constexpr int64_t kSpins = 1'000'000;
#endif
// Steps played by the operations before the player replays them.
constexpr int kChunk = 4096;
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
  explicit Client(slots::random::IRandom& random) : random_(random) {
    const std::string uid = "sim-equality";
    slot_ = logic::GetSlot("MOSVEK", uid);
    std::lock_guard<logic::Slot> lock(*slot_);
    slot_->Token.Set("tok");
    header_.Add("uid", uid);
    header_.Add("gt", "MOSVEK");
    header_.Add("token", "tok");
  }

  // Each returns what the step was paid, as the replies show it (bet 1).
  double Stake() {
    paid_ = 0;
    SpinOnce();
    PlayWaitingSeries(-1);
    return paid_;
  }

  double Buy(int64_t mode) {
    paid_ = 0;
    slot::BuyFreeReq req;
    req.set_bet(1);
    req.set_count(1);
    req.set_buybonus(100);
    EXPECT_EQ(mosvek::BuyFree(header_, req).count(), 1);
    SpinOnce();
    PlayWaitingSeries(mode);
    return paid_;
  }

  logic::Slot& session() { return *slot_; }
  int64_t spins() const { return spins_; }

 private:
  void SpinOnce() {
    slot::SpinReq req;
    req.set_bet(1);
    const slot::SpinRet ret = mosvek::SpinWith(header_, req, random_);
    ASSERT_EQ(ret.err(), "");
    ++spins_;
    paid_ += ret.mul();  // the spin's win over its bet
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
  std::shared_ptr<logic::Slot> slot_;
  utils::Header header_;
  int64_t alternate_ = 0;
  int64_t spins_ = 0;
  double paid_ = 0;
};

TEST(EqualityTest, SimulatorPlaysExactlyWhatTheOperationsPlay) {
  const std::string here = __FILE__;
  const utils::Status loaded = config::InitFromDir(
      here.substr(0, here.rfind("src/MOSVEK/sim/")) + "config/mosvek");
  ASSERT_TRUE(loaded.ok()) << loaded.message();

  // Two copies of the same seeded streams: the operations draw from one,
  // the player from the other, a chunk of steps at a time.
  ChunkStreams opStreams(kSeed, kBaseDomain, 0);
  ChunkStreams simStreams(kSeed, kBaseDomain, 0);
  Client client(opStreams);
  std::unique_ptr<Player> player;
  {
    slots::random::ThreadGenerators use(simStreams.pro(), simStreams.order());
    player = std::make_unique<Player>(simStreams, Choose::kAlternate);
  }
  Tally t;
  double paid = 0;
  int stepsWithSeries = 0;
  int step = 0;
  std::vector<std::pair<double, Snapshot>> played;
  while (client.spins() < kSpins) {
    played.clear();
    {
      slots::random::ThreadGenerators use(opStreams.pro(), opStreams.order());
      for (int i = step; i < step + kChunk; ++i) {
        const double win = IsBuy(i) ? client.Buy(BuyMode(i)) : client.Stake();
        ASSERT_FALSE(HasFailure()) << "step " << i;
        played.emplace_back(win, Take(client.session()));
      }
    }
    slots::random::ThreadGenerators use(simStreams.pro(), simStreams.order());
    for (int i = step; i < step + kChunk; ++i) {
      const int64_t seriesBefore = t.free[0].series + t.free[1].series;
      const double win =
          IsBuy(i) ? player->PlayBuy(BuyMode(i), t) : player->PlayStake(t);
      paid += win;
      if (t.free[0].series + t.free[1].series > seriesBefore) {
        ++stepsWithSeries;
      }
      const auto& [replied, state] = played[static_cast<size_t>(i - step)];
      ASSERT_NEAR(win, replied, 1e-9) << "step " << i;
      ASSERT_EQ(Take(player->session()), state) << "step " << i;
    }
    step += kChunk;
  }
  // The run covered what it claims to: series of both modes, purchases of
  // both modes, and wins.
  EXPECT_GT(t.free[0].series, 0);
  EXPECT_GT(t.free[1].series, 0);
  EXPECT_GT(t.buy[0].wins.n, 0);
  EXPECT_GT(t.buy[1].wins.n, 0);
  EXPECT_GT(stepsWithSeries, 5);
  // What the player counted is what the session was paid.
  EXPECT_NEAR(paid, Take(player->session()).winBalance, 1e-6 * step);
  std::printf("%d steps, %lld spins through the operations\n", step,
              static_cast<long long>(client.spins()));
}

}  // namespace
}  // namespace sim
