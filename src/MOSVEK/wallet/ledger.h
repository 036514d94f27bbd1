// The reference wallet's books in PostgreSQL: the players and every
// transaction with its first answer.
//
//   wallet_server::Ledger ledger(conninfo);
//   if (utils::Status s = ledger.Connect(); !s.ok()) ...
//   utils::Expected<wallet::Reply> r = ledger.Debit(req);
//   if (!r.ok()) ...the database failed: nothing is known to have changed...
//   else ...r->error or r->balance, committed...
//
// Every money call is one database transaction: the player's row is locked
// (SELECT ... FOR UPDATE), the transaction id looked up (a repeat answers
// its first result, a repeat with other values "tx_mismatch"), the balance
// checked and changed and the transaction's row written, then committed;
// the answer is returned only after the commit. Refusals are recorded under
// their transaction id too, so a repeat answers the same refusal.
//
// Tables (created when absent):
//   players(operator, player, token_sha256 UNIQUE, currency, balance,
//           blocked, stake_limit), primary key (operator, player)
//   transactions(operator, tx, kind, player, round, amount, balance, error,
//           rolled_back, created), primary key (operator, tx, kind)
// A rollback row shares its debit's tx id. Tokens are kept as their
// SHA-256 only. Amounts are NUMERIC(30,9).
//
// Not thread-safe: one thread uses an object (one connection per serving
// thread).
#ifndef MOSVEK_SRC_MOSVEK_WALLET_LEDGER_H_
#define MOSVEK_SRC_MOSVEK_WALLET_LEDGER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/game/wallet/protocol.h"
#include "lib/utils/status.h"

struct pg_conn;

namespace wallet_server {

// A player as --add-player sets it.
struct PlayerRecord {
  std::string op;
  std::string player;
  std::string token;  // kept as its SHA-256
  std::string currency = "EUR";
  double balance = 0;
  bool blocked = false;
  std::optional<double> stake_limit;  // none: any stake
};

class Ledger {
 public:
  explicit Ledger(std::string conninfo);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Connects when not connected and creates the tables when absent.
  // Unavailable when the server cannot be reached or refuses.
  utils::Status Connect();

  // The wallet's answer, committed; a failed status when the database
  // failed (then the transaction was rolled back or never committed, and
  // the connection is made again on the next call).
  utils::Expected<wallet::Reply> Authenticate(const wallet::AuthenticateReq& r);
  utils::Expected<wallet::Reply> Balance(const wallet::BalanceReq& r);
  utils::Expected<wallet::Reply> Debit(const wallet::MoneyReq& r);
  utils::Expected<wallet::Reply> Credit(const wallet::MoneyReq& r);
  utils::Expected<wallet::Reply> Rollback(const wallet::RollbackReq& r);

  // Creates the player or replaces its token, currency, balance, blocked
  // flag and stake limit.
  utils::Status AddPlayer(const PlayerRecord& p);

 private:
  struct Rows;
  struct Tx;
  Rows Exec(const char* sql, const std::vector<std::string>& params);
  // Exec of a call's first statement: on a connection found broken it
  // connects again and runs it once more.
  Rows First(const char* sql, const std::vector<std::string>& params);
  utils::Expected<wallet::Reply> Money(bool debit, const wallet::MoneyReq& r);
  void Disconnect();

  const std::string conninfo_;
  pg_conn* conn_ = nullptr;
};

// Lower-case hex SHA-256 of `token`: how tokens are stored and looked up.
std::string TokenDigest(const std::string& token);

}  // namespace wallet_server

#endif  // MOSVEK_SRC_MOSVEK_WALLET_LEDGER_H_
