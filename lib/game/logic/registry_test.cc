#include "lib/game/logic/registry.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lib/game/logic/manual_pacer.h"

namespace logic {
namespace {

class SweeperTest : public ::testing::Test {
 protected:
  // Runs the sweeper from its first pause after a sweep to its next sweep.
  void NextSweep() {
    pacer_->Step();  // the 60-second pause ends, the expired list is cleared
    pacer_->Step();  // the 240-second pause ends, a sweep runs
  }
  // Accesses `uid` at time `t`.
  std::shared_ptr<Slot> Touch(const std::string& uid, int64_t t) {
    now_ = t;
    return registry_.GetSlot("MOSVEK", uid);
  }

  std::atomic<int64_t> now_{1000};
  ManualPacer* pacer_ = new ManualPacer;  // owned by registry_
  SlotRegistry registry_{[this] { return now_.load(); },
                         std::unique_ptr<SweepPacer>(pacer_)};
};

TEST(RegistryTest, PairsThatConcatenateAlikeAreApart) {
  SlotRegistry registry;
  std::shared_ptr<Slot> a = registry.GetSlot("MOSVEK1", "23");
  std::shared_ptr<Slot> b = registry.GetSlot("MOSVEK", "123");
  std::shared_ptr<Slot> c = registry.GetSlot("", "MOSVEK123");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_FALSE(registry.HasSlot("MOSVE", "K123"));
  // A game type that looks like a length prefix does not meet another key.
  EXPECT_NE(registry.GetSlot("1:M", "X"), registry.GetSlot("1", ":MX"));
  EXPECT_EQ(registry.GetSlot("MOSVEK", "123"), b);
  EXPECT_EQ(registry.size(), 5u);
  // The session keeps the game type and id it was created with.
  EXPECT_EQ(a->GetGameType(), "MOSVEK1");
  EXPECT_EQ(b->GetGameType(), "MOSVEK");
}

TEST(RegistryTest, ConcurrentFirstAccessesShareOneSession) {
  SlotRegistry registry;
  constexpr int kThreads = 8;
  constexpr int kKeys = 300;
  std::vector<std::vector<Slot*>> seen(kThreads, std::vector<Slot*>(kKeys));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int k = 0; k < kKeys; ++k) {
        std::shared_ptr<Slot> s = registry.GetSlot("G", std::to_string(k));
        std::lock_guard<Slot> lock(*s);
        s->SpinCount.Add(1);
        seen[t][k] = s.get();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(registry.size(), static_cast<size_t>(kKeys));
  for (int k = 0; k < kKeys; ++k) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][k], seen[0][k]);
    std::shared_ptr<Slot> s = registry.GetSlot("G", std::to_string(k));
    EXPECT_EQ(s.get(), seen[0][k]);
    EXPECT_EQ(s->SpinCount.Get(), kThreads);  // no access got a throwaway
    EXPECT_EQ(s->Balance.Get(), 100000);      // granted exactly once
  }
}

TEST_F(SweeperTest, FirstAccessStartsTheSweeperWhichSweepsBeforeItsFirstPause) {
  EXPECT_TRUE(pacer_->pauses().empty());
  registry_.GetSlot("MOSVEK", "a");
  registry_.GetSlot("MOSVEK", "b");  // a second access starts no second sweeper
  pacer_->WaitForPauses(1);
  NextSweep();
  pacer_->Step();
  EXPECT_EQ(pacer_->pauses(), (std::vector<int64_t>{60, 240, 60, 240}));
}

TEST_F(SweeperTest, RemovesSessionsIdleMoreThan300Seconds) {
  std::shared_ptr<Slot> gone = Touch("gone", 999);
  {
    std::lock_guard<Slot> lock(*gone);
    gone->Token.Set("tok");
    gone->Balance.Add(-5);
  }
  gone.reset();
  pacer_->WaitForPauses(1);  // the first sweep ran at 999: nothing idle
  Touch("kept", 1000);
  Touch("fresh", 1300);
  now_ = 1300;  // "kept" idle 300 s, "gone" idle 301 s
  NextSweep();

  EXPECT_TRUE(registry_.HasSlot("MOSVEK", "kept"));
  EXPECT_TRUE(registry_.HasSlot("MOSVEK", "fresh"));
  EXPECT_FALSE(registry_.HasSlot("MOSVEK", "gone"));
  EXPECT_EQ(
      registry_.RecentlyExpired(),
      (std::map<std::string, int64_t>{{SessionMapKey("MOSVEK", "gone"), 999}}));

  pacer_->Step();  // the 60-second pause after the sweep is over
  EXPECT_TRUE(registry_.RecentlyExpired().empty());

  // The next access starts over with a new session.
  std::shared_ptr<Slot> again = registry_.GetSlot("MOSVEK", "gone");
  std::lock_guard<Slot> lock(*again);
  EXPECT_EQ(again->Balance.Get(), 100000);
  EXPECT_EQ(again->Token.Get(), "");
}

TEST_F(SweeperTest, SessionInUseSurvivesAndKeepsItsChanges) {
  // A request fetched the session, then stalled past the idle limit while
  // holding it (and its lock); a sweep runs meanwhile.
  std::shared_ptr<Slot> held = Touch("busy", 1000);
  pacer_->WaitForPauses(1);
  held->Lock();
  now_ = 2000;
  NextSweep();
  held->FgCount.Set(3);
  held->Unlock();

  EXPECT_TRUE(registry_.HasSlot("MOSVEK", "busy"));
  std::shared_ptr<Slot> later = registry_.GetSlot("MOSVEK", "busy");
  EXPECT_EQ(later, held);
  EXPECT_EQ(later->FgCount.Get(), 3);

  // Once released and idle again, it goes.
  held.reset();
  later.reset();
  now_ = 3000;
  NextSweep();
  EXPECT_FALSE(registry_.HasSlot("MOSVEK", "busy"));
}

TEST_F(SweeperTest, RacingRequestsNeverLoseTheirSession) {
  // Every sweep finds every session idle; only sessions held by a request
  // may survive. A request that writes and then fetches its session again
  // must always get the session it wrote to.
  constexpr int kWorkers = 3;
  constexpr int kRounds = 3000;
  std::atomic<int> lost{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const std::string uid = "w" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        std::shared_ptr<Slot> first = registry_.GetSlot("MOSVEK", uid);
        {
          std::lock_guard<Slot> lock(*first);
          first->SpinCount.Add(1);
        }
        std::this_thread::yield();
        std::shared_ptr<Slot> second = registry_.GetSlot("MOSVEK", uid);
        if (second != first) ++lost;
      }
    });
  }
  std::thread clock([&] {
    while (!done.load()) {
      now_ += 1000;
      NextSweep();
    }
  });
  for (auto& th : workers) th.join();
  done = true;
  clock.join();
  EXPECT_EQ(lost.load(), 0);
}

}  // namespace
}  // namespace logic
