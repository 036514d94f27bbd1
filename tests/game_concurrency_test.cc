// One player spinning from several connections at once: every settlement is
// applied exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "lib/utils/money.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/server_fixture.h"

namespace {

using game_client::Player;

TEST(ConcurrentSpins, EverySettlementIsAppliedExactlyOnce) {
  e2e::ServerTree tree;
  // Every spin wins 2 x bet: each nets +bet.
  auto server = game_client::StartServer(tree, game_maths::Paying());
  ASSERT_NE(server, nullptr);
  Player owner(server->port());
  constexpr int kConnections = 4;
  constexpr int kSpins = 40;
  // Per connection: the bet it plays and the balances its replies showed.
  std::vector<double> bets;
  std::vector<std::vector<double>> seen(kConnections);
  for (int c = 0; c < kConnections; ++c) bets.push_back(0.25 * (c + 1));
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      Player same(server->port(), owner);
      for (int i = 0; i < kSpins; ++i) {
        slot::SpinRet r = same.Spin(bets[c]);
        EXPECT_EQ(r.err(), "");
        seen[c].push_back(r.balance());
      }
    });
  }
  // Reads and heartbeats in between touch nothing.
  threads.emplace_back([&] {
    Player same(server->port(), owner);
    for (int i = 0; i < kSpins; ++i) same.GetInfo();
  });
  for (auto& t : threads) t.join();

  // Every net is positive, so in settlement order the balance only grows:
  // sorted, the replies are the running totals, and their steps must be
  // exactly the bets that were sent, each once.
  std::vector<double> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  std::map<double, int> steps;
  double previous = 100000;
  for (double b : all) {
    ++steps[utils::ParseFloat64(b - previous)];
    previous = b;
  }
  std::map<double, int> want;
  for (double bet : bets) want[bet] = kSpins;
  EXPECT_EQ(steps, want);

  double total = 100000;
  for (double bet : bets) total += kSpins * bet;
  EXPECT_EQ(owner.GetInfo().balance(), total);
  EXPECT_EQ(all.back(), total);
}

}  // namespace
