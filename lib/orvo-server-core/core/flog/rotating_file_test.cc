/*
 * Runs RotatingFile in a temporary directory and judges it by the names and contents of the files
 * left there. The fixture's clock starts at kStart and advances one second per reading, so backup
 * names are known in advance; cases about real time clear it. The Write helper waits for tidying,
 * so a listing taken after it is the same in both modes. Plain tests cover the free functions.
 */
#include "lib/orvo-server-core/core/flog/rotating_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/orvo-server-core/core/flog/test_util.h"

namespace flog {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;
using ::testing::ElementsAre;
using testing::ReadFile;
using testing::WriteFile;

// 2024-01-31T05:45:07.123Z
const system_clock::time_point kStart{milliseconds(1706679907123)};

// A clock that moves on by `step` at every reading.
class SteppingClock {
 public:
  explicit SteppingClock(milliseconds step) : step_(step) {}
  std::function<system_clock::time_point()> Fn() {
    // The count is read before it is raised, so the first reading is kStart itself. The function
    // points back to this clock, which must outlive every RotatingFile using it.
    return [this] { return kStart + step_ * (reads_++); };
  }

 private:
  milliseconds step_;
  std::atomic<int> reads_{0};
};

// Files in `dir`, names only, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order. Since '-' sorts before '.', backups named "app-..."
  // come oldest first and "app.log" follows them, so names[0] is the oldest backup.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Gunzip(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, n);
  // gzread ends with 0 at the end of the data and a negative value on error; gzclose still reports
  // a stream that stops half way, so truncation counts as corrupt.
  const bool ok = n == 0 && gzclose(in) == Z_OK;
  return ok ? out : "<corrupt>";
}

// Backdates both access and modification time. Call it after the file's last write, since writing
// sets the modification time to now again.
void SetAge(const std::string& path, std::chrono::hours age) {
  const auto when = system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      when.time_since_epoch())
                      .count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

bool Write(RotatingFile& file, const std::string& line) {
  std::string error;
  const bool ok = file.Write(line, &error);
  EXPECT_TRUE(ok) << error;
  file.WaitForTidy();  // the directory as it settles after this write
  return ok;
}

// A 10-byte line "<tag>........\n".
std::string Line(char tag) {
  return std::string(1, tag) + std::string(8, '.') + "\n";
}

// Every case runs with tidying inside the write and on the file's thread.
class RotatingFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // Age, count and compression keep their defaults: no limits, and off. Each test has a fresh
  // fixture, so the first rotation timed by clock_ is stamped 05-45-07.123.
  RotatingFileOptions Options(int64_t max_bytes) {
    return RotatingFileOptions{.filename = dir_.File("app.log"),
                               .max_bytes = max_bytes,
                               .tidy_in_background = GetParam(),
                               .clock = clock_.Fn()};
  }
  testing::TempDir dir_;
  SteppingClock clock_{std::chrono::seconds(1)};
};

INSTANTIATE_TEST_SUITE_P(InlineAndBackground, RotatingFileTest,
                         ::testing::Bool(), [](const auto& info) {
                           return info.param ? "Background" : "Inline";
                         });

