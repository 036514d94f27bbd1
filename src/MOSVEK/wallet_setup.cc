/*
 * Turns the wallet settings into a client ready for use, or into a list of reasons why there is
 * none, and describes the same settings in one line. The checks on the secret and the operators
 * collect their problems instead of stopping at the first, so one start shows them together. The
 * client is created only when that list is empty, and each of its calls then reports to Observe,
 * which counts it and records its duration. An empty URL means no wallet and is not a problem.
 */
#include "src/MOSVEK/wallet_setup.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "lib/metrics/server_metrics.h"
#include "src/MOSVEK/settings_check.h"

namespace startup {
namespace {

constexpr std::string_view kEnvPrefix = "env:";

void Observe(wallet::Call call, std::string_view result, double seconds) {
  const std::string_view name = wallet::CallName(call);
  metrics::ServerMetrics& m = metrics::Server();
  m.wallet_calls.With({name, result}).Inc();
  m.wallet_call_seconds.With({name}).Observe(seconds);
}

}  // namespace

WalletSetup WalletFromSettings(const conf::WalletSection& w) {
  WalletSetup out;
  if (w.URL.empty()) return out;
  std::string secret = w.Secret;
  if (std::string_view(secret).starts_with(kEnvPrefix)) {
    // "env:NAME" gives NAME. A bare "env:" gives an empty name, which skips getenv and is reported
    // as "(none named)". A variable that is set but empty counts as not set.
    const std::string name = secret.substr(kEnvPrefix.size());
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
      out.problems.push_back("MOSVEK.Wallet.Secret: the environment variable " +
                             (name.empty() ? "(none named)" : name) +
                             " is not set");
    } else {
      secret = value;
    }
  } else if (secret.empty()) {
    out.problems.push_back(
        "MOSVEK.Wallet.Secret: empty; a wallet's calls must be signed "
        "(set it, or env:NAME to read it from the environment)");
  }
  if (w.Operators.empty()) {
    out.problems.push_back(
        "MOSVEK.Wallet.Operators: empty; name the operator ids whose players "
        "may log in");
  }
  for (const std::string& op : w.Operators) {
    if (!payments::ValidOperatorId(op)) {
      // Shows at most 40 characters, so a very long setting cannot flood the message.
      out.problems.push_back("MOSVEK.Wallet.Operators: \"" + op.substr(0, 40) +
                             "\" is not an operator id (1 to 32 letters, "
                             "digits, '-' or '_')");
    }
  }
  out.settings.operators = w.Operators;
  out.settings.guestsAllowed = w.GuestsAllowed;
  // Zero or a negative number keeps the default that payments::Settings starts with; the same goes
  // for AlertAfter.
  if (w.Timeout > 0) {
    out.settings.timeout = std::chrono::milliseconds(w.Timeout);
  }
  if (w.AlertAfter > 0) {
    out.settings.alertAfter = std::chrono::seconds(w.AlertAfter);
  }
  // Stops before Create, since the secret may still be empty or hold the unresolved "env:" text.
  if (!out.problems.empty()) return out;
  utils::Expected<std::unique_ptr<wallet::Client>> client =
      wallet::Client::Create(
          {w.URL, std::move(secret), out.settings.timeout, Observe});
  if (!client.ok()) {
    out.problems.push_back("MOSVEK.Wallet.URL: " + client.status().message());
    return out;
  }
  out.client = std::move(*client);
  return out;
}

std::string DescribeWallet(const conf::WalletSection& w) {
  if (w.URL.empty()) return "wallet: off (guests only)";
  std::string out = "wallet: " + w.URL + ", operators ";
  for (size_t i = 0; i < w.Operators.size(); ++i) {
    if (i > 0) out += ", ";
    out += w.Operators[i];
  }
  if (!w.GuestsAllowed) out += ", no guests";
  return out;
}

}  // namespace startup
