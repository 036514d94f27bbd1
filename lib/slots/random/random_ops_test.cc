#include "lib/slots/random/random_ops.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lib/slots/random/random.h"

namespace slots::random {
namespace {

// A registry whose streams get the seeds 100, 101, 102, ... in creation
// order, so a test can tell which stream served a draw, and whose warnings
// are collected.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest()
      : registry_(RandomRegistry::Options{
            .make_stream =
                [this](int index) {
                  std::unique_lock<std::mutex> lock(mu_);
                  gate_cv_.wait(lock, [this] { return !hold_; });
                  indexes_.push_back(index);
                  return std::make_unique<RandItem>(next_seed_++);
                },
            .warn =
                [this](std::string_view m) {
                  std::lock_guard<std::mutex> lock(mu_);
                  warnings_.emplace_back(m);
                }}) {}

  // Next `count` values of Intn(1000) from a stream seeded with `seed`.
  static std::vector<int64_t> Expected(uint64_t seed, int count = 3) {
    RandItem r(seed);
    std::vector<int64_t> v;
    for (int i = 0; i < count; ++i) v.push_back(r.Intn(1000));
    return v;
  }
  static std::vector<int64_t> Draw(IRandom& r, std::string_view key,
                                   int count = 3) {
    std::vector<int64_t> v;
    for (int i = 0; i < count; ++i) v.push_back(r.Intn(1000, key));
    return v;
  }
  std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> lock(mu_);
    return warnings_;
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = hold;
    gate_cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable gate_cv_;
  bool hold_ = false;
  uint64_t next_seed_ = 100;
  std::vector<int> indexes_;
  std::vector<std::string> warnings_;
  RandomRegistry registry_;
};

TEST_F(RegistryTest, DrawsGoToTheStreamOfTheirKeyOrTheDefaultStream) {
  registry_.InitRandom(kStartupKeys);
  registry_.InitRandom({});  // a second call changes nothing
  EXPECT_EQ(indexes_,
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

  Random rnd("", false, true, &registry_);
  struct Case {
    std::string_view key;
    uint64_t seed;
  } cases[] = {
      {"ReelAxisRows", 103},
      {"ReelAxisCol1", 104},
      {"ReelAxisCol3", 106},
      {"ReelAxisCol6", 109},
      {"ReelAxisWild", 110},
      {"ReelAxisWildSpawn", 111},
      {"BuyFreeSpinScatterCount", 112},
      {"RealAxisWin", 100},  // not registered ("Real", not "Reel")
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Draw(rnd, c.key), Expected(c.seed)) << c.key;
  }
  // The default operator may also be named.
  Random named(std::string(kDefaultOps), true, true, &registry_);
  EXPECT_EQ(Draw(named, "ReelAxisWin"), Expected(101));
  EXPECT_TRUE(warnings().empty());

  RandItem def(100);
  for (int i = 0; i < 3; ++i) def.Intn(1000);  // "RealAxisWin" drew these
  EXPECT_EQ(rnd.Float64("no such key"), def.Float64());
}

TEST_F(RegistryTest, UnknownOperatorUsesTheFallbackUntilCreatedInBackground) {
  registry_.InitRandom(kStartupKeys);
  Random rnd("X", false, true, &registry_);
  Hold(true);  // the background creation of "X" waits here
  std::vector<int64_t> early = Draw(rnd, "ReelAxisRows", 2);
  EXPECT_EQ(early, Expected(1, 2));  // the fallback generator, seed 1
  EXPECT_EQ(warnings(), (std::vector<std::string>{"GetRandomOps X failed",
                                                  "GetRandomOps X failed"}));
  EXPECT_EQ(registry_.GetRandomOps("X"), nullptr);
  Hold(false);
  registry_.WaitForBackground();

  // "X" has a default stream only (seed 113: one creation, not one per
  // warning), which serves every key.
  const RandomOps* x = registry_.GetRandomOps("X");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->RandomMap.empty());
  EXPECT_EQ(Draw(rnd, "ReelAxisRows", 2), Expected(113, 2));
  EXPECT_EQ(indexes_.size(), 14u);
  EXPECT_EQ(warnings().size(), 3u);  // two draws and one lookup while held
}

TEST_F(RegistryTest, FallbackServesEveryDrawWhenNewRandomIsOff) {
  registry_.InitRandom(kStartupKeys);
  Random rnd("X", false, false, &registry_);
  RandItem seed_one(1);
  EXPECT_EQ(rnd.Intn(1000, "ReelAxisRows"), seed_one.Intn(1000));
  EXPECT_EQ(rnd.Intn(1000, "RealAxisWin"), seed_one.Intn(1000));
  EXPECT_EQ(rnd.Float64("ReelAxisCol2"), seed_one.Float64());
  EXPECT_EQ(rnd.Intn(37, ""), seed_one.Intn(37));
  EXPECT_TRUE(warnings().empty());
  registry_.WaitForBackground();
  EXPECT_EQ(registry_.GetRandomOps("X"), nullptr);  // nothing was created
}