TEST(BackupNameTest, UtcStampBeforeTheExtension) {
  // The stamp stays UTC whatever the local zone.
  const char* old_tz = ::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. An empty optional means TZ was
  // unset, which differs from an empty value when restoring.
  const std::optional<std::string> saved =
      old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  // Just the last extension moves behind the stamp, so "x.tar.log" keeps "x.tar" as its stem, and
  // a name without an extension ends with the stamp.
  struct Case {
    const char* filename;
    const char* want;
  } cases[] = {
      {"/var/log/app.log", "/var/log/app-2024-01-31T05-45-07.123.log"},
      {"/var/log/app", "/var/log/app-2024-01-31T05-45-07.123"},
      {"logs/x.tar.log", "logs/x.tar-2024-01-31T05-45-07.123.log"},
      {"plain.txt", "plain-2024-01-31T05-45-07.123.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.filename, kStart), c.want);
  EXPECT_EQ(BackupName("a.log", kStart - milliseconds(123)),
            "a-2024-01-31T05-45-07.000.log");
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(MaxBytesTest, MegabytesOf1048576Bytes) {
  EXPECT_EQ(MaxBytes(0), 100 * 1048576LL);
  EXPECT_EQ(MaxBytes(1), 1048576LL);
  EXPECT_EQ(MaxBytes(250), 250 * 1048576LL);
  EXPECT_EQ(MaxBytes(-3), 100 * 1048576LL);
  // This many megabytes times 1048576 would overflow int64_t, so the result stays at the largest
  // value.
  EXPECT_EQ(MaxBytes(std::numeric_limits<int64_t>::max()),
            std::numeric_limits<int64_t>::max());
}

TEST(DefaultLogFilenameTest, ExecutableNameInTempDir) {
  EXPECT_EQ(
      DefaultLogFilename(),
      (fs::temp_directory_path() / "flog_file_test-lumberjack.log").string());
}

TEST_P(RotatingFileTest, RotatesBeforeAWriteThatWouldNotFit) {
  RotatingFile file(Options(25));
  Write(file, Line('a'));
  Write(file, Line('b'));  // 20 bytes
  EXPECT_THAT(Names(dir_.path()), ElementsAre("app.log"));
  Write(file, Line('c'));  // 30 > 25: the first two move aside
  EXPECT_THAT(Names(dir_.path()),
              ElementsAre("app-2024-01-31T05-45-07.123.log", "app.log"));
  EXPECT_EQ(ReadFile(dir_.File("app-2024-01-31T05-45-07.123.log")),
            Line('a') + Line('b'));
  EXPECT_EQ(ReadFile(dir_.File("app.log")), Line('c'));
}

TEST_P(RotatingFileTest, FillsExactlyToTheLimit) {
  // The limit is inclusive: 10 + 10 = 20 is not larger than 20, so rotation needs a strict
  // comparison.
  RotatingFile file(Options(20));
  Write(file, Line('a'));
  Write(file, Line('b'));  // exactly 20: still fits
  EXPECT_THAT(Names(dir_.path()), ElementsAre("app.log"));
}

TEST_P(RotatingFileTest, BackupIsNamedWithTheRealUtcTime) {
  RotatingFileOptions options = Options(15);
  options.clock = nullptr;  // the system clock
  RotatingFile file(options);
  Write(file, Line('a'));
  // The two names bracket the rotation. They compare as strings in time order because the stamp
  // runs from year to millisecond in fixed widths; equality covers a rotation within the same
  // millisecond.
  const std::string before = BackupName("app.log", system_clock::now());
  Write(file, Line('b'));
  const std::string after = BackupName("app.log", system_clock::now());
  const auto names = Names(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_THAT(names[0], ::testing::MatchesRegex(
                            "app-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-"
                            "[0-9]{2}\\.[0-9]{3}\\.log"));
  EXPECT_LE(before, names[0]);
  EXPECT_GE(after, names[0]);
}

TEST_P(RotatingFileTest, ExistingFileIsAppendedOrRotatedFirst) {
  WriteFile(dir_.File("app.log"), "old\n");
  {
    // The inner scope destroys this file, so the second one has to learn from the disk that 14
    // bytes are already there.
    RotatingFile file(Options(15));
    Write(file, Line('a'));  // 4 + 10 fits
  }
  EXPECT_EQ(ReadFile(dir_.File("app.log")), "old\n" + Line('a'));
  RotatingFile file(Options(15));
  Write(file, Line('b'));  // 14 + 10 does not
  EXPECT_EQ(ReadFile(dir_.File("app-2024-01-31T05-45-07.123.log")),
            "old\n" + Line('a'));
  EXPECT_EQ(ReadFile(dir_.File("app.log")), Line('b'));
}

TEST_P(RotatingFileTest, OversizedLineIsWrittenAloneWithoutEmptyBackups) {
  RotatingFile file(Options(15));
  const std::string big(40, 'x');
  Write(file, big);  // empty file: no rotation
  EXPECT_THAT(Names(dir_.path()), ElementsAre("app.log"));
  // 40 + 10 > 15 moves the big line aside, and the next write moves the short one (10 + 40 > 15):
  // two rotations, two backups.
  Write(file, Line('a'));
  Write(file, big);
  EXPECT_THAT(Names(dir_.path()),
              ElementsAre("app-2024-01-31T05-45-07.123.log",
                          "app-2024-01-31T05-45-08.123.log", "app.log"));
  EXPECT_EQ(ReadFile(dir_.File("app-2024-01-31T05-45-07.123.log")), big);
  EXPECT_EQ(ReadFile(dir_.File("app-2024-01-31T05-45-08.123.log")), Line('a'));
  EXPECT_EQ(ReadFile(dir_.File("app.log")), big);
}

TEST_P(RotatingFileTest, CreatesMissingDirectories) {
  RotatingFileOptions options = Options(100);
  options.filename = dir_.File("a/b/app.log");
  RotatingFile file(options);
  Write(file, Line('a'));
  EXPECT_EQ(ReadFile(dir_.File("a/b/app.log")), Line('a'));
}

TEST_P(RotatingFileTest, UnopenableFileIsAWriteError) {
  WriteFile(dir_.File("blocker"), "a file, not a directory");
  RotatingFileOptions options = Options(100);
  options.filename = dir_.File("blocker/app.log");
  RotatingFile file(options);
  std::string error;
  // Calls the method directly because the Write helper would record the expected failure as a test
  // failure.
  EXPECT_FALSE(file.Write(Line('a'), &error));
  EXPECT_THAT(error, ::testing::HasSubstr("blocker"));
}

TEST_P(RotatingFileTest, RotationsWithinOneMillisecondLoseNothing) {
  // A step of zero gives every rotation the same time, so the names stay distinct only if the
  // stamp is moved on: .123, .124, .125.
  SteppingClock frozen{milliseconds(0)};
  RotatingFileOptions options = Options(10);
  options.clock = frozen.Fn();
  RotatingFile file(options);
  for (char c : std::string("abcd")) Write(file, Line(c));
  EXPECT_THAT(Names(dir_.path()),
              ElementsAre("app-2024-01-31T05-45-07.123.log",
                          "app-2024-01-31T05-45-07.124.log",
                          "app-2024-01-31T05-45-07.125.log", "app.log"));
  std::string all;
  for (const auto& name : Names(dir_.path())) all += ReadFile(dir_.File(name));
  EXPECT_EQ(all, Line('a') + Line('b') + Line('c') + Line('d'));
}

TEST_P(RotatingFileTest, KeepsOnlyTheNewestBackups) {
  RotatingFileOptions options = Options(10);
  options.max_backups = 2;
  RotatingFile file(options);
  // Each 10-byte line fills the file, so five writes make four rotations, stamped 07 to 10 and
  // holding a to d; the two oldest go.
  for (char c : std::string("abcde")) Write(file, Line(c));
  // One clock reading per rotation: a second apart.
  EXPECT_THAT(Names(dir_.path()),
              ElementsAre("app-2024-01-31T05-45-09.123.log",
                          "app-2024-01-31T05-45-10.123.log", "app.log"));
  EXPECT_EQ(ReadFile(dir_.File("app-2024-01-31T05-45-09.123.log")), Line('c'));
  EXPECT_EQ(ReadFile(dir_.File("app-2024-01-31T05-45-10.123.log")), Line('d'));
  EXPECT_EQ(ReadFile(dir_.File("app.log")), Line('e'));
}

TEST_P(RotatingFileTest, DeletesBackupsOlderThanMaxAge) {
  // Ages come from the modification times; the clock must be the real one.
  RotatingFileOptions options = Options(10);
  options.clock = nullptr;
  options.max_age_days = 7;
  const std::vector<std::string> old_backups = {
      "app-2020-01-01T00-00-00.000.log", "app-2020-01-02T00-00-00.000.log.gz"};
  // A backup needs the right stem, a readable stamp and the right extension. The last three names
  // fail that and must survive although they are 30 days old.
  const std::vector<std::string> kept = {
      "app-2020-01-03T00-00-00.000.log",  // recent by its modification time
      "app-notastamp.log", "other.log", "app.txt"};
  for (const auto& name : old_backups) {
    WriteFile(dir_.File(name), "x");
    SetAge(dir_.File(name), std::chrono::hours(24 * 8));
  }
  for (const auto& name : kept) {
    WriteFile(dir_.File(name), "x");
    if (name != kept[0]) SetAge(dir_.File(name), std::chrono::hours(24 * 30));
  }
  SetAge(dir_.File(kept[0]), std::chrono::hours(24 * 6));
  RotatingFile file(options);
  Write(file, Line('a'));
  Write(file, Line('b'));  // rotates and tidies

  const auto names = Names(dir_.path());
  for (const auto& name : old_backups) {
    EXPECT_THAT(names, ::testing::Not(::testing::Contains(name)));
  }
  for (const auto& name : kept) EXPECT_THAT(names, ::testing::Contains(name));
  EXPECT_EQ(names.size(), kept.size() + 2);  // + the new backup and app.log
}

TEST_P(RotatingFileTest, CompressesBackupsToValidGzip) {
  RotatingFileOptions options = Options(2000);
  options.compress = true;
  RotatingFile file(options);
  std::string first;
  // Lines take 20 to 22 bytes in UTF-8, 3190 in all, so the split at 1990 gives two writes that
  // each fit in 2000 but not together (1990 + 1200).
  for (int i = 0; i < 150; ++i) {
    const std::string line = "line " + std::to_string(i) + " 执行异常\n";
    first += line;
  }
  // A leftover plain backup from before is compressed too.
  WriteFile(dir_.File("app-2023-12-31T00-00-00.000.log"), "leftover\n");
  Write(file, first.substr(0, 1990));
  Write(file, first.substr(1990));  // does not fit: rotates
  EXPECT_THAT(Names(dir_.path()),
              ElementsAre("app-2023-12-31T00-00-00.000.log.gz",
                          "app-2024-01-31T05-45-07.123.log.gz", "app.log"));
  EXPECT_EQ(Gunzip(dir_.File("app-2024-01-31T05-45-07.123.log.gz")),
            first.substr(0, 1990));
  EXPECT_EQ(Gunzip(dir_.File("app-2023-12-31T00-00-00.000.log.gz")),
            "leftover\n");
  EXPECT_EQ(ReadFile(dir_.File("app.log")), first.substr(1990));
}

TEST_P(RotatingFileTest, CompressedBackupsCountTowardsMaxBackups) {
  RotatingFileOptions options = Options(10);
  options.compress = true;
  options.max_backups = 1;
  RotatingFile file(options);
  // Two rotations, a then b. With a limit of one, a's .gz has to go; were compressed files not
  // counted, the listing would hold three names.
  for (char c : std::string("abc")) Write(file, Line(c));
  const auto names = Names(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Gunzip(dir_.File(names[0])), Line('b'));
  EXPECT_EQ(ReadFile(dir_.File("app.log")), Line('c'));
}

TEST_P(RotatingFileTest, ConcurrentWritersKeepEveryLineWhole) {
  RotatingFileOptions options = Options(4096);
  options.clock = nullptr;
  RotatingFile file(options);
  // Lines are 55 to 57 bytes, 67960 in all, so a limit of 4096 forces at least 16 rotations while
  // the threads compete.
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string error;
        const std::string line = "t" + std::to_string(t) + " " +
                                 std::to_string(i) + std::string(50, '-') +
                                 "\n";
        // Bypasses the helper so that writers do not pause for tidying between lines. A failed
        // ASSERT ends just this thread's loop.
        ASSERT_TRUE(file.Write(line, &error)) << error;
      }
    });
  }
  for (auto& th : threads) th.join();
  size_t total = 0;
  const std::regex whole("t[0-9] [0-9]+-{50}");
  for (const auto& name : Names(dir_.path())) {
    const std::string content = ReadFile(dir_.File(name));
    EXPECT_LE(content.size(), 4096u) << name;
    for (const auto& line : testing::Lines(content)) {
      EXPECT_TRUE(std::regex_match(line, whole)) << line;
      ++total;
    }
  }
  // No backup limit is set, so every rotated file is still there and the total must be 4 * 300 =
  // 1200 lines.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace flog
