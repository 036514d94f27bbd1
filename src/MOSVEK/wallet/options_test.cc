#include "src/MOSVEK/wallet/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet_server {
namespace {

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "mosvek-wallet");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(),
                      [](const char* name) -> const char* {
                        return std::string(name) == "WALLET_SECRET" ? "k3y"
                                                                    : nullptr;
                      });
}

TEST(WalletOptions, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--listen", "127.0.0.1:0", "--secret-env", "WALLET_SECRET"},
       "--postgres"},
      {{"--postgres", "host=x"}, "--listen or --add-player"},
      {{"--postgres", "host=x", "--listen", "127.0.0.1:0"}, "--secret-env"},
      {{"--postgres", "host=x", "--listen", ":1", "--secret-env", "UNSET"},
       "UNSET is not set"},
      {{"--postgres", "host=x", "--listen", ":1", "--secret-env",
        "WALLET_SECRET", "--path", "wallet"},
       "--path must start with /"},
      {{"--postgres", "host=x", "--add-player", "acme", "42", "tok", "ten"},
       "BALANCE must be a number"},
      {{"--postgres", "host=x", "--add-player", "acme", "42", "tok"},
       "add-player"},
      {{"--postgres", "host=x", "--add-player", "acme", "42", "tok", "1",
        "--stake-limit", "-1"},
       "--stake-limit"},
      {{"--postgres", "host=x", "--add-player", "acme", "", "tok", "1"},
       "must not be empty"},
      {{"--postgres", "host=x password=hunter2", "--add-player", "acme", "42",
        "tok", "1"},
       "PGPASSWORD"},
      {{"--postgres", "postgresql://u:hunter2@127.0.0.1/db", "--listen", ":1",
        "--secret-env", "WALLET_SECRET"},
       "PGPASSWORD"},
      {{"--postgres", "host=x nonsense", "--listen", ":1", "--secret-env",
        "WALLET_SECRET"},
       "--postgres: "},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.options) << c.message;
    EXPECT_EQ(p.exitCode, 2) << c.message;
    EXPECT_NE(p.message.find(c.message), std::string::npos)
        << c.message << " vs " << p.message;
  }
  Parsed help = Parse({"--help"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.message.find("--add-player"), std::string::npos);
}

TEST(WalletOptions, AcceptedCommandLines) {
  Parsed serve =
      Parse({"--postgres", "host=x", "--listen", "127.0.0.1:0", "--secret-env",
             "WALLET_SECRET", "--path", "/w/", "--faults", "--threads", "2"});
  ASSERT_TRUE(serve.options) << serve.message;
  EXPECT_EQ(serve.options->secret, "k3y");
  EXPECT_EQ(serve.options->path, "/w");
  EXPECT_TRUE(serve.options->faults);
  EXPECT_EQ(serve.options->threads, 2);
  EXPECT_FALSE(serve.options->add_player);

  Parsed add =
      Parse({"--postgres", "host=x", "--add-player", "acme", "42", "tok",
             "12.5", "--currency", "USD", "--blocked", "--stake-limit", "5"});
  ASSERT_TRUE(add.options) << add.message;
  ASSERT_TRUE(add.options->add_player);
  const PlayerRecord& r = *add.options->add_player;
  EXPECT_EQ(r.op, "acme");
  EXPECT_EQ(r.player, "42");
  EXPECT_EQ(r.token, "tok");
  EXPECT_EQ(r.balance, 12.5);
  EXPECT_EQ(r.currency, "USD");
  EXPECT_TRUE(r.blocked);
  EXPECT_EQ(r.stake_limit, 5.0);
}

}  // namespace
}  // namespace wallet_server
