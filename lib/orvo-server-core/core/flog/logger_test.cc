/*
 * Drives the logger through its public macros and reads back what reached a console file, the file
 * sink or a captured standard stream. The logger is shared by the whole process, so the LoggerTest
 * fixture resets it around each test and gives each its own folder; loops over several
 * configurations reset it again per case. The directory handed to InitLoggerForTest selects the
 * console style: plain and tab-separated for a server, spaced and coloured for a developer's
 * machine. Set-up itself logs that directory at info level, so line counts and indexes in the
 * checks depend on the console's level.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/orvo-server-core/core/flog/internal.h"
#include "lib/orvo-server-core/core/flog/layout.h"
#include "lib/orvo-server-core/core/flog/test_util.h"

namespace flog {
namespace {

using ::testing::HasSubstr;
using testing::Lines;
using ::testing::Not;
using testing::ReadFile;

// With this working directory the console is plain and cfg.Stdout may name a file.
constexpr char kServerDir[] = "/srv/game/bin";
// With this one the console is spaced and coloured, and only the standard streams are
// destinations.
constexpr char kDeveloperDir[] = "C:\\game\\src\\mosvek";

// Every test starts and ends with the logger as it is before set-up.
class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() { internal::ResetForTest(); }
  // A destructor's body runs before the members are destroyed, so the logger is reset while dir_
  // still exists.
  ~LoggerTest() override { internal::ResetForTest(); }

  // A console writing to a file in the test's folder.
  core_conf::LogConfig ConsoleToFile(const std::string& level) {
    core_conf::LogConfig cfg;
    cfg.Stdout = console_path_;
    cfg.Level = level;
    return cfg;
  }
  // Reads the file without resetting the logger first, so the tests using it rely on a line being
  // in the file once its FLOG call has returned.
  std::vector<std::string> ConsoleLines() {
    return Lines(ReadFile(console_path_));
  }

  testing::TempDir dir_;
  // Built from dir_, so it has to stay declared after it.
  const std::string console_path_ = dir_.File("console.log");
};

// The text has fixed-width fields from year down to millisecond, so comparing two of them as
// strings compares the times.
std::string NowText() {
  return FormatLocalTime(std::chrono::system_clock::now());
}

TEST_F(LoggerTest, LineLayoutAndCallerElement) {
  internal::InitLoggerForTest(ConsoleToFile("debug"), kServerDir);
  const std::string before = NowText();
  // The two numbers get a space between them, while nothing is added next to a string: the
  // expected text is "hello 42 7".
  FLOG_INFO("hello ", 42, 7);
  // Gives the line of the FLOG_INFO call, so the two statements have to stay on adjacent lines.
  const int line = __LINE__ - 1;
  const std::string after = NowText();

  const auto lines = ConsoleLines();
  ASSERT_EQ(lines.size(), 2u);
  // Set-up logs the working directory first.
  EXPECT_THAT(lines[0], ::testing::EndsWith(std::string("\t") + kServerDir));
  EXPECT_THAT(lines[0], HasSubstr("\tINFO\tgid: "));

  // Groups: 1 time, 2 thread id, 3 file, 4 line, 5 message. regex_match has to cover the whole
  // line, so stray text at either end fails too.
  const std::regex layout(
      R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\tINFO\tgid: (\d+) (\S+):(\d+)\t(.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, layout)) << lines[1];
  // Stamps end at the millisecond, so the entry can share one with either bound; strict
  // comparisons would fail on a fast run.
  EXPECT_LE(before, m[1].str());
  EXPECT_GE(after, m[1].str());
  // The number after "gid: " is the kernel's id of the logging thread.
  EXPECT_EQ(std::stol(m[2].str()), static_cast<long>(::syscall(SYS_gettid)));
  // A source of this repository is named relative to it.
  EXPECT_EQ(m[3].str(), "./lib/orvo-server-core/core/flog/logger_test.cc");
  EXPECT_EQ(std::stoi(m[4].str()), line);
  EXPECT_EQ(m[5].str(), "hello 42 7");
}

// Not inlined so that it shows up as the innermost frame of the trace.
__attribute__((noinline)) void FailInHelper() {
  FLOG_ERRORF("failed %d", 3);
  asm volatile("");  // keeps the call from becoming a tail call
}

// A trace follows its error line as pairs: a function name, then a tab with file and line. The
// warn entry logged afterwards marks where the trace ends and shows that its level adds none.
TEST_F(LoggerTest, ErrorLinesCarryTheCallersStack) {
  internal::InitLoggerForTest(ConsoleToFile("debug"), kServerDir);
  FailInHelper();
  FLOG_WARN("no stack below error");

  const std::string text = ReadFile(console_path_);
  ASSERT_THAT(text, ::testing::EndsWith("\n"));
  const auto lines = Lines(text);
  // Lines: working directory, the error line, frame pairs, the warn line.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_THAT(lines[1], HasSubstr("\tERROR\t"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("\tfailed 3"));
  // Innermost frame first, and none of the logger's own frames.
  EXPECT_THAT(lines[2], HasSubstr("FailInHelper"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex("\t.*logger_test\\.cc:[0-9]+"));
  EXPECT_THAT(lines[4], HasSubstr("ErrorLinesCarryTheCallersStack"));
  size_t i = 2;
  // A line beginning with "20" is taken for the year of the next entry. The bound on i + 1 keeps
  // the second line of a pair in range.
  for (; i + 1 < lines.size() && !lines[i].starts_with("20"); i += 2) {
    EXPECT_THAT(lines[i], Not(::testing::StartsWith("\t")));
    EXPECT_THAT(lines[i + 1], ::testing::MatchesRegex("\t.*:[0-9]+"));
  }
  // Holds only if the frames came in whole pairs and the warn line is the last one, with nothing
  // after it.
  ASSERT_EQ(i, lines.size() - 1);
  EXPECT_THAT(lines[i], HasSubstr("\tWARN\t"));
  EXPECT_THAT(text, Not(HasSubstr("flog::Emit")));
  EXPECT_THAT(text, Not(HasSubstr("flog::Logger::Log")));
}

// Checks which of the four levels get through for each configured text. Case is ignored, an empty
// text means info, an unknown one such as "verbose" means debug, and "fatal" keeps all four out.
TEST_F(LoggerTest, LevelAdmissionTable) {
  struct Case {
    const char* level;
    const char* admitted;  // one letter per admitted level: d i w e
  } cases[] = {
      {"Warn", "we"}, {"", "iwe"},     {"verbose", "diwe"}, {"DEBUG", "diwe"},
      {"error", "e"}, {"info", "iwe"}, {"fatal", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    internal::ResetForTest();
    // The console file is appended to, so lines of the previous case would otherwise be counted
    // for this one.
    std::filesystem::remove(console_path_);
    internal::InitLoggerForTest(ConsoleToFile(c.level), kServerDir);
    FLOG_DEBUG("m-d");
    FLOG_INFO("m-i");
    FLOG_WARN("m-w");
    FLOG_ERROR("m-e");
    const std::string text = ReadFile(console_path_);
    for (char l : std::string("diwe")) {
      const bool want = std::string(c.admitted).find(l) != std::string::npos;
      // Looks for the end of the line that belongs to the letter, such as "\tm-w\n". For "Warn"
      // with "we", the d and i lines must be absent and the w and e lines present.
      EXPECT_EQ(text.find(std::string("\tm-") + l + "\n") != std::string::npos,
                want)
          << l;
    }
  }
}

// Only case is forgiven: " info" is not trimmed and "warning" is no alias for "warn", so both end
// up as debug like other unknown texts. An empty text means info.
TEST(ParseLevel, TextsAnyCase) {
  struct Case {
    const char* text;
    Level want;
  } cases[] = {
      {"debug", Level::kDebug},   {"INFO", Level::kInfo},
      {"Warn", Level::kWarn},     {"eRRor", Level::kError},
      {"dpanic", Level::kDPanic}, {"PANIC", Level::kPanic},
      {"fatal", Level::kFatal},   {"", Level::kInfo},
      {"verbose", Level::kDebug}, {"warning", Level::kDebug},
      {" info", Level::kDebug},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.text), c.want) << c.text;
}

TEST_F(LoggerTest, EachSinkHasItsOwnLevel) {
  core_conf::LogConfig cfg = ConsoleToFile("error");
  cfg.LogFileConfig.Enable = true;
  cfg.LogFileConfig.Filename = dir_.File("logs/server.log");
  cfg.LogFileConfig.Level = "debug";
  internal::InitLoggerForTest(cfg, kServerDir);
  // Enabled answers for the sinks together: the file takes debug, so it is true although the
  // console starts at error.
  EXPECT_TRUE(Enabled(Level::kDebug));
  FLOG_DEBUG("only in file");
  FLOG_ERROR("in both");

  const std::string console = ReadFile(console_path_);
  const std::string file = ReadFile(dir_.File("logs/server.log"));
  EXPECT_THAT(console, Not(HasSubstr("only in file")));
  // The working directory is logged at info, below this console's level, which makes the error
  // entry the console's first line.
  EXPECT_THAT(console, Not(HasSubstr(kServerDir)));
  EXPECT_THAT(console, HasSubstr("\tin both\n"));
  EXPECT_THAT(file, HasSubstr("\tDEBUG\t"));
  EXPECT_THAT(file, HasSubstr("\tonly in file\n"));
  EXPECT_THAT(file, HasSubstr("\tin both\n"));
  // The same error entry is written with the same bytes to both sinks.
  const size_t at = file.find(Lines(console)[0]);
  EXPECT_NE(at, std::string::npos);
  // The error is the last entry logged, so the rest of the file from there on, stack included, has
  // to equal the whole console output.
  EXPECT_EQ(file.substr(at), console);
}

TEST_F(LoggerTest, NothingBelowEverySinksLevelIsEnabled) {
  core_conf::LogConfig cfg = ConsoleToFile("warn");
  cfg.LogFileConfig.Enable = true;
  cfg.LogFileConfig.Filename = dir_.File("server.log");
  cfg.LogFileConfig.Level = "error";
  internal::InitLoggerForTest(cfg, kServerDir);
  // Neither sink takes info. Warn is wanted by the console alone, and one sink is enough.
  EXPECT_FALSE(Enabled(Level::kInfo));
  EXPECT_TRUE(Enabled(Level::kWarn));
}

// Each case captures both standard streams and expects the warn line in the named one only; for
// "file" it must be in neither of them.
TEST_F(LoggerTest, ServerConsoleDestinations) {
  struct Case {
    std::string stdout_setting;
    const char* stream;  // "stdout", "stderr" or "file"
  } cases[] = {
      {"stdout", "stdout"},
      {"stderr", "stderr"},
      {"", "stdout"},
      {console_path_, "file"},
      // Unopenable path: the standard output.
      {dir_.File("missing/dir/console.log"), "stdout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_setting);
    internal::ResetForTest();
    core_conf::LogConfig cfg;
    cfg.Stdout = c.stdout_setting;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    internal::InitLoggerForTest(cfg, kServerDir);
    FLOG_WARN("where am I");
    // Resets while the streams are still captured, so whatever the logger writes on its way out
    // belongs to this case.
    internal::ResetForTest();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string want = "\tWARN\tgid: ";
    // The std::string on the right makes this a comparison of characters; two const char* would
    // compare addresses.
    EXPECT_EQ(out.find(want) != std::string::npos,
              c.stream == std::string("stdout"));
    EXPECT_EQ(err.find(want) != std::string::npos,
              c.stream == std::string("stderr"));
    if (c.stream == std::string("file")) {
      EXPECT_THAT(ReadFile(console_path_), HasSubstr("\twhere am I\n"));
    }
  }
  // The console does not create missing parent folders, unlike the file sink, which creates "logs"
  // in EachSinkHasItsOwnLevel.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

TEST_F(LoggerTest, ConsoleFileIsAppendedTo) {
  testing::WriteFile(console_path_, "earlier\n");
  internal::InitLoggerForTest(ConsoleToFile("info"), kServerDir);
  FLOG_INFO("later");
  const auto lines = ConsoleLines();
  // The old line, the working directory from set-up, and the new line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_THAT(lines[2], ::testing::EndsWith("\tlater"));
}

// Only the exact text "stderr" selects standard error here; "STDERR", an empty text and a path all
// lead to standard output. Each case checks the chosen stream in detail and that the other one did
// not get the line.
TEST_F(LoggerTest, DeveloperConsoleIsSpacedAndColoured) {
  struct Case {
    std::string stdout_setting;
    bool to_stderr;
  } cases[] = {
      {"stderr", true}, {"STDERR", false},      {"stdout", false},
      {"", false},      {console_path_, false},  // a path is not honoured on a
                                                 // developer's machine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_setting);
    internal::ResetForTest();
    core_conf::LogConfig cfg;
    cfg.Stdout = c.stdout_setting;
    cfg.Level = "debug";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    internal::InitLoggerForTest(cfg, kDeveloperDir);
    FLOG_DEBUG("dev line");
    internal::ResetForTest();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string& got = c.to_stderr ? err : out;
    const std::string& other = c.to_stderr ? out : err;
    // Anchored at the start, so this checks the working-directory entry, with INFO in blue (34).
    // The debug entry's level is magenta (35).
    EXPECT_THAT(got,
                ::testing::ContainsRegex(
                    "^[0-9-]+ [0-9:.]+ \x1b\\[34mINFO\x1b\\[0m gid: [0-9]+ "));
    EXPECT_THAT(got, HasSubstr(std::string(" ") + kDeveloperDir + "\n"));
    EXPECT_THAT(got, HasSubstr(" \x1b[35mDEBUG\x1b[0m gid: "));
    EXPECT_THAT(got, HasSubstr(" dev line\n"));
    // Tabs separate the fields in the server's layout; none may be left in this one.
    EXPECT_THAT(got, Not(HasSubstr("\t")));
    EXPECT_THAT(other, Not(HasSubstr("dev line")));
  }
  // Covers the case that passed a path: no file may have been created for it.
  EXPECT_FALSE(std::filesystem::exists(console_path_));
}

// The style belongs to the console, not to the entry: one call has to come out coloured on
// standard output and plain with tabs in the file.
TEST_F(LoggerTest, DeveloperFileSinkStaysPlain) {
  core_conf::LogConfig cfg;
  cfg.Stdout = "stdout";
  cfg.LogFileConfig.Enable = true;
  cfg.LogFileConfig.Filename = dir_.File("dev.log");
  ::testing::internal::CaptureStdout();
  internal::InitLoggerForTest(cfg, kDeveloperDir);
  FLOG_INFO("both styles");
  internal::ResetForTest();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr(" \x1b[34mINFO\x1b[0m "));
  EXPECT_THAT(ReadFile(dir_.File("dev.log")),
              ::testing::ContainsRegex(
                  "\tINFO\tgid: [0-9]+ \\./[^\t]*:[0-9]+\tboth styles\n"));
}

// Runs without InitLoggerForTest, on the state the fixture's reset leaves behind: info and above,
// in the plain layout, on standard error.
TEST_F(LoggerTest, BeforeSetUpInfoAndAboveGoToStderr) {
  EXPECT_FALSE(Enabled(Level::kDebug));
  EXPECT_TRUE(Enabled(Level::kInfo));
  ::testing::internal::CaptureStderr();
  FLOG_DEBUG("hidden");
  // The LN form puts a space between a string and a number too, giving "shown 1", where FLOG_INFO
  // would add none.
  FLOG_INFOLN("shown", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, Not(HasSubstr("hidden")));
  EXPECT_THAT(
      err,
      ::testing::ContainsRegex(
          "\tINFO\tgid: [0-9]+ \\./[^\t]*logger_test.cc:[0-9]+\tshown 1\n"));
}

TEST_F(LoggerTest, FailingSinkIsReportedAndOthersStillWrite) {
  // /dev/full accepts the open but fails every write.
  core_conf::LogConfig cfg = ConsoleToFile("info");
  cfg.Stdout = "/dev/full";
  cfg.LogFileConfig.Enable = true;
  cfg.LogFileConfig.Filename = dir_.File("server.log");
  ::testing::internal::CaptureStderr();
  // Capture is already on because set-up logs the working directory, and that write to /dev/full
  // fails as well.
  internal::InitLoggerForTest(cfg, kServerDir);
  FLOG_INFO("survives");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string file = ReadFile(dir_.File("server.log"));
  ASSERT_THAT(file, HasSubstr("\tsurvives\n"));
  // The report carries the entry's time.
  const std::string time = Lines(file).back().substr(0, 23);
  // The stamp is 23 characters long: 10 for the date, a space and 12 for the time. Taking it from
  // the file's last line ties the report to the "survives" entry, not to the one from set-up.
  EXPECT_THAT(err, HasSubstr(time + " write error: No space left on device\n"));
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  internal::InitLoggerForTest(ConsoleToFile("info"), kServerDir);
  // The pattern below reads the thread number as a single digit, so this can be at most 10.
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        FLOG_INFOF("thread %d line %d %s", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = ConsoleLines();
  // One working-directory line plus 4 * 200 entries, 801 in all. A torn or merged line would
  // change the count or break the pattern.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  const std::regex layout(
      R"([0-9-]+ [0-9:.]+\tINFO\tgid: \d+ \S+:\d+\tthread (\d) line (\d+) x{100})");
  // The number each thread's next line must carry. Lines of different threads may alternate
  // freely, but within one thread they have to count up from 0 without gaps.
  std::vector<int> next(kThreads, 0);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, layout)) << lines[i];
    const int t = std::stoi(m[1].str());
    EXPECT_EQ(std::stoi(m[2].str()),
              next[t]++);  // each thread's lines in order
  }
}

TEST_F(LoggerTest, TryCatchLeavesCompletedWorkAlone) {
  // Debug level, so that a line logged by TryCatch at a lower level than error would show up in
  // the count too.
  internal::InitLoggerForTest(ConsoleToFile("debug"), kServerDir);
  bool ran = false, caught = false;
  TryCatch([&] { ran = true; }, [&](std::exception_ptr) { caught = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(caught);
  EXPECT_EQ(ConsoleLines().size(), 1u);  // only the working directory
}

// Without a catch function the failure ends inside TryCatch: it is logged as an error, the stack
// goes to standard error, and the call returns normally.
TEST_F(LoggerTest, TryCatchLogsPrintsStackAndReturns) {
  internal::InitLoggerForTest(ConsoleToFile("debug"), kServerDir);
  ::testing::internal::CaptureStderr();
  TryCatch([] { throw std::runtime_error("boom"); });
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto lines = ConsoleLines();
  ASSERT_GE(lines.size(), 3u);
  // The failure's text follows the fixed prefix directly, with no separator.
  EXPECT_THAT(lines[1], ::testing::EndsWith("\t执行异常boom"));
  EXPECT_THAT(lines[1], HasSubstr("\tERROR\t"));
  // The stack printed on stderr starts at the function that called TryCatch.
  EXPECT_THAT(err,
              ::testing::StartsWith(
                  "flog::(anonymous namespace)::LoggerTest_"
                  "TryCatchLogsPrintsStackAndReturns_Test::TestBody()\n\t"));
  EXPECT_THAT(err,
              ::testing::ContainsRegex("\t[^\n]*logger_test\\.cc:[0-9]+\n"));
}

TEST_F(LoggerTest, TryCatchHandsTheFailureToTheCatchFunction) {
  internal::InitLoggerForTest(ConsoleToFile("debug"), kServerDir);
  ::testing::internal::CaptureStderr();
  std::string seen;
  TryCatch([] { throw std::string("text failure"); },
           [&](std::exception_ptr failure) { seen = FailureText(failure); });
  // A failure of the catch function itself continues outward.
  EXPECT_THROW(TryCatch([] { throw 7; },
                        [](std::exception_ptr) {
                          throw std::runtime_error("服务异常 restart");
                        }),
               std::runtime_error);
  ::testing::internal::GetCapturedStderr();
  // The catch function received the original exception, from which FailureText could still get the
  // string.
  EXPECT_EQ(seen, "text failure");
  const std::string text = ReadFile(console_path_);
  EXPECT_THAT(text, HasSubstr("\t执行异常text failure\n"));
  // An int carries no text, hence the fallback wording. The entry is there even though that call's
  // catch function threw.
  EXPECT_THAT(text, HasSubstr("\t执行异常unknown failure\n"));
}

TEST(FailureText, Kinds) {
  auto of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      // std::current_exception is only set while an exception is being handled, so the call has to
      // sit inside the handler.
      return FailureText(std::current_exception());
    }
  };
  EXPECT_EQ(of(std::runtime_error("bad")), "bad");
  EXPECT_EQ(of(std::string("str")), "str");
  // Passing by value turns the literal into a const char*, so this is a different case from
  // std::string.
  EXPECT_EQ(of("chars"), "chars");
  EXPECT_EQ(of(42), "unknown failure");
  // A null pointer holds no exception to rethrow and gets the same fallback text.
  EXPECT_EQ(FailureText(nullptr), "unknown failure");
}

}  // namespace
}  // namespace flog
