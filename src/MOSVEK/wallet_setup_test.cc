/*
 * Feeds wallet settings to WalletFromSettings and checks that each table row yields either a
 * client or exactly one problem text. A row pairs settings with the expected fragment, null
 * meaning usable, and one loop checks both outcomes. The environment is prepared first because
 * some secrets name a variable to read. Settings without a URL are checked after the loop, since
 * they give neither client nor problem.
 */
#include "src/MOSVEK/wallet_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace startup {
namespace {

using testing::HasSubstr;

conf::WalletSection Wallet(std::string url, std::string secret,
                           std::vector<std::string> operators) {
  conf::WalletSection w;
  w.URL = std::move(url);
  w.Secret = std::move(secret);
  w.Operators = std::move(operators);
  return w;
}

// Unusable wallet settings are named, with the setting and why, and give no
// wallet; the secret itself never appears in a problem.
TEST(WalletSetup, UnusableSettingsAreNamed) {
  ::setenv("MOSVEK_WALLET_SETUP_TEST", "from-the-environment", 1);
  ::unsetenv("MOSVEK_WALLET_SETUP_UNSET");
  const std::string url = "http://127.0.0.1:8090/wallet";
  // Each refused row spoils one setting only, so the single problem expected below can be pinned
  // to it.
  struct Case {
    conf::WalletSection w;
    const char* problem;  // nullptr: usable
  } cases[] = {
      {Wallet(url, "s3cret", {"acme", "beta-2"}), nullptr},
      {Wallet(url, "env:MOSVEK_WALLET_SETUP_TEST", {"acme"}), nullptr},
      {Wallet(url, "", {"acme"}), "MOSVEK.Wallet.Secret: empty"},
      {Wallet(url, "env:MOSVEK_WALLET_SETUP_UNSET", {"acme"}),
       "MOSVEK_WALLET_SETUP_UNSET is not set"},
      {Wallet(url, "env:", {"acme"}), "(none named) is not set"},
      {Wallet(url, "s3cret", {}), "MOSVEK.Wallet.Operators: empty"},
      {Wallet(url, "s3cret", {"ac me"}), "\"ac me\" is not an operator id"},
      {Wallet(url, "s3cret", {std::string(33, 'a')}), "is not an operator id"},
      {Wallet("https://wallet.example:443/w", "s3cret", {"acme"}),
       "https is not supported"},
      {Wallet("wallet.example", "s3cret", {"acme"}), "MOSVEK.Wallet.URL"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.w.URL + " " + c.w.Secret);
    WalletSetup s = WalletFromSettings(c.w);
    if (c.problem == nullptr) {
      // front() is evaluated only when the check fails, so it is not called on an empty list.
      EXPECT_TRUE(s.problems.empty()) << s.problems.front();
      ASSERT_NE(s.client, nullptr);
      EXPECT_EQ(s.client->Url(), url);
    } else {
      EXPECT_EQ(s.client, nullptr);
      // Has to stop the test on a mismatch, because the next lines index problems[0].
      ASSERT_EQ(s.problems.size(), 1u);
      EXPECT_THAT(s.problems[0], HasSubstr(c.problem));
      EXPECT_THAT(s.problems[0], testing::Not(HasSubstr("s3cret")));
    }
  }
  // No URL: guests only, whatever else is set.
  WalletSetup off = WalletFromSettings(Wallet("", "", {}));
  EXPECT_EQ(off.client, nullptr);
  EXPECT_TRUE(off.problems.empty());
  EXPECT_EQ(DescribeWallet(conf::WalletSection{}), "wallet: off (guests only)");
}

}  // namespace
}  // namespace startup
