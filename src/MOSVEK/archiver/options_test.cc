/*
 * Checks how the archiver's command line and one environment value become options, a help text or
 * a refusal. The tests go through Parse, which builds an argument vector as main would receive it
 * and calls ParseOptions, so no server is contacted. Results are read from the returned Parsed:
 * options when the arguments are usable, otherwise an exit code and a message. Several cases plant
 * the same marker password and then check that it stays out of printable text.
 */
#include "src/MOSVEK/archiver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archiver {
namespace {

// The program name goes in first, because argv[0] is not an option. Pointers are collected only
// after that insert, since growing the vector could move the strings. A null env stands for an
// unset variable.
Parsed Parse(std::vector<std::string> args, const char* env = nullptr) {
  args.insert(args.begin(), "mosvek-archiver");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), env);
}

TEST(ArchiverOptionsTest, RefusesWhatItCannotUseWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each case pairs the arguments with a fragment the message must contain. For a password given
  // inline, that fragment names the environment variable to use instead.
  const Case cases[] = {
      {{"--batch", "0"}, "--batch"},
      {{"--batch", "2001"}, "--batch"},
      {{"--claim-idle-ms", "-1"}, "--claim-idle-ms"},
      {{"--timeout-ms", "ten"}, "--timeout-ms"},
      {{"--redis", "http://127.0.0.1:6379"}, "redis://[:password@]host:port"},
      {{"--redis", "redis://:s3cret@127.0.0.1:6379"}, "MOSVEK_ARCHIVER_REDIS"},
      {{"--postgres", "host=db password=s3cret"}, "PGPASSWORD"},
      {{"--postgres", "postgresql://archiver:s3cret@db/mosvek"}, "PGPASSWORD"},
      {{"--postgres", "host='db"}, "--postgres"},
      {{"--postgres", "colour=blue"}, "--postgres"},
      {{"--listen", "[::1"}, "--listen"},
      {{"--consumer", ""}, "--consumer"},
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    // The label rebuilds the tried arguments, so a failure shows which case broke. It reads
    // args[0], so a case needs at least one argument.
    const std::string line =
        c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_FALSE(p.options) << line;
    EXPECT_EQ(p.exitCode, 2) << line;
    EXPECT_NE(p.message.find(c.says), std::string::npos)
        << line << " -> " << p.message;
    // A refused password is never repeated back.
    EXPECT_EQ(p.message.find("s3cret"), std::string::npos) << p.message;
  }
}

TEST(ArchiverOptionsTest, HelpListsEveryFlagAndDefaultsAreUsable) {
  const Parsed help = Parse({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // This list is kept by hand: a new flag goes untested in the help text until it is added here.
  for (const char* flag :
       {"--redis", "--postgres", "--stream", "--group", "--consumer", "--batch",
        "--claim-idle-ms", "--timeout-ms", "--listen", "--check",
        "--exit-when-idle"}) {
    EXPECT_NE(help.message.find(flag), std::string::npos) << flag;
  }
  const Parsed d = Parse({});
  ASSERT_TRUE(d.options) << d.message;
  EXPECT_EQ(d.options->stream, "mosvek:rounds");
  EXPECT_EQ(d.options->DeadStream(), "mosvek:rounds:dead");
  EXPECT_EQ(d.options->group, "mosvek-archiver");
  EXPECT_EQ(d.options->consumer, "archiver-1");
  EXPECT_EQ(d.options->redis.Describe(), "redis://127.0.0.1:6379/0");
}

TEST(ArchiverOptionsTest, ARedisPasswordComesFromTheEnvironmentOnly) {
  const Parsed env = Parse({}, "redis://:s3cret@10.0.0.5:6380/2");
  ASSERT_TRUE(env.options) << env.message;
  EXPECT_EQ(env.options->redis.password, "s3cret");
  EXPECT_EQ(env.options->redis.Describe(), "redis://:***@10.0.0.5:6380/2");
  // The flag wins over the environment.
  const Parsed flag =
      Parse({"--redis", "redis://127.0.0.1:7000"}, "redis://:s3cret@h:1");
  // The flag replaces the whole address instead of merging with it: port 7000 is used and the
  // password from the environment is gone.
  ASSERT_TRUE(flag.options) << flag.message;
  EXPECT_EQ(flag.options->redis.nodes.at(0).port, 7000);
  EXPECT_TRUE(flag.options->redis.password.empty());
  const Parsed bad = Parse({}, "redis://nohost");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.message.find("MOSVEK_ARCHIVER_REDIS"), std::string::npos);
}

TEST(ArchiverOptionsTest, DescribedConnectionStringsShowNoPassword) {
  // The keyword form and the URI form of the same connection must give the same description.
  EXPECT_EQ(DescribePostgres(
                "host=db port=5433 dbname=mosvek user=arch password=s3cret"),
            "host=db port=5433 dbname=mosvek user=arch");
  EXPECT_EQ(DescribePostgres("postgresql://arch:s3cret@db:5433/mosvek"),
            "host=db port=5433 dbname=mosvek user=arch");
  EXPECT_EQ(DescribePostgres(""), "libpq defaults (PG* environment variables)");
}

}  // namespace
}  // namespace archiver