TEST_F(RegistryTest, DrawBeforeStartUpCreatesTheDefaultOperatorWithoutKeys) {
  const RandomOps* def = registry_.GetRandomOps("");
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->RandomMap.empty());
  registry_.InitRandom(kStartupKeys);  // too late: does nothing
  EXPECT_EQ(registry_.GetRandomOps(""), def);
  EXPECT_TRUE(def->RandomMap.empty());
  EXPECT_TRUE(warnings().empty());
}

TEST(RandomOpsTest, KeyGivenTwiceKeepsTheLaterStream) {
  uint64_t seed = 0;
  RandomOps ops;
  const std::string_view keys[] = {"a", "b", "a"};
  ops.Init(keys, [&](int) { return std::make_unique<RandItem>(seed++); });
  ASSERT_EQ(ops.RandomMap.size(), 2u);
  RandItem expected_a(3), expected_b(2), expected_def(0);
  EXPECT_EQ(ops.Intn(1 << 20, "a"), expected_a.Intn(1 << 20));
  EXPECT_EQ(ops.Intn(1 << 20, "b"), expected_b.Intn(1 << 20));
  EXPECT_EQ(ops.Intn(1 << 20, "c"), expected_def.Intn(1 << 20));
}

// Keys that share their first and last eight bytes, differ only in length
// or in trailing zero bytes, or are shorter than eight bytes each find their
// own stream; near misses find the default one.
TEST(RandomOpsTest, EveryKeyFindsItsOwnStreamAndNearMissesTheDefault) {
  const std::string_view keys[] = {
      "",
      "a",
      "ab",
      "ReelAxis",
      "ReelAxisCol1",
      "ReelAxisCol2",
      "ReelAxisCol10",
      "BuyFreeSpinScatterCount",
      "BuyFreeSpinXcatterCount",
      "BuyFreeSpinScatterCountBuyFreeSpinScatterCount",
      std::string_view("ab\0", 3)};  // "ab" and a zero byte
  RandomOps ops;
  std::vector<const RandItem*> made;
  ops.Init(keys, [&](int i) {
    auto stream = std::make_unique<RandItem>(static_cast<uint64_t>(i));
    made.push_back(stream.get());
    return stream;
  });
  const std::string_view also_nul("ab\0\0", 4);
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(&ops.Stream(keys[i]), made[i + 1]) << i;
    // The same text at another address finds the same stream.
    const std::string copy(keys[i]);
    EXPECT_EQ(&ops.Stream(copy), made[i + 1]) << i;
  }
  for (std::string_view miss :
       {std::string_view("b"), std::string_view("ReelAxisCol3"),
        std::string_view("ReelAxisCol"), std::string_view("ReelAxisCol1 "),
        std::string_view("BuyFreeSpinScatterCounT"),
        std::string_view("BuyFreeSpinScatteRCount"), also_nul}) {
    EXPECT_EQ(&ops.Stream(miss), ops.Def.get()) << miss;
  }
}

TEST(ProcessRegistryTest, StartUpKeysGetStreamsOfTheirOwn) {
  EXPECT_EQ(kDefaultOps, "平台");
  EXPECT_EQ(kDefaultOps.size(), 6u);
  InitRandom(kStartupKeys);
  const RandomOps* def = GetRandomOps("");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(GetRandomOps(kDefaultOps), def);
  ASSERT_EQ(def->RandomMap.size(), kStartupKeys.size());
  for (std::string_view key : kStartupKeys) {
    EXPECT_NE(&def->Stream(key), def->Def.get()) << key;
  }
  // Streams seeded from entropy: no two of them start alike.
  std::vector<int64_t> firsts;
  for (std::string_view key : kStartupKeys) {
    firsts.push_back(def->Stream(key).Intn(int64_t{1} << 62));
  }
  firsts.push_back(def->Def->Intn(int64_t{1} << 62));
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(std::adjacent_find(firsts.begin(), firsts.end()), firsts.end());
  EXPECT_EQ(&def->Stream("RealAxisWin"), def->Def.get());
}

TEST(ProcessRegistryTest, ManyThreadsDrawFromTheStreamsAtOnce) {
  InitRandom(kStartupKeys);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Random rnd("", false, true);
      const std::string_view key = t % 2 ? "ReelAxisRows" : "RealAxisWin";
      for (int i = 0; i < 5000; ++i) {
        int64_t v = rnd.Intn(7, key);
        double u = rnd.Float64(key);
        if (v < 0 || v >= 7 || u < 0 || u >= 1) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace slots::random
