/*
 * Checks kBetInfo twice: as raw text with a fixed layout, and as parsed JSON compared with a table
 * written out by hand. Keys and Numbers copy what simdjson returns into standard vectors, so a
 * single expectation covers both content and order. An edit to the constant therefore has to be
 * matched here, in the byte count as well as in the table.
 */
#include "src/MOSVEK/operations/bet_info.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

namespace mosvek {
namespace {

// Fields are visited in document order and repeated names are kept, so comparing the result with a
// list also catches reordered or duplicated keys.
std::vector<std::string> Keys(simdjson::dom::object o) {
  std::vector<std::string> keys;
  for (auto field : o) keys.emplace_back(field.key);
  return keys;
}

// The conversion accepts JSON integers too, so a list mixing 0.8 and 8 reads as plain doubles. A
// value that is not a number throws.
std::vector<double> Numbers(simdjson::dom::array a) {
  std::vector<double> v;
  for (simdjson::dom::element e : a) v.push_back(double(e));
  return v;
}

TEST(BetInfoTest, IsTheFixedPrettyPrintedText) {
  EXPECT_EQ(kBetInfo.size(), 4239u);
  EXPECT_EQ(kBetInfo.substr(0, 2), "\n{");
  EXPECT_EQ(kBetInfo.substr(kBetInfo.size() - 2), "}\n");
  // Four spaces per level, one array element per line.
  size_t start = 1;
  // The text ends in a newline, so the last line leaves start equal to the size and the loop ends.
  while (start < kBetInfo.size()) {
    size_t end = kBetInfo.find('\n', start);
    std::string_view line = kBetInfo.substr(start, end - start);
    size_t indent = line.find_first_not_of(' ');
    // A blank line fails here too: its indent is npos, which is not a multiple of four.
    EXPECT_EQ(indent % 4, 0u) << line;
    // An opening bracket must be the last character of its line, so no element can follow it
    // there.
    EXPECT_FALSE(line.find('[') != std::string_view::npos && line.back() != '[')
        << line;
    // A closing bracket must be the first character after the indent: "]," passes, "40 ]" does
    // not.
    EXPECT_FALSE(line.find(']') != std::string_view::npos &&
                 indent != line.find(']'))
        << line;
    start = end + 1;
  }
}

TEST(BetInfoTest, HoldsTheBetLevelsOfEveryCurrency) {
  // The parser owns the parsed document, so it must outlive root and the objects taken from it.
  simdjson::dom::parser parser;
  simdjson::dom::object root =
      parser.parse(kBetInfo.data(), kBetInfo.size()).get_object();
  EXPECT_EQ(Keys(root),
            (std::vector<std::string>{"Betdx", "Betjc", "Betmul",
                                      "NoWinWildRate", "modeConf", "params"}));
  struct Row {
    const char* code;
    bool isK;
    double rate;
    std::vector<double> size;
    const char* symbol;
  };
  // Row order matters, because the codes are compared in sequence below. The escapes spell the
  // same currency signs that the constant holds literally.
  const std::vector<Row> rows = {
      {"BDT", false, 1, {0.8, 2.75, 4.5, 8, 16, 40}, "$"},
      {"BRL", false, 1, {0.01, 0.1, 0.2, 0.5, 0.75, 2}, "BRL"},
      {"IDR", true, 1000, {10, 69, 309, 609, 1208, 2406, 6000}, "RP"},
      {"INR", false, 1, {1, 2, 3, 4, 5}, "INR"},
      {"KHR", false, 1, {1, 2, 3, 4, 5}, "KHR"},
      {"MMK", false, 100, {1, 2, 10, 50, 100, 200, 500, 1000}, "MMK"},
      {"PHP", false, 1, {0.05, 0.3, 1.25, 2.5, 5, 10, 25}, "\u20b1"},
      {"PKR", false, 1, {1, 2, 3, 4, 5}, "PKR"},
      {"THB", false, 0.1, {0.05, 0.2, 0.75, 1.5, 3, 6, 15}, "\u0e3f"},
      {"USD", false, 0.1, {0.01, 0.03, 0.05, 0.1, 0.2, 0.5}, "$"},
      {"VND", false, 1, {0.01, 0.03, 0.05, 0.1, 0.2, 0.5}, "\u20ab"},
  };
  simdjson::dom::object betdx = root["Betdx"].get_object();
  std::vector<std::string> codes;
  for (const Row& r : rows) codes.push_back(r.code);
  EXPECT_EQ(Keys(betdx), codes);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    simdjson::dom::object e = betdx[r.code].get_object();
    EXPECT_EQ(Keys(e),
              (std::vector<std::string>{"dxIndex", "enable", "isK", "mulIndex",
                                        "rate", "size", "symbol"}));
    EXPECT_EQ(int64_t(e["dxIndex"]), 0);
    EXPECT_TRUE(bool(e["enable"]));
    EXPECT_EQ(bool(e["isK"]), r.isK);
    EXPECT_EQ(int64_t(e["mulIndex"]), 0);
    // Exact comparison works for 0.1 as well, since the JSON text and the literal round to the
    // same double.
    EXPECT_EQ(double(e["rate"]), r.rate);
    EXPECT_EQ(Numbers(e["size"].get_array()), r.size);
    EXPECT_EQ(std::string_view(e["symbol"]), r.symbol);
  }
  EXPECT_EQ(int64_t(root["Betjc"]), 1);
  EXPECT_EQ(Numbers(root["Betmul"].get_array()),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(int64_t(root["NoWinWildRate"]), 5);
  simdjson::dom::object modes = root["modeConf"].get_object();
  EXPECT_EQ(Keys(modes), (std::vector<std::string>{"0", "1"}));
  for (const char* m : {"0", "1"}) {
    EXPECT_EQ(Keys(modes[m].get_object()),
              (std::vector<std::string>{"enable", "value"}));
    EXPECT_FALSE(bool(modes[m]["enable"]));
    EXPECT_EQ(int64_t(modes[m]["value"]), 100);
  }
  // The value is a string that contains JSON text, not a nested object.
  EXPECT_EQ(std::string_view(root["params"]), "{}");
  // Integers are written without a decimal point.
  EXPECT_NE(kBetInfo.find("\"rate\": 1000,"), std::string_view::npos);
  // This is a plain text search, so a level such as 1.05 would fail it too.
  EXPECT_EQ(kBetInfo.find("1.0"), std::string_view::npos);
}

}  // namespace
}  // namespace mosvek
