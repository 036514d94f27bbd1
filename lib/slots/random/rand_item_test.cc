#include "lib/slots/random/rand_item.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lib/slots/random/random.h"

namespace slots::random {
namespace {

// Pearson's statistic of observed counts against equal expected counts.
double ChiSquare(const std::vector<int64_t>& counts) {
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  const double expected = static_cast<double>(total) / counts.size();
  double chi = 0;
  for (int64_t c : counts) chi += (c - expected) * (c - expected) / expected;
  return chi;
}

TEST(Xoshiro256Test, MatchesTheReferenceSequence) {
  // Output of the authors' reference code from the state {1, 2, 3, 4}.
  Xoshiro256 gen(std::array<uint64_t, 4>{1, 2, 3, 4});
  const uint64_t expected[] = {11520ULL,
                               0ULL,
                               1509978240ULL,
                               1215971899390074240ULL,
                               1216172134540287360ULL,
                               607988272756665600ULL};
  for (uint64_t e : expected) EXPECT_EQ(gen(), e);
}

TEST(RandItemTest, IntnStaysInRangeForEveryBound) {
  RandItem r(7);
  const int64_t bounds[] = {1,
                            2,
                            3,
                            5,
                            6,
                            7,
                            37,
                            1000,
                            int64_t{1} << 40,
                            std::numeric_limits<int64_t>::max()};
  for (int64_t n : bounds) {
    for (int i = 0; i < 2000; ++i) {
      int64_t v = r.Intn(n);
      ASSERT_GE(v, 0) << n;
      ASSERT_LT(v, n) << n;
    }
  }
  EXPECT_THROW(r.Intn(0), std::invalid_argument);
  EXPECT_THROW(r.Intn(-3), std::invalid_argument);
}

TEST(RandItemTest, IntnIsUniform) {
  // 99.9% critical values of chi-square: 5 degrees of freedom 20.52,
  // 2 degrees 13.82. The seed is fixed, so the outcome is too.
  RandItem r(12345);
  std::vector<int64_t> six(6);
  for (int i = 0; i < 60000; ++i) ++six[r.Intn(6)];
  EXPECT_LT(ChiSquare(six), 20.52);

  // A bound near 2^63 where taking the remainder of a 64-bit draw would put
  // 3/8 of the draws into each of the two lower thirds of the range.
  const int64_t n = int64_t{3} << 61;
  std::vector<int64_t> thirds(3);
  for (int i = 0; i < 30000; ++i) ++thirds[r.Intn(n) / (int64_t{1} << 61)];
  EXPECT_LT(ChiSquare(thirds), 13.82);
}

TEST(RandItemTest, Float64IsUniformInTheUnitInterval) {
  RandItem r(99);
  std::vector<int64_t> tenths(10);
  for (int i = 0; i < 50000; ++i) {
    double u = r.Float64();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    ++tenths[static_cast<int>(u * 10)];
  }
  EXPECT_LT(ChiSquare(tenths), 27.88);  // 9 degrees of freedom, 99.9%
}

TEST(RandItemTest, PermIsAUniformPermutation) {
  RandItem r(3);
  std::map<std::vector<int>, int64_t> seen;
  for (int i = 0; i < 24000; ++i) ++seen[r.Perm(4)];
  ASSERT_EQ(seen.size(), 24u);  // all 4! orders occur, nothing else
  std::vector<int64_t> counts;
  for (const auto& [perm, count] : seen) {
    std::vector<int> sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<int>{0, 1, 2, 3}));
    counts.push_back(count);
  }
  EXPECT_LT(ChiSquare(counts), 49.73);  // 23 degrees of freedom, 99.9%
  EXPECT_TRUE(r.Perm(0).empty());
  EXPECT_EQ(r.Perm(1), std::vector<int>{0});
}

TEST(RandItemTest, SeedFixesTheSequenceAndEntropyStreamsDiffer) {
  RandItem a(5), b(5);
  std::vector<int64_t> first;
  for (int i = 0; i < 8; ++i) {
    first.push_back(a.Intn(1000000));
    EXPECT_EQ(b.Intn(1000000), first.back());
  }
  a.Seed(5);
  for (int64_t v : first) EXPECT_EQ(a.Intn(1000000), v);

  auto x = RandItem::FromEntropy();
  auto y = RandItem::FromEntropy();
  std::vector<int64_t> xs, ys;
  for (int i = 0; i < 4; ++i) {
    xs.push_back(x->Intn(std::numeric_limits<int64_t>::max()));
    ys.push_back(y->Intn(std::numeric_limits<int64_t>::max()));
  }
  EXPECT_NE(xs, ys);
}

TEST(RandItemTest, ConcurrentIntAndFloatDrawsShareOneIntactSequence) {
  // Intn(2^53) and Float64 both use the top 53 bits of one generator output
  // (Intn(2^53) never rejects), so whatever the interleaving, the values
  // drawn by all threads together must be exactly the first N outputs of a
  // single-threaded stream with the same seed. A lost or torn update of the
  // generator state would show as a duplicate or a foreign value.
  constexpr int kThreads = 4;
  constexpr int kDraws = 20000;
  RandItem shared(2024);
  std::vector<std::vector<double>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) {
        if ((i + t) % 2 == 0) {
          drawn[t].push_back(shared.Float64());
        } else {
          drawn[t].push_back(
              static_cast<double>(shared.Intn(int64_t{1} << 53)) * 0x1.0p-53);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  RandItem alone(2024);
  std::vector<double> expected;
  for (size_t i = 0; i < all.size(); ++i) expected.push_back(alone.Float64());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

TEST(ProcessGeneratorsTest, RandProAndPermServeConcurrentCallers) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        int64_t v = RandProIntn(11);
        if (v < 0 || v >= 11) ++bad;
        std::vector<int> p = Perm(6);
        std::sort(p.begin(), p.end());
        if (p != std::vector<int>{0, 1, 2, 3, 4, 5}) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace slots::random
