// The game over HTTP against the real server: exact money of base spins, the
// refusals, and the whole life of won free-spin series in both modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/bet_info.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Images;
using game_client::Player;
using game_client::SpinWin;
using ::testing::HasSubstr;

json::CustomData Doc(const std::string& text) {
  json::CustomData d;
  EXPECT_TRUE(json::UnmarshalJSON(text, &d).ok()) << text;
  return d;
}

// One server per suite, playing the suite's maths.
template <const game_maths::Maths& (*kMaths)()>
class ServerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new e2e::ServerTree;
    server_ = game_client::StartServer(*tree_, kMaths()).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tree_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static inline e2e::ServerTree* tree_ = nullptr;
  static inline e2e::ServerProcess* server_ = nullptr;
};

const game_maths::Maths& PayingMaths() {
  // Every base spin wins 2 x bet.
  static const game_maths::Maths m = game_maths::Paying();
  return m;
}

// Every base spin triggers (six scatters) and wins 2 x bet; free spins show
// scatters too but never trigger. Sticky wilds spawn with probability one
// half per inner cell; two wilds rain on every raining-wild free spin.
const game_maths::Maths& TriggerMaths() {
  static const game_maths::Maths m = [] {
    game_maths::Maths m = game_maths::Paying();
    m.stickySpins = 5;
    m.rainSpins = 3;
    m.odds[12] = {{6, 10}};  // the award is shown, never paid
    auto& c = m.configs[0];
    c.normal.reel = c.sticky.reel = c.rain.reel =
        game_maths::Columns({1, 1, 1, 12, 12, 12});
    c.sticky.spawnHit = 0.5;
    c.rain.rainingWild = {2};
    return m;
  }();
  return m;
}

using PayingServer = ServerSuite<PayingMaths>;
using TriggerServer = ServerSuite<TriggerMaths>;

TEST_F(PayingServer, BaseSpinsSettleExactMoney) {
  Player p(server_->port());
  for (double bet : {1.0, 0.1, 0.3, 2.5, 0.01, 0.123456789, 1000.0}) {
    SCOPED_TRACE(bet);
    slot::SpinRet r = p.Spin(bet);
    ASSERT_EQ(r.err(), "");
    const double win = SpinWin(r, false);
    EXPECT_EQ(win, utils::ParseFloat64(2 * bet));
    EXPECT_EQ(r.mul(), 2);
    EXPECT_EQ(r.free(), 0);
    EXPECT_EQ(r.bet(), static_cast<float>(bet));
    EXPECT_EQ(r.orderid().rfind(p.uid(), 0), 0u) << r.orderid();
    EXPECT_EQ(r.balance(), p.Settle(bet, win));
  }
  slot::GetInfoRet info = p.GetInfo();
  EXPECT_EQ(info.balance(), p.balance());
  EXPECT_EQ(info.bet(), 1000);
  // Single precision on the wire.
  EXPECT_EQ(p.Spin(0.1).bet(), 0.10000000149011612);
}

TEST_F(PayingServer, RefusalsAnswerTheirCodeAndChangeNothing) {
  Player p(server_->port());
  auto spin = [&](const e2e::Headers& h, double bet) {
    slot::SpinReq req;
    req.set_bet(bet);
    return p.Call<slot::SpinRet>("/mosvek/slot/spin", req, h);
  };
  EXPECT_EQ(spin({{"gt", "MOSVEK"}, {"token", p.token()}}, 1).err(),
            "server.bhf");
  for (double bet : {0.0, -1.0}) EXPECT_EQ(p.Spin(bet).err(), "server.bhf");
  EXPECT_EQ(spin({{"uid", p.uid()}, {"gt", "MOSVEK"}}, 1).err(), "server.dlgq");
  EXPECT_EQ(spin({{"uid", p.uid()}, {"gt", "MOSVEK"}, {"token", "x"}}, 1).err(),
            "server.dlgq");
  EXPECT_EQ(spin({{"uid", "999999"}, {"gt", "MOSVEK"}, {"token", p.token()}}, 1)
                .err(),
            "server.dlgq");
  // The game type is not compared by a spin: it reaches that game type's own
  // session, which no login has given a token.
  EXPECT_EQ(spin(p.headers("MOSVEK1"), 1).err(), "server.dlgq");
  EXPECT_EQ(p.Spin(100001).err(), "server.bz");
  EXPECT_EQ(p.Select(1).err(), "no free mode");

  // GetInfo checks the game type; its refusals are empty replies.
  EXPECT_EQ(p.Call<slot::GetInfoRet>("/mosvek/slot/getInfo", slot::GetInfoReq(),
                                     p.headers("MOSVEK1"))
                .ByteSizeLong(),
            0u);
  EXPECT_EQ(p.GetFreeInfo().ByteSizeLong(), 0u);  // no series won yet
  slot::GetInfoRet info = p.GetInfo();
  EXPECT_EQ(info.balance(), 100000);
  EXPECT_EQ(info.bet(), 2);
  EXPECT_EQ(info.freespcount(), 0);
  EXPECT_EQ(info.buybonus(), 100);
  EXPECT_EQ(info.currency(), "USD");
  EXPECT_EQ(info.betinfo(), mosvek::kBetInfo);

  // The heartbeat always carries an empty info, refused or not.
  e2e::HttpReply heart = server_->Post("/mosvek/slot/heart", p.headers());
  EXPECT_EQ(heart.body, std::string("\x12\x00", 2));
  heart = server_->Post("/mosvek/slot/heart",
                        {{"uid", "888888"}, {"gt", "MOSVEK"}});
  EXPECT_EQ(heart.body, std::string("\x12\x00", 2));

  ASSERT_TRUE(server_->WaitForOutput("token error888888MOSVEK"));
  const std::string out = server_->Stdout() + server_->Stderr();
  EXPECT_THAT(out, HasSubstr("Spin uid error"));
  EXPECT_THAT(out, HasSubstr("token error" + p.uid() + "MOSVEK1"));
  EXPECT_THAT(out, HasSubstr("gameType error \n MOSVEK1 MOSVEK"));
}

