/*
 * Pins the exact text the call forms produce, going through the public templates so that the
 * classification of C++ arguments is checked together with the rendering. The cases cover spacing,
 * template directives, mismatched value counts and maps.
 */
#include "lib/orvo-server-core/core/flog/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace flog {
namespace {

TEST(FormatPlain, SpaceOnlyBetweenTwoNonTexts) {
  const std::runtime_error err("unexpected EOF");
  const std::string uid = "100001";
  EXPECT_EQ(Sprint("token error", uid, "MOSVEK"), "token error100001MOSVEK");
  EXPECT_EQ(Sprint("read body error", err), "read body errorunexpected EOF");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  // Of the four gaps, only the one between 1 and 2 has no text on either side.
  EXPECT_EQ(Sprint("a", 1, 2, "b", 3), "a1 2b3");
  EXPECT_EQ(Sprint(1.5, true, err, err),
            "1.5 true unexpected EOF unexpected EOF");
  // The largest uint64_t does not fit int64_t, so it must travel in the unsigned field.
  EXPECT_EQ(Sprint(int64_t{-7}, uint64_t{18446744073709551615u}),
            "-7 18446744073709551615");
  EXPECT_EQ(Sprint(1000000.0, 0.1), "1e+06 0.1");
  EXPECT_EQ(Sprint(), "");
}

TEST(FormatLine, AlwaysSingleSpaces) {
  EXPECT_EQ(Sprintln("RTP", 96.5, "x", "y"), "RTP 96.5 x y");
  EXPECT_EQ(Sprintln("only"), "only");
}

TEST(FormatTemplate, VerbsTable) {
  const std::runtime_error err("boom");
  EXPECT_EQ(Sprintf("%s|%d|%f|%v|%+v|%%", "gt", 42, 1.5, 2.25, err),
            "gt|42|1.500000|2.25|boom|%");
  EXPECT_EQ(Sprintf("%v %v %v", 1000000.0, -3, false), "1e+06 -3 false");
  // 2.5 lies exactly halfway, and the expected 2 shows the tie going to the even digit.
  EXPECT_EQ(Sprintf("%.2f %.0f", 3.14159, 2.5), "3.14 2");
  // An integer argument is converted to double for %f.
  EXPECT_EQ(Sprintf("%f", 7), "7.000000");
  EXPECT_EQ(Sprintf("[%5d][%-4s]", 42, "ab"), "[   42][ab  ]");
  EXPECT_EQ(Sprintf("buy bet err %s %f %f", "MOSVEK", 1.0, 2.0),
            "buy bet err MOSVEK 1.000000 2.000000");
  EXPECT_EQ(Sprintf("\n服务启动时间: %d秒---------", 0),
            "\n服务启动时间: 0秒---------");
}

TEST(FormatTemplate, WithoutValuesUnchanged) {
  EXPECT_EQ(Sprintf("100% done %d %s"), "100% done %d %s");
  EXPECT_EQ(Sprintf("a %% b"), "a %% b");
}

TEST(FormatTemplate, MissingAndExtraValuesAreVisible) {
  EXPECT_EQ(Sprintf("%d and %d", 1), "1 and %!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", 1, 2, "x"), "1%!(EXTRA 2, x)");
}

TEST(FormatMaps, SortedKeysInGoForm) {
  // Inserted out of order; std::map iterates by key, which gives the sorted output.
  const std::map<int, int64_t> counts{{3, 4}, {1, 2}};
  EXPECT_EQ(Sprint(counts), "map[1:2 3:4]");
  EXPECT_EQ(Sprintf("%v", counts), "map[1:2 3:4]");
  const std::map<int, double> rates{{1, 0.5}, {2, 1e-05}};
  // The map is not a text but "rates" is, so no space separates them.
  EXPECT_EQ(Sprint("rates", rates), "ratesmap[1:0.5 2:1e-05]");
  EXPECT_EQ(Sprint(std::map<int, int>{}), "map[]");
  const std::map<std::string, int> named{{"b", 2}, {"a", 1}};
  EXPECT_EQ(Sprint(named), "map[a:1 b:2]");
}

}  // namespace
}  // namespace flog
