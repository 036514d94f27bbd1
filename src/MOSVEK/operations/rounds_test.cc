// Rounds and retries on the shipped model, in-process with the memory store:
// every round of a seeded run (purchases and both modes included) replays
// from its record to what the player was shown, recall shows the latest ten,
// and a request sent again under its Idempotency-Key is answered with the
// first reply and changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/metrics/server_metrics.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "src/MOSVEK/operations/operations.h"
#include "src/MOSVEK/operations/rounds.h"
#include "src/MOSVEK/operations/session_access.h"

namespace mosvek {
namespace {

class RoundsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const utils::Status loaded =
        config::InitFromDir(MOSVEK_SOURCE_DIR "/config/mosvek/");
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    ASSERT_EQ(config::LoadedDigest().size(), 64u);
  }

  void SetUp() override {
    static std::atomic<int> next{700000};
    uid_ = std::to_string(next++);
    slot_ = logic::GetSlot("MOSVEK", uid_);
    std::lock_guard<logic::Slot> lock(*slot_);
    slot_->Token.Set("tok");
  }

  utils::Header H(const std::string& key = "") const {
    utils::Header h;
    h.Add("uid", uid_);
    h.Add("gt", "MOSVEK");
    h.Add("token", "tok");
    if (!key.empty()) h.Add("Idempotency-Key", key);
    return h;
  }

  // The rounds kept in the session, newest first.
  std::vector<std::string> Kept() {
    std::lock_guard<logic::Slot> lock(*slot_);
    std::vector<std::string> out;
    for (std::string_view r : slot_->rounds.Newest(logic::kKeptRounds)) {
      out.emplace_back(r);
    }
    return out;
  }

  double Balance() { return GetInfo(H(), {}).balance(); }

  static slot::SpinReq Bet(double bet) {
    slot::SpinReq r;
    r.set_bet(bet);
    return r;
  }

  // The draws of some other round, for a test to swap in.
  static std::string& OtherDraws() {
    static std::string draws;
    return draws;
  }

  std::string uid_;
  std::shared_ptr<logic::Slot> slot_;
};

// A seeded player: base spins, purchases and mode choices of both kinds.
// After each settled spin the round just kept must replay to the very reply
// the player got; at the end recall lists the last ten, newest first, with
// their grids and without the draws.
TEST_F(RoundsTest, EveryRoundReplaysToWhatThePlayerWasShown) {
  engine_fixture::SeededRandom random(20261217);
  std::mt19937_64 choices(7);
  std::vector<slot::SpinRet> replies;
  int bought = 0, chosen = 0, free = 0;
  int64_t pendingBought = 0;
  int32_t pendingSelect = 0;
  for (int step = 0; step < 4000; ++step) {
    const slot::GetInfoRet info = GetInfo(H(), {});
    if (info.freespcount() == 0 && choices() % 40 == 0) {
      slot::BuyFreeReq buy;
      buy.set_bet(info.bet());
      buy.set_count(1);
      buy.set_buybonus(100);
      if (BuyFree(H(), buy).err().empty()) {
        ++bought;
        pendingBought += 1;
      }
    }
    slot::SpinRet ret = SpinWith(H(), Bet(info.bet()), random);
    if (ret.err() == "server.series") {
      slot::PlayerSelectReq pick;
      pick.set_select(static_cast<int32_t>(1 + choices() % 2));
      ASSERT_EQ(PlayerSelect(H(), pick).err(), "");
      ++chosen;
      pendingSelect = pick.select();
      continue;
    }
    ASSERT_EQ(ret.err(), "") << step;
    replies.push_back(ret);
    const std::vector<std::string> kept = Kept();
    ASSERT_FALSE(kept.empty());
    slot::SpinLogData round;
    ASSERT_TRUE(round.ParseFromString(kept.front()));
    CompleteRound(round);
    ASSERT_EQ(round.roundid(), ret.roundid());
    EXPECT_EQ(round.bought(), pendingBought) << step;
    EXPECT_EQ(round.selected(), pendingSelect) << step;
    pendingBought = 0;
    pendingSelect = 0;
    if (round.kind() == "free") {
      ++free;
      // The mode the series is played in, its last spin included.
      EXPECT_TRUE(round.mode() == 1 || round.mode() == 2) << step;
    }
    round.set_spinlist(ret.spinlist());  // what the player was shown
    const ReplayResult replay = ReplayRound(round);
    ASSERT_TRUE(replay.reproduced)
        << step << ": " << replay.problem << "\nshown:    " << ret.spinlist()
        << "\nreplayed: " << replay.spinList;
    EXPECT_FALSE(replay.digestDiffers);
  }
  EXPECT_GT(bought, 10);
  EXPECT_GT(chosen, 10);
  EXPECT_GT(free, 100);

  slot::HistoryReq req;
  const slot::HistoryRet history = History(H(), req);
  ASSERT_EQ(history.round_size(), 10);
  for (int i = 0; i < 10; ++i) {
    const slot::SpinRet& played = replies[replies.size() - 1 - i];
    const slot::SpinLogData& r = history.round(i);
    EXPECT_EQ(r.roundid(), played.roundid());
    EXPECT_EQ(r.spinlist(), played.spinlist());
    EXPECT_EQ(r.balance(), played.balance());
    EXPECT_EQ(r.uid(), uid_);
    EXPECT_TRUE(r.draws().empty());
    EXPECT_TRUE(r.start().empty());
  }
  req.set_limit(3);
  EXPECT_EQ(History(H(), req).round_size(), 3);
  // The operator's copy holds what a replay needs.
  const std::optional<std::string> json = RoundsJson("MOSVEK", uid_, 2);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("\"draws\""), std::string::npos);
  EXPECT_NE(json->find(replies.back().roundid()), std::string::npos);
  EXPECT_EQ(*RoundsJson("MOSVEK", "no-such-player", 10),
            "{\"round\":[],\"err\":\"\",\"owed\":[]}\n");
}

