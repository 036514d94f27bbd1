#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef MOSVEK_WITH_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include "lib/utils/header.h"
#include "lib/utils/memory.h"
#include "lib/utils/money.h"
#include "lib/utils/number_format.h"
#include "lib/utils/order_id.h"
#include "lib/utils/round_id.h"

namespace utils {
namespace {

TEST(NumberFormat, ShortestFormTable) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {20, "20"},
      {0.5, "0.5"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {2500000, "2.5e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.00001, "-1e-05"},
      {1.5e-300, "1.5e-300"},
      {1e100, "1e+100"},
      {999999, "999999"},
      {-999999, "-999999"},
      {-1000000, "-1e+06"},
      {7, "7"},
      {-7, "-7"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.25, "-2.25"},
      {1234567.5, "1.2345675e+06"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatShortestFloat(c.v), c.want) << c.want;
  }
}

TEST(NumberFormat, RandomDoublesRoundTrip) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> exp_dist(-12, 12);
  for (int i = 0; i < 20000; ++i) {
    double v = std::pow(10.0, exp_dist(gen)) * ((gen() & 1) ? -1 : 1);
    std::string s = FormatShortestFloat(v);
    EXPECT_EQ(std::stod(s), v) << s;
  }
}

// Between 1e-4 and a million the shortest form is fixed notation, so the
// standard library's shortest fixed text is the referee: for decimals of up
// to nine places (money, multipliers), for values around them that are not
// short decimals, and at the edges of the range.
TEST(NumberFormat, ShortestFormMatchesTheLibraryBetweenTheExponentBounds) {
  std::mt19937_64 gen(11);
  std::vector<double> values = {0.0001,          std::nextafter(0.0001, 1.0),
                                0.000123456789,  999999.999999999,
                                999999.5,        std::nextafter(1e6, 0.0),
                                0.1 + 0.2,       0.3,
                                1.0 / 3,         2.000000001,
                                123456.000000001};
  for (int i = 0; i < 200000; ++i) {
    const int places = static_cast<int>(gen() % 10);
    const double scale = std::pow(10.0, places);
    const double whole = static_cast<double>(gen() % 1000000);
    const double frac =
        static_cast<double>(gen() % static_cast<uint64_t>(scale));
    double v = whole + frac / scale;  // the nearest double to that decimal
    if (gen() & 1) v = whole / 1e6 + frac / scale / 1e6;  // small ones too
    if (gen() & 1) v = std::nextafter(v, 2e6);            // not a short decimal
    values.push_back((gen() & 1) ? -v : v);
  }
  for (double v : values) {
    if (std::fabs(v) < 1e-4 || std::fabs(v) >= 1e6) continue;
    ASSERT_EQ(FormatShortestFloat(v), FormatShortestFixed(v))
        << std::hexfloat << v;
  }
}

TEST(NumberFormat, Integers) {
  for (int64_t v : {int64_t{0}, int64_t{9}, int64_t{10}, int64_t{-1},
                    std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    std::string s = "x";
    AppendInt(s, v);
    EXPECT_EQ(s, "x" + std::to_string(v));
  }
}

TEST(NumberFormat, FixedForms) {
  EXPECT_EQ(FormatShortestFixed(0.00001), "0.00001");
  EXPECT_EQ(FormatShortestFixed(1000000), "1000000");
  EXPECT_EQ(FormatShortestFixed(96.5), "96.5");
  EXPECT_EQ(FormatFixed(96.12345, 4), "96.1235");
  EXPECT_EQ(FormatFixed(std::nan(""), 4), "NaN");
}

TEST(Money, RoundsToNineDecimals) {
  struct Case {
    double in, want;
  } cases[] = {
      {0.1 + 0.2, 0.3},
      {2.0000000004, 2},
      {2.0000000006, 2.000000001},
      {-2.0000000006, -2.000000001},
      {5e-10, 1e-9},
      {1e-10, 0},
      {-5e-10, -1e-9},
      {1.5, 1.5},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFloat64(c.in), c.want) << c.in;
  EXPECT_TRUE(std::isnan(ParseFloat64(std::nan(""))));
}

// The inline rounding is std::round's, bit for bit: halves of both signs,
// zeros of both signs, the edge where doubles lose their fraction, huge and
// infinite amounts, and a seeded sweep of amounts and sums.
TEST(Money, RoundsAsStdRoundBitForBit) {
  auto reference = [](double v) { return std::round(v * 1e9) / 1e9; };
  auto same = [](double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                5e-10,
                                -5e-10,
                                4.9999999e-10,
                                -1.5e-9,
                                2.5e-9,
                                0x1p52 / 1e9,
                                -0x1p52 / 1e9,
                                0x1p53 / 1e9,
                                1e300,
                                -1e300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  std::mt19937_64 gen(20261218);
  std::uniform_real_distribution<double> amount(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    const double a = amount(gen);
    values.push_back(a);
    values.push_back(std::round(a * 1e9) / 1e9 + 0.5e-9);  // a half
    values.push_back(a * 1e-7);
  }
  for (double v : values) {
    ASSERT_TRUE(same(ParseFloat64(v), reference(v))) << v;
  }
}

TEST(OrderId, Base32AndOrderId) {
  EXPECT_EQ(FormatBase32(0), "0");
  EXPECT_EQ(FormatBase32(31), "v");
  EXPECT_EQ(FormatBase32(32), "10");
  EXPECT_EQ(FormatBase32(UINT64_MAX), "fvvvvvvvvvvvv");
  std::string id = GenOrderID("100001");
  ASSERT_EQ(id.size(), 6u + 9u);
  EXPECT_EQ(id.substr(0, 6), "100001");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuv", 6),
            std::string::npos);
}

TEST(RoundId, UniqueFixedWidthAndSortedByTime) {
  const std::string early = RoundIdAt(1797528896123);
  ASSERT_EQ(early.size(), kRoundIdLength);
  EXPECT_EQ(early.substr(0, 14), "1797528896123-");
  EXPECT_EQ(early[22], '-');
  // A later millisecond sorts after, whatever the counts.
  for (int i = 0; i < 100; ++i) RoundIdAt(1797528896123);
  EXPECT_LT(early, RoundIdAt(1797528896124));
  EXPECT_LT(RoundIdAt(999),
            RoundIdAt(1000));  // fixed width, not "999" > "1000"
  // Ids made at once on several threads never repeat.
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 20000; ++i) list.push_back(NewRoundId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 4u * 20000);
}

TEST(Header, CaseInsensitiveFirstValue) {
  Header h;
  h.Add("UID", "1");
  h.Add("uid", "2");
  h.Add("Gt", "MOSVEK");
  EXPECT_EQ(GetUid(h), "1");
  EXPECT_EQ(GetGameType(h), "MOSVEK");
  EXPECT_EQ(GetToken(h), "");
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace utils

// The allocator the build names is the one plain malloc reaches: a linker
// that dropped the library would leave glibc's in place without a word.
TEST(Memory, MallocIsTheNamedAllocator) {
#ifdef MOSVEK_WITH_JEMALLOC
  EXPECT_EQ(utils::AllocatorName(), "jemalloc");
  auto allocated = [] {
    uint64_t bytes = 0;
    size_t size = sizeof bytes;
    EXPECT_EQ(mallctl("thread.allocated", &bytes, &size, nullptr, 0), 0);
    return bytes;
  };
  const uint64_t before = allocated();
  void* volatile p = std::malloc(4096);
  const uint64_t after = allocated();
  std::free(p);
  EXPECT_GE(after - before, 4096u);
#else
  EXPECT_EQ(utils::AllocatorName(), "glibc");
#endif
  utils::ReleaseFreeMemory();  // callable either way
}
