/*
 * Checks the text layout piece by piece: timestamps, path cutting, the caller element, whole lines
 * and thread ids. Times are local, so tests that compare full timestamps pin TZ through
 * ScopedTimeZone. Table-driven cases print their input on failure to identify the row.
 */
#include "lib/orvo-server-core/core/flog/layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace flog {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2024-01-31T13:45:07.123Z
const system_clock::time_point kSample{milliseconds(1706708707123)};

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  // Copies the old value before setenv, which may invalidate the pointer from getenv. tzset is
  // needed because localtime_r need not reread TZ by itself.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was not set is removed again; setting it to an empty string would be a
  // different state.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LayoutTime, LocalTimeWithMilliseconds) {
  {
    // The inner block restores TZ before the second zone is set, so the two changes don't overlap.
    ScopedTimeZone tz("UTC0");
    EXPECT_EQ(FormatLocalTime(kSample), "2024-01-31 13:45:07.123");
    EXPECT_EQ(FormatLocalTime(kSample - milliseconds(123)),
              "2024-01-31 13:45:07.000");
  }
  // The time is local: eight hours east of UTC crosses into the next day.
  ScopedTimeZone tz("CST-8");
  // POSIX offsets count westwards, so "CST-8" is eight hours ahead of UTC. 13:45 plus 11 hours is
  // 00:45 UTC on 1 February, or 08:45 local time.
  EXPECT_EQ(FormatLocalTime(kSample + milliseconds(11 * 3600 * 1000)),
            "2024-02-01 08:45:07.123");
}

// Each expected index is the length of the text before the marker: "C:\game" has 7 characters, so
// the cut falls on the backslash before "src".
TEST(LayoutCaller, SliceIndexFromWorkingDirectory) {
  struct Case {
    const char* working_dir;
    size_t want;
  } cases[] = {
      {"C:\\game\\src\\mosvek", 7},     // "\src\"
      {"/srv/game/src/mosvek/bin", 9},  // "/src/"
      {"/a/src/b/src/c", 8},            // the last "/src/"
      {"D:\\work\\lib\\core", 7},       // "\lib\" only when no src
      {"D:\\src\\x\\lib\\y", 2},        // "\src\" before "\lib\"
      {"/srv/lib/x", 10},               // "/lib/" is no marker
      {"/srv/game", 9},                 // no marker: the length
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallerPathSliceIndex(c.working_dir), c.want) << c.working_dir;
  }
}

// A cut equal to the path's length is still applied, so "C:/game" with slice 7 leaves just the
// dot. Absolute paths ignore the slice.
TEST(LayoutCaller, ElementTable) {
  const size_t win_slice = CallerPathSliceIndex("C:\\game\\src\\mosvek");
  struct Case {
    const char* file;
    int line;
    size_t slice;
    const char* want;
  } cases[] = {
      {"C:/game/src/mosvek/main", 58, win_slice,
       "gid: 12 ./src/mosvek/main:58"},
      {"/abs/path/to/test.cc", 7, win_slice, "gid: 12 /abs/path/to/test.cc:7"},
      {"/abs/src/x.cc", 3, 0, "gid: 12 /abs/src/x.cc:3"},
      // The cut lies beyond a short relative path: the whole path is kept.
      {"a.cc", 9, win_slice, "gid: 12 .a.cc:9"},
      {"C:/game", 1, 7, "gid: 12 .:1"},
      {nullptr, 5, 0, "undefined"},
  };
  for (const auto& c : cases) {
    // Streaming a null char pointer is undefined, so the null row prints a word instead.
    EXPECT_EQ(CallerElement(12, c.file, c.line, c.slice), c.want)
        << (c.file ? c.file : "null");
  }
}

TEST(LayoutLine, PlainAndColouredStyles) {
  ScopedTimeZone tz("UTC0");
  Entry entry;
  entry.time = kSample;
  entry.level = Level::kWarn;
  entry.caller = "gid: 3 /x.cc:9";
  entry.message = "token error";
  EXPECT_EQ(FormatLine(entry, {'\t', false}),
            "2024-01-31 13:45:07.123\tWARN\tgid: 3 /x.cc:9\ttoken error\n");
  EXPECT_EQ(FormatLine(entry, {' ', true}),
            "2024-01-31 13:45:07.123 \x1b[33mWARN\x1b[0m gid: 3 /x.cc:9 token "
            "error\n");

  entry.level = Level::kError;
  // The stack has no final line break; FormatLine supplies the single one that ends the entry.
  entry.stack = "main\n\t/x.cc:3";
  EXPECT_EQ(FormatLine(entry, {'\t', false}),
            "2024-01-31 13:45:07.123\tERROR\tgid: 3 /x.cc:9\ttoken error\n"
            "main\n\t/x.cc:3\n");
}

TEST(LayoutLine, EveryLevelHasItsOwnColouredName) {
  struct Case {
    Level level;
    const char* want;
  } cases[] = {
      {Level::kDebug, "\x1b[35mDEBUG\x1b[0m"},
      {Level::kInfo, "\x1b[34mINFO\x1b[0m"},
      {Level::kWarn, "\x1b[33mWARN\x1b[0m"},
      {Level::kError, "\x1b[31mERROR\x1b[0m"},
      {Level::kDPanic, "\x1b[31mDPANIC\x1b[0m"},
      {Level::kPanic, "\x1b[31mPANIC\x1b[0m"},
      {Level::kFatal, "\x1b[31mFATAL\x1b[0m"},
  };
  for (const auto& c : cases) {
    Entry entry;
    entry.level = c.level;
    const std::string line = FormatLine(entry, {' ', true});
    // The spaces around the wanted text show that the colour codes enclose the level name and not
    // the separators.
    EXPECT_NE(line.find(std::string(" ") + c.want + " "), std::string::npos)
        << line;
  }
}

TEST(LayoutThreadId, KernelThreadIdPerThread) {
  const long main_id = CurrentThreadId();
  EXPECT_EQ(main_id, static_cast<long>(::syscall(SYS_gettid)));
  long other_id = 0;
  // The main thread is still alive, so the kernel can't give its id to the new thread. Joining
  // first makes the read of other_id free of a race.
  std::thread([&] { other_id = CurrentThreadId(); }).join();
  EXPECT_NE(other_id, main_id);
  EXPECT_GT(other_id, 0);
}

}  // namespace
}  // namespace flog
