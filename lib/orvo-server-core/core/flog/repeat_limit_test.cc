#include "lib/orvo-server-core/core/flog/repeat_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/orvo-server-core/core/flog/internal.h"
#include "lib/orvo-server-core/core/flog/test_util.h"

namespace flog {
namespace {

constexpr char kFile[] = "/srv/a.cc";
constexpr char kOtherFile[] = "/srv/b.cc";

TEST(RepeatLimiterTest, KindsAreCountedApartAndSummedUpPerWindow) {
  RepeatLimiter limiter(2);
  struct Line {
    Level level;
    const char* file;
    int line;
    const char* text;
  };
  // One kind differs from the first in exactly one of level, caller, text.
  const Line kinds[] = {{Level::kError, kFile, 1, "bad body"},
                        {Level::kWarn, kFile, 1, "bad body"},
                        {Level::kError, kOtherFile, 1, "bad body"},
                        {Level::kError, kFile, 2, "bad body"},
                        {Level::kError, kFile, 1, "bad token"}};
  for (const Line& k : kinds) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(limiter.Admit(k.level, k.file, k.line, k.text), i < 2)
          << k.text << i;
    }
  }
  EXPECT_TRUE(limiter.Admit(Level::kInfo, kFile, 9, "once"));
  const auto summaries = limiter.Roll();
  ASSERT_EQ(summaries.size(), std::size(kinds));  // not the line seen once
  for (const auto& s : summaries) EXPECT_EQ(s.suppressed, 3);
  // A fresh window admits every kind again.
  EXPECT_TRUE(limiter.Admit(Level::kError, kFile, 1, "bad body"));
  EXPECT_TRUE(limiter.Roll().empty());
}

TEST(RepeatLimiterTest, LoggerWritesOneSummaryForAFlood) {
  internal::ResetForTest();
  testing::TempDir dir;
  core_conf::LogConfig cfg;
  cfg.Stdout = dir.File("console.log");
  cfg.Level = "debug";
  cfg.RepeatLimit = 3;
  internal::InitLoggerForTest(cfg, "/srv/game/bin");
  for (int i = 0; i < 1000; ++i) FLOG_ERROR("unmarshal body error", "bad wire");
  internal::ResetForTest();  // ends the window: the summary is written

  const std::string text = testing::ReadFile(dir.File("console.log"));
  size_t written = 0;
  for (size_t p = 0; (p = text.find("\tunmarshal body errorbad wire\n", p)) !=
                     std::string::npos;
       ++p) {
    ++written;
  }
  EXPECT_EQ(written, 3u);
  // The 997 others are counted in one summary line, which carries no stack.
  const auto lines = testing::Lines(text);
  EXPECT_THAT(
      lines.back(),
      ::testing::MatchesRegex(
          ".*\tERROR\tgid: [0-9]+ \\./lib/.*repeat_limit_test\\.cc:[0-9]+\t"
          "unmarshal body errorbad wire … repeated 997 times"));
}

}  // namespace
}  // namespace flog