// Checks one spin of a series and returns its image.
game_client::Image FreeSpin(Player& p, double bet, int64_t left) {
  slot::SpinRet r = p.Spin(bet);
  EXPECT_EQ(r.err(), "");
  EXPECT_EQ(r.free(), left);
  EXPECT_EQ(r.bet(), 1);  // the series' bet, whatever was sent
  std::vector<game_client::Image> images = Images(r.spinlist());
  EXPECT_EQ(images.size(), 1u);
  if (images.empty()) return {};
  EXPECT_EQ(images[0].freeSpins, left);
  // Scatters on a free spin never trigger.
  EXPECT_FALSE(images[0].wonFreeSpins);
  EXPECT_EQ(r.balance(), p.Settle(0, images[0].tumbleWinGold));  // free: cost 0
  EXPECT_EQ(r.mul(), images[0].tumbleWinGold);
  return images[0];
}

TEST_F(TriggerServer, WonSeriesArePlayedInBothModesOneAfterTheOther) {
  Player p(server_->port());
  // Every base spin here triggers; the series waits for its choice.
  auto trigger = [&p] {
    slot::SpinRet r = p.Spin(1);
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(r.free(), 0);
    std::vector<game_client::Image> images = Images(r.spinlist());
    EXPECT_EQ(images.size(), 1u);
    if (images.empty()) return r.spinlist();
    EXPECT_TRUE(images[0].wonFreeSpins);
    EXPECT_EQ(images[0].scatterCount, 6);
    EXPECT_EQ(images[0].freeGold, 10);
    EXPECT_EQ(r.balance(), p.Settle(1, 2));  // the line win only
    json::CustomData doc = Doc(p.GetInfo().customdata());
    EXPECT_EQ(doc.ScatterNum, 1);
    EXPECT_EQ(doc.Tw, 2);
    return r.spinlist();
  };
  const std::string lastTrigger = trigger();
  // No second trigger while the series waits: nothing charged or drawn.
  slot::SpinRet refused = p.Spin(1);
  EXPECT_EQ(refused.err(), "server.series");
  EXPECT_EQ(refused.spinlist(), "");
  EXPECT_EQ(p.GetInfo().balance(), p.balance());
  EXPECT_EQ(Doc(p.GetInfo().customdata()).ScatterNum, 1);
  slot::GetFreeInfoRet replay = p.GetFreeInfo();
  EXPECT_EQ(replay.status(), 1);
  // The play balance alone; the first balance is still 0.
  EXPECT_EQ(replay.balance(), p.balance());
  // The latest trigger's image, byte for byte as the spin showed it.
  EXPECT_EQ(replay.spinlist(), lastTrigger);

  // Raining wilds: three free spins, two wilds on the inner reels each.
  slot::PlayerSelectRet chosen = p.Select(2);
  EXPECT_EQ(chosen.custom(), "2");
  EXPECT_EQ(chosen.orderid(), "order-2");
  EXPECT_EQ(p.Select(2).err(), "no free mode");
  EXPECT_EQ(p.GetInfo().freespcount(), 3);
  for (int64_t left = 2; left >= 0; --left) {
    game_client::Image img = FreeSpin(p, left == 1 ? 5 : 1, left);
    int64_t inner = 0;
    for (auto [x, y, code] : game_client::Wilds(img))
      inner += (x >= 1 && x <= 4) ? 1 : 0;
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(Doc(p.GetInfo().customdata()).StickyWilds.size(), 0u);
  }
  slot::GetInfoRet info = p.GetInfo();
  EXPECT_EQ(info.select(), -1);
  EXPECT_EQ(info.freespcount(), 0);
  EXPECT_NE(p.GetFreeInfo().status(), 1);  // nothing waits
  trigger();                               // the next series
  EXPECT_EQ(p.GetFreeInfo().status(), 1);

  // Sticky wilds: every wild stays where it landed until the series ends.
  EXPECT_EQ(p.Select(1).custom(), "1");
  EXPECT_EQ(p.GetInfo().freespcount(), 5);
  std::set<std::tuple<int64_t, int64_t, int64_t>> kept;
  for (int64_t left = 4; left >= 0; --left) {
    game_client::Image img = FreeSpin(p, 1, left);
    auto wilds = game_client::Wilds(img);
    std::set<std::tuple<int64_t, int64_t, int64_t>> now(wilds.begin(),
                                                        wilds.end());
    EXPECT_TRUE(std::includes(now.begin(), now.end(), kept.begin(), kept.end()))
        << "a sticky wild was lost with " << left << " spins left";
    kept = now;
    json::CustomData doc = Doc(p.GetInfo().customdata());
    if (left > 0) {
      EXPECT_EQ(doc.StickyWilds.size(), now.size());
    }
  }
  EXPECT_FALSE(kept.empty());
  json::CustomData doc = Doc(p.GetInfo().customdata());
  EXPECT_TRUE(doc.StickyWilds.empty());
  EXPECT_EQ(doc.Tw, 0);
  EXPECT_EQ(doc.ScatterNum, 0);
  EXPECT_EQ(doc.Idx, 0);
  EXPECT_EQ(p.GetFreeInfo().status(), 2);  // nothing waits any more
  EXPECT_EQ(p.Select(1).err(), "no free mode");

  // Back to base play: charged again.
  slot::SpinRet base = p.Spin(1);
  EXPECT_EQ(base.balance(), p.Settle(1, 2));
}

}  // namespace
