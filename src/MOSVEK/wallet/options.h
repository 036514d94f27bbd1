// mosvek-wallet's command line, parsed strictly.
//
//   wallet_server::Parsed p = wallet_server::ParseOptions(argc, argv, getenv);
//   if (!p.options) { std::cerr << p.message; return p.exitCode; }
//
// Thread-safe: pure functions.
#ifndef MOSVEK_SRC_MOSVEK_WALLET_OPTIONS_H_
#define MOSVEK_SRC_MOSVEK_WALLET_OPTIONS_H_

#include <functional>
#include <optional>
#include <string>

#include "src/MOSVEK/wallet/ledger.h"

namespace wallet_server {

struct Options {
  std::string postgres;  // libpq connection string
  // Serving.
  std::string listen;  // host:port
  std::string secret;  // read from the environment variable --secret-env
  std::string path = "/wallet";
  bool faults = false;
  int threads = 4;
  // --add-player: set this player and exit.
  std::optional<PlayerRecord> add_player;
};

struct Parsed {
  std::optional<Options> options;  // absent: print `message`, exit
  std::string message;
  int exitCode = 0;
};

// `getenv` reads the environment (std::getenv in main).
Parsed ParseOptions(int argc, const char* const* argv,
                    const std::function<const char*(const char*)>& getenv);

}  // namespace wallet_server

#endif  // MOSVEK_SRC_MOSVEK_WALLET_OPTIONS_H_
