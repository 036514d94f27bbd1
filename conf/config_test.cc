/*
 * Pins down the way from a command line to a decoded record: path cleaning, flag rules, YAML
 * conversions, file errors and the list of known keys. Most tests run a table of cases through one
 * function and print the input of a failing row. The path tests use an invented working directory
 * and need no files, and the decoding tests parse text held in the source. ReadYamlFileTest works
 * in a temporary directory of its own. The KnownKeys tests also read README.md and conf/server.yml
 * from the source tree, so an edit to either can fail them.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/config.h"
#include "conf/flags.h"
#include "conf/known_keys.h"
#include "conf/path.h"
#include "conf/std_log.h"
#include "conf/yaml_decode.h"

namespace conf {
namespace {

// Works on the text alone, so none of these paths has to exist. In the first row the two ".."
// remove "bin" and "game", which leaves /srv/conf/server.yml.
TEST(Path, CleanIsLexical) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/srv/game/bin/../../conf/server.yml", "/srv/conf/server.yml"},
      {"//a//b/./c/", "/a/b/c"},
      {"/..", "/"},
      {"/a/b/../../../c", "/c"},  // ".." under the root is dropped
      {"a/b/../../..", ".."},     // a relative path may climb above its start
      {"../../x", "../../x"},
      {"a/./b/..", "a"},
      {"", "."},
      {"./", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  // An absolute piece does not restart the path: "/etc/a.yml" is appended below what came before
  // it. The rule that an absolute --config value stays inside the configuration directory rests on
  // this.
  EXPECT_EQ(JoinPath({"/srv/game/bin", "../../conf", "/etc/a.yml"}),
            "/srv/conf/etc/a.yml");
  EXPECT_EQ(JoinPath({"/srv/game/bin", "../../conf", ""}), "/srv/conf");
  // Differs from CleanPath, where empty input gives ".": joining nothing but empty pieces gives an
  // empty path.
  EXPECT_EQ(JoinPath({"", ""}), "");
}

// The command line as the server sees it, from working directory
// /srv/game/bin; the file name is the first argument (or "server.yml").
TEST(ConfigPath, ResolutionTable) {
  // A row sets one of the two expectations. want_path decides which is checked, and want_error is
  // read only when it is null.
  struct Case {
    std::vector<std::string> args;
    const char* want_path;   // nullptr when the parser rejects the line
    const char* want_error;  // first line of the rejection ("" for help)
  } cases[] = {
      {{}, "/srv/conf/server.yml", nullptr},
      {{"game.yml"}, "/srv/conf/game.yml", nullptr},
      {{"../x/../game.yml"}, "/srv/game.yml", nullptr},
      // The default is built from "--config" but the flag's value wins.
      {{"--config", "other.yml"}, "/srv/conf/other.yml", nullptr},
      // An absolute value is still taken inside the configuration directory.
      {{"--config=/etc/a.yml"}, "/srv/conf/etc/a.yml", nullptr},
      // Only the pair starting at the first "...config" argument is parsed.
      {{"a.yml", "--port", "80", "--config", "b.yml"},
       "/srv/conf/b.yml",
       nullptr},
      {{"--config", "a.yml", "--config", "b.yml"}, "/srv/conf/a.yml", nullptr},
      // "myconfig value" are two plain words: the default stays.
      {{"myconfig", "value"}, "/srv/conf/myconfig", nullptr},
      {{"x.yml", "myconfig"}, "/srv/conf/x.yml", nullptr},
      // A value equal to the default is used as it is, not joined again.
      {{"x.yml", "--config", "/srv/conf/x.yml"}, "/srv/conf/x.yml", nullptr},
      {{"x.yml", "--config", "/srv/conf/y.yml"},
       "/srv/conf/srv/conf/y.yml",
       nullptr},
      {{"x.yml", "stray", "--", "--port"}, "/srv/conf/x.yml", nullptr},
      // Rejections.
      {{"--port", "80"}, nullptr, "unknown flag: --port"},
      {{"--config=a.yml", "--verbose"}, nullptr, "unknown flag: --verbose"},
      {{"-config", "a.yml"}, nullptr, "unknown shorthand flag: 'c' in -config"},
      {{"x.yml", "--config"}, nullptr, "flag needs an argument: --config"},
      {{"---config", "a"}, nullptr, "bad flag syntax: ---config"},
      {{"--help"}, nullptr, ""},
      {{"-h"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the bracketed arguments identify a failing one.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    // Takes the first argument even when it is a flag, unlike ConfigFileName. With "--port 80" the
    // default path therefore ends in "/--port", and the usage text expected below has to be built
    // from the same name.
    std::string cfg = c.args.empty() ? "server.yml" : c.args[0];
    // The configuration directory is left at its default, "../../conf", which from /srv/game/bin
    // leads to /srv/conf.
    ConfigPath got =
        ResolveConfigPath("/srv/game/bin", cfg, "config", "prog", c.args);
    if (c.want_path != nullptr) {
      EXPECT_TRUE(got.ok) << label << ": " << got.rejection;
      EXPECT_EQ(got.path, c.want_path) << label;
      continue;
    }
    // Fatal, unlike the check above: with a line that was accepted there is no rejection text to
    // compare.
    ASSERT_FALSE(got.ok) << label;
    std::string usage =
        ServerUsage("prog", JoinPath({"/srv/game/bin", "../../conf", cfg}));
    // A help request has no error line, so its rejection is the usage text alone. Other rejections
    // put the error and a newline in front of it.
    std::string want =
        *c.want_error ? std::string(c.want_error) + "\n" + usage : usage;
    EXPECT_EQ(got.rejection, want) << label;
  }
}

// The usage text names every flag with what it does and its real default.
TEST(ConfigPath, UsageListsEveryFlagWithItsDefault) {
  const std::string usage = ServerUsage("prog", "/srv/conf/server.yml");
  // Fragments rather than the whole text, so the descriptions between them can be reworded without
  // touching this test. Names, layout of the option column and defaults are what is fixed.
  for (const char* needle :
       {"Usage of prog:\n", "prog [file]", "prog --check [file]",
        "prog --version", "(default \"server.yml\")",
        "      --config string   config file (default "
        "\"/srv/conf/server.yml\")",
        "      --conf-dir dir ", "(default \"../../conf\")",
        "      --maths-dir dir ", "(default \"../../config/mosvek\")",
        "      --check ", "      --version ", "-h, --help "}) {
    EXPECT_NE(usage.find(needle), std::string::npos) << needle;
  }
  // A flag as first argument is not the file: the default stays server.yml.
  EXPECT_EQ(ConfigFileName(std::vector<std::string>{"prog", "--help"}),
            "server.yml");
  EXPECT_EQ(ConfigFileName(std::vector<std::string>{"prog", "a.yml"}), "a.yml");
  EXPECT_EQ(ConfigFileName(std::vector<std::string>{"prog"}), "server.yml");
}

// --conf-dir and --maths-dir leave the command line before the service
// file's own flag rules see it; the configuration directory may be absolute
// or relative to the working directory.
TEST(ConfigPath, DirectoryFlags) {
  // The rows cover both spellings, "--conf-dir x" and "--conf-dir=x". They also show that "--"
  // ends the search, so a directory flag after it stays in the command line and the defaults
  // remain.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want_rest;  // empty with an error
    const char* conf;
    const char* maths;
    const char* error;
  } cases[] = {
      {{"p", "--conf-dir", "/etc/mosvek", "a.yml"},
       {"p", "a.yml"},
       "/etc/mosvek",
       "../../config/mosvek",
       ""},
      {{"p", "--maths-dir=m", "--check", "--conf-dir=c"},
       {"p", "--check"},
       "c",
       "m",
       ""},
      {{"p", "--", "--conf-dir", "x"},
       {"p", "--", "--conf-dir", "x"},
       "../../conf",
       "../../config/mosvek",
       ""},
      {{"p", "--conf-dir"}, {}, "", "", "flag needs an argument: --conf-dir"},
      {{"p", "--maths-dir="}, {}, "", "", "empty directory in --maths-dir"},
  };
  for (auto& c : cases) {
    // TakeDirFlags removes what it takes from the vector it is given, so it works on a copy and
    // the row keeps the original for comparison.
    std::vector<std::string> args = c.args;
    Dirs dirs;
    const std::string error = TakeDirFlags(args, dirs);
    EXPECT_EQ(error, c.error) << c.args[1];
    if (*c.error) {
      // A failed call must not have removed anything, not even a flag it had already recognised.
      EXPECT_EQ(args, c.args) << "left as it was";
      continue;
    }
    EXPECT_EQ(args, c.want_rest) << c.args[1];
    EXPECT_EQ(dirs.conf, c.conf);
    EXPECT_EQ(dirs.maths, c.maths);
  }
  // An absolute directory ignores the working directory but is still cleaned, which drops the
  // trailing slash.
  EXPECT_EQ(ResolveDir("/srv/game/bin", "/etc/mosvek/"), "/etc/mosvek");
  EXPECT_EQ(ResolveDir("/srv/game/bin", "../etc"), "/srv/game/etc");
  const std::vector<std::string> args = {"--config", "/x.yml"};
  // Changing the configuration directory does not loosen the rule for --config: "/x.yml" still
  // lands below /etc/mosvek.
  EXPECT_EQ(ResolveConfigPath("/srv/game/bin", "server.yml", "config", "p",
                              args, "/etc/mosvek")
                .path,
            "/etc/mosvek/x.yml");
  // With a relative directory the working directory comes first: /srv/game/bin, then etc, then
  // a.yml.
  EXPECT_EQ(
      ResolveConfigPath("/srv/game/bin", "a.yml", "config", "p", {}, "etc")
          .path,
      "/srv/game/bin/etc/a.yml");
}

// Decodes `yaml` into a fresh record.
ORVOConfig Decode(const std::string& yaml) {
  // Parses with yaml-cpp directly, so the mapping check of ParseYamlText does not apply. A
  // DecodeError passes through to the caller, which the rejection test below relies on.
  ORVOConfig c;
  DecodeConfig(YAML::Load(yaml), c);
  return c;
}

// Mixes the letter case of sections and fields at each depth, and adds unknown keys inside a
// section (extra) and at the top (Unrelated) that must not disturb the rest.
TEST(ConfigDecode, KeysMatchInAnyCaseAndUnknownKeysAreIgnored) {
  ORVOConfig c = Decode(R"(
sname: svc
LOGGER:
  stdout: stderr
  level: Warn
  logfileconfig: {ENABLE: true, filename: /var/log/m.log, maxsize: 5, MaxAge: 2,
                  maxBACKUPS: 3, localtime: true, compress: true, level: debug}
  LogKafkaConfig: {enable: false, topic: t, partition: 4, addrs: [a:1, b:2], Level: error}
mosvek:
  server: {LISTEN: ":9000", name: Game, threads: 3, maxbodybytes: 2048, extra: 1,
           maxCONNECTIONS: "500", headertimeout: 5, IdleTimeout: 7}
Fortune:
  Server: {Listen: "127.0.0.1:1"}
Unrelated: {Deep: [1, 2]}
)");
  EXPECT_EQ(c.Sname, "svc");
  EXPECT_EQ(c.Logger.Stdout, "stderr");
  EXPECT_EQ(c.Logger.Level, "Warn");
  const auto& f = c.Logger.LogFileConfig;
  EXPECT_TRUE(f.Enable);
  EXPECT_EQ(f.Filename, "/var/log/m.log");
  EXPECT_EQ(f.MaxSize, 5);
  EXPECT_EQ(f.MaxAge, 2);
  EXPECT_EQ(f.MaxBackups, 3);
  EXPECT_TRUE(f.LocalTime);
  EXPECT_TRUE(f.Compress);
  EXPECT_EQ(f.Level, "debug");
  const auto& k = c.Logger.LogKafkaConfig;
  EXPECT_FALSE(k.Enable);
  EXPECT_EQ(k.Topic, "t");
  EXPECT_EQ(k.Partition, 4);
  EXPECT_EQ(k.Addrs, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(k.Level, "error");
  EXPECT_EQ(c.MOSVEK.Server.Listen, ":9000");
  EXPECT_EQ(c.MOSVEK.Server.Name, "Game");
  EXPECT_EQ(c.MOSVEK.Server.Threads, 3);
  EXPECT_EQ(c.MOSVEK.Server.MaxBodyBytes, 2048);
  // Written as quoted text in the document, so this also covers a number given as a string.
  EXPECT_EQ(c.MOSVEK.Server.MaxConnections, 500);
  EXPECT_EQ(c.MOSVEK.Server.HeaderTimeout, 5);
  EXPECT_EQ(c.MOSVEK.Server.IdleTimeout, 7);
  EXPECT_EQ(c.FORTUNE.Server.Listen, "127.0.0.1:1");
  // JOKER does not occur in the document, so its section keeps the defaults. This also shows that
  // the values of FORTUNE went to their own record.
  EXPECT_EQ(c.JOKER.Server.Listen, "");
}

// The inputs move the missing value inwards: no text at all, a null document, a null game section,
// a null Server and null fields.
TEST(ConfigDecode, MissingAndNullKeysKeepZeroValues) {
  for (const char* yaml : {"", "~", "MOSVEK:", "MOSVEK: {Server: ~}",
                           "Logger: {Level: ~, LogKafkaConfig: {Addrs: ~}}"}) {
    ORVOConfig c = Decode(yaml);
    EXPECT_EQ(c.MOSVEK.Server.Listen, "") << yaml;
    // Threads starts at 0. A field with another default, such as ShutdownGrace, would keep that
    // default instead of becoming zero.
    EXPECT_EQ(c.MOSVEK.Server.Threads, 0) << yaml;
    EXPECT_EQ(c.Logger.Level, "") << yaml;
    EXPECT_TRUE(c.Logger.LogKafkaConfig.Addrs.empty()) << yaml;
  }
}

// An unquoted scalar is read as a number or boolean first and then written back, so its spelling
// is lost: 0x1F becomes "31", 007 becomes "7", 1.50 becomes "1.5" and true becomes "1". Quotes or
// the !!str tag keep the characters as they are. "yes" does not count as a boolean and stays text.
TEST(ConfigDecode, TextFieldsTakeScalarsInTheirCanonicalText) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"abc", "abc"},   {"'true'", "true"}, {"\"8080\"", "8080"},
      {"8080", "8080"}, {"-12", "-12"},     {"0x1F", "31"},
      {"007", "7"},     {"1.50", "1.5"},    {"1e6", "1000000"},
      {"true", "1"},    {"False", "0"},     {"127.0.0.1:80", "127.0.0.1:80"},
      {"\"\"", ""},     {"yes", "yes"},     {"!!str 12", "12"},
  };
  for (const auto& c : cases) {
    // The value is pasted into a flow mapping, so a new row containing a bare comma or brace would
    // change the structure instead of the value.
    ORVOConfig got =
        Decode(std::string("MOSVEK: {Server: {Name: ") + c.value + "}}");
    EXPECT_EQ(got.MOSVEK.Server.Name, c.want) << c.value;
  }
}

// Quoted text follows base prefixes: "0x10" is 16, "010" is octal 8 and '-0b11' is -3. An unquoted
// fraction is cut towards zero, so 1.9 gives 1 and -1.9 gives -1, and empty text counts as 0.
TEST(ConfigDecode, IntegerFieldsAcceptNumbersTextsAndBooleans) {
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"12", 12},       {"-3", -3},     {"\"12\"", 12},
      {"\"0x10\"", 16}, {"\"010\"", 8}, {"'-0b11'", -3},
      {"1.9", 1},       {"-1.9", -1},   {"true", 1},
      {"false", 0},     {"\"\"", 0},    {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : cases) {
    ORVOConfig got = Decode(std::string("Logger: {LogFileConfig: {MaxSize: ") +
                            c.value + "}}");
    EXPECT_EQ(got.Logger.LogFileConfig.MaxSize, c.want) << c.value;
  }
  // Partition is narrower than the other integers. This is the lowest value that fits in 32 bits;
  // 3000000000, above the highest, 2147483647, is among the rejected values further down.
  EXPECT_EQ(Decode("Logger: {LogKafkaConfig: {Partition: '-2147483648'}}")
                .Logger.LogKafkaConfig.Partition,
            INT32_MIN);
}

// For a number only zero is false, so -1 and 0.5 are true. Text is held to a fixed set of
// spellings, with empty text counted as false; other words, "yes" among them, are errors.
TEST(ConfigDecode, BooleanFieldsAcceptNumbersAndTheStandardTexts) {
  const char* truthy[] = {"true", "True",   "TRUE",   "'1'",    "t",
                          "T",    "'true'", "'TRUE'", "'True'", "1",
                          "2",    "-1",     "0.5"};
  const char* falsy[] = {"false",   "False",   "FALSE",   "'0'", "f",   "F",
                         "'false'", "'FALSE'", "'False'", "0",   "0.0", "''"};
  for (const char* v : truthy) {
    EXPECT_TRUE(
        Decode(std::string("Logger: {LogFileConfig: {Enable: ") + v + "}}")
            .Logger.LogFileConfig.Enable)
        << v;
  }
  for (const char* v : falsy) {
    ORVOConfig c;
    // Starts from true so that the check proves a write: had the decoder skipped the key, the
    // field would still be true. Decode() cannot be used here because it starts from a fresh
    // record.
    c.Logger.LogFileConfig.Enable = true;
    DecodeConfig(
        YAML::Load(std::string("Logger: {LogFileConfig: {Enable: ") + v + "}}"),
        c);
    EXPECT_FALSE(c.Logger.LogFileConfig.Enable) << v;
  }
}

// Elements follow the rules of text fields, so true becomes "1". Empty text is still a value and
// gives a list holding one empty string, while [] and {} give an empty list.
TEST(ConfigDecode, ListFieldsLiftASingleValue) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {"a:9092", {"a:9092"}},
      {"9092", {"9092"}},
      {"[a, 1, true]", {"a", "1", "1"}},
      {"[]", {}},
      {"{}", {}},
      {"''", {""}},
  };
  for (const auto& c : cases) {
    ORVOConfig got = Decode(std::string("Logger: {LogKafkaConfig: {Addrs: ") +
                            c.value + "}}");
    EXPECT_EQ(got.Logger.LogKafkaConfig.Addrs, c.want) << c.value;
  }
}

// Some rows are close to accepted ones: quoted '1.5' fails where a plain 1.9 is cut to 1, and a
// mapping with entries fails as a list where {} passes. An element inside a list is named by its
// index, as in Addrs[0].
TEST(ConfigDecode, ValuesThatNoConversionFitsNameTheirKey) {
  struct Case {
    const char* yaml;
    const char* key;
  } cases[] = {
      {"Logger: {LogFileConfig: {Enable: yes}}", "Logger.LogFileConfig.Enable"},
      {"Logger: {LogFileConfig: {Enable: maybe}}",
       "Logger.LogFileConfig.Enable"},
      {"Logger: {LogFileConfig: {MaxSize: abc}}",
       "Logger.LogFileConfig.MaxSize"},
      {"Logger: {LogFileConfig: {MaxSize: '1.5'}}",
       "Logger.LogFileConfig.MaxSize"},
      {"Logger: {LogFileConfig: {MaxSize: 1e30}}",
       "Logger.LogFileConfig.MaxSize"},
      {"Logger: {LogFileConfig: {MaxSize: [1]}}",
       "Logger.LogFileConfig.MaxSize"},
      {"Logger: {LogKafkaConfig: {Partition: 3000000000}}",
       "Logger.LogKafkaConfig.Partition"},
      {"Logger: {LogKafkaConfig: {Addrs: {a: 1}}}",
       "Logger.LogKafkaConfig.Addrs"},
      {"Logger: {LogKafkaConfig: {Addrs: [[a]]}}",
       "Logger.LogKafkaConfig.Addrs[0]"},
      {"MOSVEK: {Server: {Name: [a]}}", "MOSVEK.Server.Name"},
      {"MOSVEK: {Server: {Listen: {a: 1}}}", "MOSVEK.Server.Listen"},
      {"MOSVEK: {Server: text}", "MOSVEK.Server"},
      {"Logger: 5", "Logger"},
  };
  for (const auto& c : cases) {
    // Written as try and catch because the message is examined too, not just the type thrown.
    try {
      Decode(c.yaml);
      // Reached only when decoding returned normally; the loop then goes on with the next row.
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const DecodeError& e) {
      // The quotes are part of the search, so a message naming a longer or shorter path does not
      // match.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.key + "'"),
                std::string::npos)
          << c.yaml << " -> " << e.what();
    }
  }
}

// Gives each test a fresh directory and removes it afterwards, so tests running side by side do
// not meet in the same files.
class ReadYamlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // Xs.
    char tmpl[] = "/tmp/conf_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

// The name "a.conf" shows that the extension plays no part: the content is parsed as YAML whatever
// the file is called.
TEST_F(ReadYamlFileTest, ReadsAnyExtensionAndReportsWhyAFileFails) {
  utils::Expected<YAML::Node> root =
      ReadYamlFile(Write("a.conf", "MOSVEK: {Server: {Name: n}}"));
  ASSERT_TRUE(root.ok()) << root.status().message();
  ORVOConfig c;
  DecodeConfig(*root, c);
  EXPECT_EQ(c.MOSVEK.Server.Name, "n");
  root = ReadYamlFile(Write("empty.yml", ""));
  // An empty file is a valid configuration that sets nothing, in contrast to the list and the bare
  // scalar below.
  EXPECT_TRUE(root.ok()) << root.status().message();

  // The rows fail at different stages: the missing file on open, the directory on read, the
  // unclosed bracket in the YAML parser, and the last two in the check that the document is a
  // mapping.
  struct Case {
    std::string path;
    std::string want_error;
  } cases[] = {
      {dir_ + "/missing.yml",
       "open " + dir_ + "/missing.yml: no such file or directory"},
      {dir_, "read " + dir_ + ": is a directory"},
      {Write("bad.yml", "a: [1, 2\n"), "While parsing config: "},
      {Write("list.yml", "- a\n- b\n"), "While parsing config: "},
      {Write("scalar.yml", "hello\n"), "While parsing config: "},
  };
  for (const auto& c : cases) {
    root = ReadYamlFile(c.path);
    EXPECT_FALSE(root.ok()) << c.path;
    const std::string& error = root.status().message();
    // rfind with position 0 can match only at the start, which makes it a prefix test. What
    // follows the prefix is left open, since for bad.yml it is the parser's own wording.
    EXPECT_EQ(error.rfind(c.want_error, 0), 0u) << c.path << ": " << error;
  }
}

// The message may come with or without its newline, and the line must end in exactly one.
// regex_match has to cover the whole string, so a second newline would fail.
TEST(StdLog, LinesCarryADateTimePrefix) {
  std::regex want(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} read config erroropen x\n)");
  EXPECT_TRUE(std::regex_match(StdLogLine("read config erroropen x"), want));
  EXPECT_TRUE(std::regex_match(StdLogLine("read config erroropen x\n"), want));
}

// Every server setting the README documents is a known key, so --check
// never calls a documented setting unknown.
TEST(KnownKeys, EveryDocumentedServerSettingIsKnown) {
  std::ifstream readme(MOSVEK_SOURCE_DIR "/README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)),
                         std::istreambuf_iterator<char>());
  // Finds names written out in full between back quotes. The grouped form with braces does not
  // match here; the next test expands it.
  const std::regex setting("`MOSVEK\\.Server\\.([A-Za-z]+)`");
  std::string yaml = "MOSVEK:\n  Server:\n";
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), setting);
       it != std::sregex_iterator(); ++it) {
    // insert reports whether the name is new. A setting the README mentions several times must
    // enter the YAML once, not as a repeated key.
    if (names.insert((*it)[1]).second)
      yaml += "    " + (*it)[1].str() + ": 1\n";
  }
  // Without this floor the test would pass on nothing: if the README could not be read or its
  // format changed, no names would be found and none could be unknown.
  ASSERT_GE(names.size(), 10u) << "the README's settings table was not found";
  EXPECT_EQ(UnknownKeys(YAML::Load(yaml)), std::vector<std::string>{});
}

// The other way round: every key the server reads has its row in the
// README's settings table (a row may name several keys as
// `Prefix.{A,B,C}`), so no accepted setting goes undocumented.
TEST(KnownKeys, EveryKnownKeyHasARowInTheReadmeTable) {
  std::ifstream readme(MOSVEK_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme.is_open());
  std::set<std::string> documented;
  // Takes the first cell of a table row, and only when that cell is a single back-quoted name.
  const std::regex row("^\\| `([^`]+)` \\|");
  // Splits a grouped key into prefix and list: "Prefix.{A,B}" gives "Prefix." and "A,B", which
  // become Prefix.A and Prefix.B. The names are not trimmed, so a space after a comma would end up
  // in the key.
  const std::regex group("^(.*)\\{([^}]*)\\}$");
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string key = m[1];
    std::smatch g;
    if (!std::regex_match(key, g, group)) {
      documented.insert(key);
      continue;
    }
    std::stringstream names(g[2].str());
    for (std::string name; std::getline(names, name, ',');)
      documented.insert(g[1].str() + name);
  }
  // Checks one key that must be there first, so that a changed table format gives one clear
  // message instead of a failure for every known key.
  ASSERT_TRUE(documented.count("MOSVEK.Server.Listen"))
      << "the README's settings table was not found";
  for (const char* known : kKnownKeys) {
    std::string key = known;
    // The known keys use "<game>." for any game section, and the README documents them under
    // MOSVEK. The prefix is 7 characters long, so "<game>.Server.Listen" becomes
    // "MOSVEK.Server.Listen".
    if (key.starts_with("<game>.")) key = "MOSVEK." + key.substr(7);
    EXPECT_TRUE(documented.count(key))
        << key << " is read by the server but has no row in README.md";
  }
}

// The trailing numbers are the lines the messages must give, counted from 1, so inserting a line
// into the text shifts the expectations below it.
TEST(KnownKeys, EveryKeyNoSettingReadsIsNamedWithItsLine) {
  const YAML::Node root = YAML::Load(
      "sname: x\n"       // 1: any letter case is known
      "Logger:\n"        // 2
      "  level: info\n"  // 3
      "  Levle: warn\n"  // 4: a typo
      "  LogKafkaConfig: {Async: true, Acks: all}\n"  // 5
      "MOSVEK:\n"                                     // 6
      "  Server:\n"                                   // 7
      "    Lisen: :80\n"                              // 8
      "    AdminListen: 127.0.0.1:9090\n"             // 9
      "    ShutdownGrace: 5\n"                        // 10
      "  Extra: {Deep: {Deeper: 1}}\n"  // 11: nothing reported below it
      "JOKER: {Server: {Listen: ':1', Port: 2}}\n"  // 12
      "Redis: {}\n");                               // 13
  // Reports come in document order. The other game sections are checked like MOSVEK, as the JOKER
  // entry shows, and a section that is itself unknown yields a single entry.
  EXPECT_EQ(UnknownKeys(root),
            (std::vector<std::string>{
                "unknown key Logger.Levle at line 4",
                "unknown key Logger.LogKafkaConfig.Acks at line 5",
                "unknown key MOSVEK.Server.Lisen at line 8",
                "unknown key MOSVEK.Extra at line 11",
                "unknown key JOKER.Server.Port at line 12",
                "unknown key Redis at line 13"}));
  EXPECT_TRUE(UnknownKeys(YAML::Load("")).empty());
}

// Keeps the delivered configuration in step with the code: a setting renamed or removed in the
// code but left in the file fails here.
TEST(KnownKeys, TheShippedFileHasNoUnknownKey) {
  const utils::Expected<YAML::Node> root =
      ReadYamlFile(MOSVEK_SOURCE_DIR "/conf/server.yml");
  ASSERT_TRUE(root.ok()) << root.status().message();
  EXPECT_TRUE(UnknownKeys(*root).empty());
  ORVOConfig c;
  DecodeConfig(*root, c);
  EXPECT_EQ(c.MOSVEK.Server.AdminListen, "127.0.0.1:9090");
  // Holds when the file leaves the key out and when it writes the default of 10; a different value
  // in the file would fail.
  EXPECT_EQ(c.MOSVEK.Server.ShutdownGrace, kDefaultShutdownGraceSeconds);
}

}  // namespace
}  // namespace conf
