/*
 * Checks the number and text values that a store hands out. Each test builds its own store, so no
 * state passes between tests, then writes through Set or Add and reads back. Floats are rounded
 * when written, not when created, while integers and strings come back as written.
 */
#include "lib/game/dbo/dbo.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"

namespace dbo {
namespace {

struct RoundCase {
  double written;
  double stored;
};

TEST(DboFloatTest, EveryWriteRoundsToNineDecimals) {
  const RoundCase cases[] = {
      {0.1 + 0.2, 0.3},
      {2.0000000004, 2},
      {2.0000000006, 2.000000001},
      {-2.0000000006, -2.000000001},
      {5e-10, 1e-9},  // half rounds away from zero
      {-5e-10, -1e-9},
      {1e-10, 0},
      {123456.7890123456, 123456.789012346},
  };
  Dbo store;
  for (const RoundCase& c : cases) {
    // The default 7 matches no expected result, so a write that was ignored would fail every case.
    DboFloat v = store.NewFloat("balance", 7, false);
    v.Set(c.written);
    // The comparison is exact, so rounding must yield the very double that the literal denotes;
    // one bit off fails.
    EXPECT_EQ(v.Get(), c.stored) << "written " << c.written;
    EXPECT_EQ(v.GetNewest(), c.stored);
  }
}

TEST(DboFloatTest, AddRoundsTheSum) {
  Dbo store;
  DboFloat v = store.NewFloat("balance", 2, false);
  v.Add(-0.5);
  EXPECT_EQ(v.Get(), 1.5);

  DboFloat w = store.NewFloat("winBalance", 0.1, false);
  w.Add(0.2);  // 0.30000000000000004 in doubles
  EXPECT_EQ(w.Get(), 0.3);
}

TEST(DboFloatTest, DefaultIsKeptExactlyUntilTheFirstWrite) {
  Dbo store;
  DboFloat v = store.NewFloat("Rtp", 0.12345678901234, true);
  EXPECT_EQ(v.Get(), 0.12345678901234);
  // Adding zero still counts as a write: the tenth decimal is 0, so the sum rounds down to
  // 0.123456789.
  v.Add(0);
  EXPECT_EQ(v.Get(), 0.123456789);
}

TEST(DboFloatTest, NotANumberIsStoredAndReplaced) {
  Dbo store;
  DboFloat v = store.NewFloat("balance", 1, false);
  v.Set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(v.Get()));
  // Set is needed to recover, since adding to NaN gives NaN again.
  v.Set(4);
  EXPECT_EQ(v.Get(), 4);
}

TEST(DboIntTest, SetAndAddHaveNoBound) {
  Dbo store;
  DboInt v = store.NewInt("FgCount", 0, false);
  v.Add(1);
  EXPECT_EQ(v.Get(), 1);
  // 1 - 2 goes below zero and is not clamped.
  v.Add(-2);
  EXPECT_EQ(v.Get(), -1);
  v.Set(9);
  EXPECT_EQ(v.GetNewest("any"), 9);
  EXPECT_EQ(v.GetNewest(""), v.Get());
}

TEST(DboStringTest, SetReplacesTextOfAnyLength) {
  Dbo store;
  DboString v = store.NewString("Data", "abc", false);
  EXPECT_EQ(v.Get(), "abc");
  v.Set("abd");
  EXPECT_EQ(v.Get(), "abd");
  v.Set("ab");
  EXPECT_EQ(v.GetNewest("x"), "ab");
  // The explicit length keeps the embedded null; a bare literal would stop at "a".
  v.Set(std::string_view("a\0b", 3));
  EXPECT_EQ(v.Get(), std::string("a\0b", 3));
  v.Set("");
  EXPECT_EQ(v.Get(), "");
}

TEST(DboTest, NewValuesRecordKeyOwnerAndFlag) {
  Dbo store("MOSVEK", "100001");
  DboInt i = store.NewInt("spinCount", 3, true);
  DboFloat f = store.NewFloat("bet", 2, false);
  DboString s = store.NewString("token", "t", true);
  EXPECT_EQ(i.k(), "spinCount");
  EXPECT_EQ(f.k(), "bet");
  EXPECT_EQ(s.k(), "token");
  // Compares addresses, so a pointer to a copy of the store would fail.
  EXPECT_EQ(i.dbo(), &store);
  EXPECT_EQ(s.dbo(), &store);
  EXPECT_TRUE(i.isGL());
  EXPECT_FALSE(f.isGL());
  EXPECT_EQ(i.Get(), 3);
  EXPECT_EQ(f.Get(), 2);
  EXPECT_EQ(s.Get(), "t");
  EXPECT_EQ(store.GameType, "MOSVEK");
  EXPECT_EQ(store.Uid, "100001");
}

}  // namespace
}  // namespace dbo
