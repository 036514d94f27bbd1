#include "src/MOSVEK/wallet/options.h"

#include <libpq-fe.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <sstream>
#include <vector>

namespace wallet_server {
namespace {

// A money amount given on the command line, or nullopt.
std::optional<double> Amount(const std::string& text) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Why the connection string is refused, or empty text.
std::string CheckConninfo(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &message);
  std::string error;
  if (parsed == nullptr) {
    error = message != nullptr ? message : "out of memory";
    while (!error.empty() && error.back() == '\n') error.pop_back();
    error = "--postgres: " + error;
  } else {
    for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
      if (std::string_view(o->keyword) == "password" && o->val != nullptr &&
          *o->val != '\0') {
        error =
            "--postgres: a password on the command line is visible to every "
            "user of the machine: put it in PGPASSWORD or a passfile "
            "(~/.pgpass, PGPASSFILE) instead";
      }
    }
    PQconninfoFree(parsed);
  }
  PQfreemem(message);
  return error;
}

Parsed Refuse(const std::string& message) {
  Parsed p;
  p.exitCode = 2;
  p.message = message + "\nRun with --help for more information.\n";
  return p;
}

}  // namespace

Parsed ParseOptions(int argc, const char* const* argv,
                    const std::function<const char*(const char*)>& getenv) {
  Options o;
  CLI::App app{
      "mosvek-wallet: the reference operator wallet on PostgreSQL. Serves "
      "the signed wallet calls (authenticate, balance, debit, credit, "
      "rollback) under --path, or with --add-player creates or updates a "
      "player and exits."};
  app.name("mosvek-wallet");
  std::string secret_env;
  std::vector<std::string> player;
  std::string currency = "EUR", stake_limit;
  bool blocked = false;
  app.add_option("--postgres", o.postgres,
                 "libpq connection string, e.g. \"host=127.0.0.1 "
                 "dbname=wallet user=wallet\" (a password belongs in "
                 "PGPASSWORD or a passfile)")
      ->required();
  app.add_option("--listen", o.listen, "host:port to serve on (port 0: any)");
  app.add_option("--secret-env", secret_env,
                 "name of the environment variable holding the shared "
                 "signing secret");
  app.add_option("--path", o.path,
                 "path prefix of the calls (default /wallet)");
  app.add_flag("--faults", o.faults,
               "accept POST/DELETE /_faults to inject faults (tests only)");
  app.add_option("--threads", o.threads,
                 "serving threads, one PostgreSQL connection each (default 4)")
      ->check(CLI::Range(1, 64));
  app.add_option("--add-player", player,
                 "OPERATOR PLAYER TOKEN BALANCE: create or update a player "
                 "and exit")
      ->expected(4);
  app.add_option("--currency", currency,
                 "the added player's currency (default EUR)");
  app.add_flag("--blocked", blocked, "the added player is blocked");
  app.add_option("--stake-limit", stake_limit,
                 "the added player's largest stake (default: none)");
  Parsed p;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    p.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
    p.message = out.str() + err.str();
    return p;
  }
  if (std::string error = CheckConninfo(o.postgres); !error.empty()) {
    return Refuse(error);
  }
  if (!player.empty()) {
    PlayerRecord r;
    r.op = player[0];
    r.player = player[1];
    r.token = player[2];
    std::optional<double> balance = Amount(player[3]);
    if (!balance) return Refuse("--add-player: BALANCE must be a number");
    r.balance = *balance;
    r.currency = currency;
    r.blocked = blocked;
    if (!stake_limit.empty()) {
      r.stake_limit = Amount(stake_limit);
      if (!r.stake_limit || *r.stake_limit < 0) {
        return Refuse("--stake-limit must be a number >= 0");
      }
    }
    if (r.op.empty() || r.player.empty() || r.token.empty() ||
        r.currency.empty()) {
      return Refuse(
          "--add-player: OPERATOR, PLAYER, TOKEN and --currency must not be "
          "empty");
    }
    o.add_player = std::move(r);
    p.options = std::move(o);
    return p;
  }
  if (o.listen.empty()) return Refuse("--listen or --add-player is required");
  if (secret_env.empty()) {
    return Refuse(
        "--secret-env is required: the name of the environment variable "
        "that holds the signing secret");
  }
  const char* secret = getenv(secret_env.c_str());
  if (secret == nullptr || *secret == '\0') {
    return Refuse("--secret-env: the environment variable " + secret_env +
                  " is not set or empty");
  }
  o.secret = secret;
  while (o.path.size() > 1 && o.path.back() == '/') o.path.pop_back();
  if (o.path == "/") o.path.clear();
  if (!o.path.empty() && o.path.front() != '/') {
    return Refuse("--path must start with /");
  }
  p.options = std::move(o);
  return p;
}

}  // namespace wallet_server