// A record changed after the fact does not replay, and says why.
TEST_F(RoundsTest, ATamperedRoundIsRefused) {
  engine_fixture::SeededRandom random(5);
  slot::SpinRet ret = SpinWith(H(), Bet(1), random);
  slot::SpinLogData other;
  ASSERT_TRUE(other.ParseFromString(Kept().front()));
  OtherDraws() = other.draws();
  // A winning spin, so that a changed win and a changed grid both show.
  do {
    ret = SpinWith(H(), Bet(1), random);
    ASSERT_EQ(ret.err(), "");
  } while (ret.mul() <= 0);
  slot::SpinLogData round;
  ASSERT_TRUE(round.ParseFromString(Kept().front()));
  round.set_spinlist(ret.spinlist());
  ASSERT_TRUE(ReplayRound(round).reproduced);

  struct Case {
    const char* what;
    void (*tamper)(slot::SpinLogData&);
    const char* problem;
  };
  const Case cases[] = {
      {"win", [](slot::SpinLogData& r) { r.set_win(r.win() + 1); },
       "the win differs"},
      {"balance", [](slot::SpinLogData& r) { r.set_balance(r.balance() + 1); },
       "the balance differs"},
      {"draws of another round",
       [](slot::SpinLogData& r) { r.set_draws(OtherDraws()); }, ""},
      {"draws cut short",
       [](slot::SpinLogData& r) {
         r.set_draws(r.draws().substr(0, r.draws().size() / 2));
       },
       "the draws do not fit"},
      {"shown result",
       [](slot::SpinLogData& r) { r.set_spinlist(r.spinlist() + " "); },
       "the shown result differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slot::SpinLogData changed = round;
    c.tamper(changed);
    const ReplayResult r = ReplayRound(changed);
    EXPECT_FALSE(r.reproduced);
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
  }
  slot::SpinLogData elsewhere = round;
  elsewhere.set_mathsdigest("0123456789abcdef");
  EXPECT_TRUE(ReplayRound(elsewhere).digestDiffers);
}

TEST_F(RoundsTest, AKeyedRequestSentAgainGetsTheFirstReplyAndChangesNothing) {
  const slot::SpinRet first = Spin(H("spin-1"), Bet(2));
  ASSERT_EQ(first.err(), "");
  const double balance = Balance();
  const double replays = metrics::Server().replays.Value();
  const slot::SpinRet again = Spin(H("spin-1"), Bet(2));
  EXPECT_EQ(again.SerializeAsString(), first.SerializeAsString());
  EXPECT_EQ(Balance(), balance);
  EXPECT_EQ(Kept().size(), 1u);
  EXPECT_EQ(metrics::Server().replays.Value(), replays + 1);

  // The same key for another request or route changes nothing.
  EXPECT_EQ(Spin(H("spin-1"), Bet(3)).err(), "server.idem");
  slot::BuyFreeReq buy;
  buy.set_bet(2);
  buy.set_count(1);
  buy.set_buybonus(100);
  EXPECT_EQ(BuyFree(H("spin-1"), buy).err(), "server.idem");
  EXPECT_EQ(Balance(), balance);
  EXPECT_EQ(GetInfo(H(), {}).freespcount(), 0);

  // A purchase is kept under its own key: bought once.
  const slot::BuyFreeRet bought = BuyFree(H("buy-1"), buy);
  ASSERT_EQ(bought.count(), 1);
  EXPECT_EQ(BuyFree(H("buy-1"), buy).SerializeAsString(),
            bought.SerializeAsString());
  std::lock_guard<logic::Slot> lock(*slot_);
  EXPECT_EQ(slot_->FreeSpCount.Get(), 1);
}

TEST_F(RoundsTest, MalformedKeysAreRefusedAndChangeNothing) {
  const double balance = Balance();
  for (const std::string& key :
       {std::string(65, 'a'), std::string("a b"), std::string("a/b"),
        std::string("\xc3\xa4"), std::string("k\"")}) {
    SCOPED_TRACE(key);
    utils::Header h = H();
    h.Add("idempotency-key", key);
    EXPECT_EQ(Spin(h, Bet(1)).err(), "server.idem");
  }
  utils::Header empty = H();
  empty.Add("Idempotency-Key", "");
  EXPECT_EQ(Spin(empty, Bet(1)).err(), "server.idem");
  EXPECT_EQ(Balance(), balance);
  EXPECT_TRUE(Kept().empty());
  // The longest key of every allowed character is taken.
  const std::string longest =
      "AZaz09-_.:" + std::string(kMaxIdempotencyKeyBytes - 10, 'x');
  EXPECT_EQ(Spin(H(longest), Bet(1)).err(), "");
}

TEST_F(RoundsTest, TheLatest32KeysAreHonoured) {
  std::vector<slot::SpinRet> firsts;
  for (int i = 0; i < 40; ++i) {
    slot::SpinRet r = Spin(H("k" + std::to_string(i)), Bet(1));
    if (r.err() == "server.series") {
      // A refused spin keeps nothing under its key: sent again once the
      // mode is chosen, it is played.
      slot::PlayerSelectReq pick;
      pick.set_select(1);
      ASSERT_EQ(PlayerSelect(H(), pick).err(), "");
      r = Spin(H("k" + std::to_string(i)), Bet(1));
    }
    ASSERT_EQ(r.err(), "");
    firsts.push_back(r);
  }
  const double balance = Balance();
  for (int i = 8; i < 40; ++i) {
    EXPECT_EQ(Spin(H("k" + std::to_string(i)), Bet(1)).SerializeAsString(),
              firsts[i].SerializeAsString())
        << i;
  }
  EXPECT_EQ(Balance(), balance);
}

// The same keyed spin sent by several threads at once is played once.
TEST_F(RoundsTest, ConcurrentCopiesOfAKeyedSpinArePlayedOnce) {
  const double before = Balance();
  std::vector<std::string> replies(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < replies.size(); ++t) {
    threads.emplace_back(
        [&, t] { replies[t] = Spin(H("same"), Bet(5)).SerializeAsString(); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : replies) EXPECT_EQ(r, replies[0]);
  slot::SpinRet ret;
  ASSERT_TRUE(ret.ParseFromString(replies[0]));
  EXPECT_EQ(ret.err(), "");
  EXPECT_EQ(Balance(), ret.balance());
  EXPECT_EQ(Kept().size(), 1u);
  std::lock_guard<logic::Slot> lock(*slot_);
  EXPECT_EQ(slot_->SpinCount.Get(), 1);
  EXPECT_EQ(slot_->SpinBalance.Get(), 5);
  EXPECT_EQ(before - 5 + slot_->WinBalance.Get(), ret.balance());
}

}  // namespace
}  // namespace mosvek
