/*
 * Checks count parsing and the whole command line through the public functions alone. Accepted
 * lines are compared field by field, refused ones by exit code and a piece of the message. The
 * Parse helper supplies the program name and fixed defaults, so a test can tell a default from a
 * given value.
 */
#include "src/MOSVEK/sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// Covers both cases of k and e, mantissas with a point, and leading zeros. "3G" is above the
// 32-bit range, so it also shows that the result is 64 bits wide.
TEST(ParseCountTest, AcceptsDigitsSuffixesAndExponents) {
  const struct {
    const char* text;
    int64_t want;
  } cases[] = {
      {"10000000", 10000000}, {"10M", 10000000},  {"1e7", 10000000},
      {"1E7", 10000000},      {"2.5e6", 2500000}, {"2.5k", 2500},
      {"250K", 250000},       {"3G", 3000000000}, {"0", 0},
      {"1.25M", 1250000},     {"007", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCount(c.text), c.want) << c.text;
  }
}

// Each text fails at a different point of the parser: "1e99" at the limit on the shift, "9.3e18"
// at the comparison with INT64_MAX, "2.5001k" at the leftover fraction, and "10m" because the
// small m is no suffix.
TEST(ParseCountTest, RejectsEverythingElse) {
  for (const char* text : {"",        "1.5",   "1e6.5",
                           "1e-1",    "-1",    "+5",
                           " 5",      "5 ",    "10m",
                           "10MB",    "1,000", "0x10",
                           "e7",      "1e",    "1.5e0",
                           "2.5001k", "1..5M", ".5M",
                           "5.M",     "1e99",  "99999999999999999999",
                           "9.3e18",  "nan",   "inf",
                           "1e6x"}) {
    EXPECT_EQ(ParseCount(text), std::nullopt) << text;
  }
}

Parsed Parse(const std::vector<std::string>& args) {
  // The vector holds pointers into `args`, which must stay alive during the call. There is no
  // closing null pointer; argc alone gives the length.
  std::vector<const char*> argv{"mosvek-sim"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), "/tmp", 4);
}

TEST(ParseOptionsTest, ReadsEveryOption) {
  // --maths needs a directory that exists, hence "/". Apart from it, the values differ from the
  // defaults, so a field left unset would show.
  Parsed p = Parse({"--spins", "1e7", "--buys", "20k", "--threads", "2",
                    "--seed", "42", "--maths", "/", "--choose", "alternate",
                    "--json", "r.json", "--plot", "r.png", "--quiet"});
  ASSERT_TRUE(p.options) << p.message;
  const Options& o = *p.options;
  EXPECT_EQ(o.spins, 10000000);
  EXPECT_EQ(o.buys, 20000);
  EXPECT_EQ(o.threads, 2);
  EXPECT_EQ(o.seed, 42u);
  EXPECT_EQ(o.maths, "/");
  EXPECT_EQ(o.choose, Choose::kAlternate);
  EXPECT_EQ(o.json, "r.json");
  EXPECT_EQ(o.plot, "r.png");
  EXPECT_TRUE(o.quiet);
}

TEST(ParseOptionsTest, PurchasesAloneAndTheMathsToolsAreAccepted) {
  // Zero spins pass because purchases are given, and "Sticky" shows that the mode is matched
  // without regard to case.
  Parsed p = Parse({"--spins", "0", "--buys", "2k", "--choose", "Sticky"});
  ASSERT_TRUE(p.options) << p.message;
  EXPECT_EQ(p.options->spins, 0);
  EXPECT_EQ(p.options->buys, 2000);
  EXPECT_EQ(p.options->choose, Choose::kSticky);
  // Each call starts from fresh Options, so nothing carries over from the parse above and parSpins
  // is absent again.
  p = Parse({"--exact", "--par", "out/par.md", "--record"});
  ASSERT_TRUE(p.options) << p.message;
  EXPECT_TRUE(p.options->exact);
  EXPECT_TRUE(p.options->record);
  EXPECT_EQ(ParJsonPath(p.options->par), "out/par.json");
  EXPECT_FALSE(p.options->parSpins);
  p = Parse({"--par", "par.md", "--par-spins", "2M"});
  ASSERT_TRUE(p.options) << p.message;
  EXPECT_EQ(p.options->parSpins, 2000000);
}

TEST(ParseOptionsTest, HelpPrintsTheUsageAndSucceeds) {
  // Help leaves through the same catch as an error: no options, but exit code 0 instead of 2.
  Parsed p = Parse({"--help"});
  EXPECT_FALSE(p.options);
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_NE(p.message.find("--spins"), std::string::npos);
}

TEST(ParseOptionsTest, DefaultsWhenNothingIsGiven) {
  Parsed p = Parse({});
  ASSERT_TRUE(p.options) << p.message;
  EXPECT_EQ(p.options->spins, 1000000);
  EXPECT_EQ(p.options->buys, 0);
  // The thread count and the directory come from the arguments in Parse, not from the initial
  // values in Options.
  EXPECT_EQ(p.options->threads, 4);
  EXPECT_EQ(p.options->maths, "/tmp");
  EXPECT_EQ(p.options->choose, Choose::kRaining);
  EXPECT_FALSE(p.options->seed);
}

TEST(ParseOptionsTest, RefusesWithAMessageNamingTheProblem) {
  // Where the wording belongs to CLI11, the row asks only for the option or value at fault; the
  // parser's own messages are matched more closely.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--spins", "1.5"}, "'1.5' is not a count"},
      {{"--spins", "1e6x"}, "'1e6x' is not a count"},
      {{"--spins", "0"}, "--spins 0 plays nothing"},
      {{"--spins", "0", "--buys", "5", "--record"},
       "--record needs base spins"},
      {{"--buys", "-3"}, "--buys"},
      {{"--threads", "0"}, "--threads"},
      {{"--threads", "two"}, "--threads"},
      {{"--seed", "-1"}, "--seed"},
      {{"--choose", "both"}, "'both' is not a mode: write sticky, raining or"},
      {{"--par", "sheet.json"}, "name ending in .md"},
      {{"--par-spins", "1M"}, "give --par FILE too"},
      {{"--par", "p.md", "--par-spins", "1.5"}, "'1.5' is not a count"},
      {{"--maths", "/no/such/dir"}, "/no/such/dir"},
      {{"--spins"}, "--spins"},
      {{"--bogus"}, "--bogus"},
      {{"extra"}, "extra"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.options) << c.args[0];
    EXPECT_EQ(p.exitCode, 2) << c.args[0];
    // A search for a part of the message, since CLI11 may put its own text around it.
    EXPECT_NE(p.message.find(c.says), std::string::npos)
        << c.args[0] << ": " << p.message;
  }
}

}  // namespace
}  // namespace sim
