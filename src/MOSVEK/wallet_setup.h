// The wallet the settings name (MOSVEK.Wallet), checked at start and by
// `mosvek-server --check`.
//
//   startup::WalletSetup w = startup::WalletFromSettings(conf.MOSVEK.Wallet);
//   for (const std::string& p : w.problems) ...  // start refused
//   if (w.client) payments::Install(std::move(w.client), w.settings);
#ifndef MOSVEK_SRC_MOSVEK_WALLET_SETUP_H_
#define MOSVEK_SRC_MOSVEK_WALLET_SETUP_H_

#include <memory>
#include <string>
#include <vector>

#include "conf/config.h"
#include "lib/game/payments/payments.h"
#include "lib/game/wallet/client.h"

namespace startup {

struct WalletSetup {
  // nullptr when no wallet is set (guests only) or the settings have
  // problems.
  std::unique_ptr<wallet::Client> client;
  payments::Settings settings;
  // One line per unusable setting, e.g. "MOSVEK.Wallet.Secret: the
  // environment variable MOSVEK_WALLET_SECRET is not set".
  std::vector<std::string> problems;
};

// The wallet of `w`, its calls counted in the server's metrics. The secret
// is read from the setting, or from the environment variable an
// "env:NAME" setting names; it is never logged or shown.
WalletSetup WalletFromSettings(const conf::WalletSection& w);

// "wallet: http://127.0.0.1:8090/wallet, operators acme, demo" or
// "wallet: off (guests only)", for start lines and --check.
std::string DescribeWallet(const conf::WalletSection& w);

}  // namespace startup

#endif  // MOSVEK_SRC_MOSVEK_WALLET_SETUP_H_
