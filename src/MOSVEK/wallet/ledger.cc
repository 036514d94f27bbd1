/*
 * Keeps players' balances and the history of money calls in PostgreSQL, and answers wallet calls
 * from them. Public calls connect on demand. Those that move money open a transaction, lock the
 * player's row, look for earlier rows under the same transaction id, then change the balance and
 * record the answer before committing. The recorded row is what makes a repeated call return its
 * first answer instead of moving money twice. A refusal by the wallet's rules is a normal reply
 * carrying an error; a database failure is returned as a status.
 */
#include "src/MOSVEK/wallet/ledger.h"

#include <libpq-fe.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace wallet_server {
namespace {

// Runs on each new connection, hence IF NOT EXISTS. The transactions key includes kind, so one id
// can hold a debit and its rollback but not two debits. The unique token digest means no two
// players share a token, even across operators.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players (
  operator     TEXT NOT NULL,
  player       TEXT NOT NULL,
  token_sha256 TEXT NOT NULL UNIQUE,
  currency     TEXT NOT NULL,
  balance      NUMERIC(30,9) NOT NULL,
  blocked      BOOLEAN NOT NULL DEFAULT false,
  stake_limit  NUMERIC(30,9),
  PRIMARY KEY (operator, player)
);
CREATE TABLE IF NOT EXISTS transactions (
  operator    TEXT NOT NULL,
  tx          TEXT NOT NULL,
  kind        TEXT NOT NULL CHECK (kind IN ('debit', 'credit', 'rollback')),
  player      TEXT NOT NULL,
  round       TEXT NOT NULL,
  amount      NUMERIC(30,9) NOT NULL,
  balance     NUMERIC(30,9),
  error       TEXT,
  rolled_back BOOLEAN NOT NULL DEFAULT false,
  created     TIMESTAMPTZ NOT NULL DEFAULT now(),
  PRIMARY KEY (operator, tx, kind)
);
)sql";

// The player's row, locked for the rest of the transaction.
constexpr const char* kLockPlayer =
    "SELECT currency, blocked, balance::text, balance >= $3::numeric, "
    "stake_limit IS NOT NULL AND $3::numeric > stake_limit "
    "FROM players WHERE operator = $1 AND player = $2 FOR UPDATE";
// Every row already written under a transaction id.
constexpr const char* kFindTx =
    "SELECT kind, player, round, amount = $3::numeric, balance::text, "
    "coalesce(error, ''), rolled_back, amount::text "
    "FROM transactions WHERE operator = $1 AND tx = $2";
// The amount is signed: a debit passes it with a leading minus. The sum is done in NUMERIC, so no
// binary rounding enters the stored balance.
constexpr const char* kAddToBalance =
    "UPDATE players SET balance = balance + $3::numeric "
    "WHERE operator = $1 AND player = $2 RETURNING balance::text";
// Parameters here are never null pointers, so an empty string stands for NULL in balance and
// error.
constexpr const char* kInsertTx =
    "INSERT INTO transactions "
    "(operator, tx, kind, player, round, amount, balance, error) "
    "VALUES ($1, $2, $3, $4, $5, $6::numeric, nullif($7, '')::numeric, "
    "nullif($8, ''))";

// libpq ends its messages with a newline, which would break up the status text; a null pointer
// gives an empty string.
std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// For the reply only; what is written back to the database stays text, so this conversion cannot
// alter a stored balance.
double Number(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

wallet::Reply Refusal(std::string_view error) {
  wallet::Reply r;
  r.error = std::string(error);
  return r;
}

wallet::Reply BalanceReply(const std::string& balance) {
  wallet::Reply r;
  r.balance = Number(balance);
  return r;
}

// One row already written under the transaction id.
struct TxRow {
  std::string kind, player, round;
  bool same_amount = false;
  std::string balance, error;
  bool rolled_back = false;
  std::string amount;

  // The first answer given for it.
  wallet::Reply Answer() const {
    return error.empty() ? BalanceReply(balance) : Refusal(error);
  }
};

}  // namespace

std::string TokenDigest(const std::string& token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), md.data(), &len, EVP_sha256(),
             nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 becomes "a7". The 32 bytes of SHA-256 give 64 characters.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out;
}

// The rows of one statement as text, or why it failed.
struct Ledger::Rows {
  utils::Status status;
  std::vector<std::vector<std::string>> rows;
};

// A database transaction: BEGIN at construction, ROLLBACK at destruction
// unless committed.
struct Ledger::Tx {
  explicit Tx(Ledger& l) : ledger(l) {
    // BEGIN may reconnect through First because no work precedes it. Later statements must use
    // Exec: rerun on a new connection, they would be outside the transaction and without the row
    // lock.
    status = ledger.First("BEGIN", {}).status;
  }
  // Undoes the work and frees the player's lock on an early return or an exception. With the
  // connection gone there is nothing to send, and the server ends the transaction itself.
  ~Tx() {
    if (!done && ledger.conn_ != nullptr) (void)ledger.Exec("ROLLBACK", {});
  }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  utils::Status Commit() {
    // Set before the COMMIT, so a failed one is not followed by a ROLLBACK.
    done = true;
    return ledger.Exec("COMMIT", {}).status;
  }

  Ledger& ledger;
  utils::Status status;
  bool done = false;
};

Ledger::Ledger(std::string conninfo) : conninfo_(std::move(conninfo)) {}

Ledger::~Ledger() { Disconnect(); }

// The null pointer marks the ledger as disconnected, which Connect, Exec and First test; a second
// call does nothing.
void Ledger::Disconnect() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

// Does nothing on an open connection, so public methods call it first. On failure conn_ is null
// again and the next call tries afresh.
utils::Status Ledger::Connect() {
  if (conn_ != nullptr) return utils::Status::Ok();
  // A statement or a lock that hangs fails the call instead of holding the
  // serving thread; the caller's connection string comes last, so its
  // keywords win.
  const char* keys[] = {"connect_timeout", "fallback_application_name",
                        "options", "dbname", nullptr};
  const char* values[] = {"5", "mosvek-wallet",
                          "-c statement_timeout=10000 -c lock_timeout=5000",
                          conninfo_.c_str(), nullptr};
  // The final 1 makes libpq expand dbname as a whole connection string instead of reading it as a
  // plain name.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr) return utils::Status::Unavailable("out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string why = Trimmed(PQerrorMessage(conn_));
    Disconnect();
    return utils::Status::Unavailable("PostgreSQL: " + why);
  }
  // Without this, libpq prints notices to stderr, such as the one for a table that already exists,
  // on each new connection.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  Rows r = Exec(kSchema, {});
  if (!r.status.ok()) {
    Disconnect();
    return utils::Status::Unavailable("cannot create the wallet tables: " +
                                      r.status.message());
  }
  return utils::Status::Ok();
}

// Runs one statement and copies its result as text. A failure is reported in status and leaves
// rows empty; if the connection broke, conn_ is null afterwards.
Ledger::Rows Ledger::Exec(const char* sql,
                          const std::vector<std::string>& params) {
  Rows out;
  if (conn_ == nullptr) {
    out.status = utils::Status::Unavailable("not connected to PostgreSQL");
    return out;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  // The schema needs PQexec, which accepts several statements in one string; PQexecParams accepts
  // only one.
  PGresult* res =
      params.empty()
          ? PQexec(conn_, sql)
          : PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr,
                         values.data(), nullptr, nullptr, 0);
  // A null result counts as a fatal error here, and its message is then taken from the connection.
  const ExecStatusType st = PQresultStatus(res);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    out.status = utils::Status::Unavailable(
        "PostgreSQL: " +
        Trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_)));
  } else {
    // A NULL column arrives as an empty string, so callers cannot tell the two apart.
    for (int i = 0; i < PQntuples(res); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(res); ++j) {
        row.emplace_back(PQgetvalue(res, i, j));
      }
      out.rows.push_back(std::move(row));
    }
  }
  PQclear(res);
  // First relies on this to tell a lost connection from a statement the server refused.
  if (PQstatus(conn_) != CONNECTION_OK) Disconnect();
  return out;
}

// Only for a statement that opens a piece of work, BEGIN or a single SELECT, where a second run
// does no harm. An error on a live connection is returned without a retry.
Ledger::Rows Ledger::First(const char* sql,
                           const std::vector<std::string>& params) {
  Rows r = Exec(sql, params);
  if (r.status.ok() || conn_ != nullptr) return r;
  // The connection had gone (a restarted server): nothing was done on it,
  // so the statement runs once more on a new one.
  if (utils::Status s = Connect(); !s.ok()) return r;
  return Exec(sql, params);
}

utils::Expected<wallet::Reply> Ledger::Authenticate(
    const wallet::AuthenticateReq& r) {
  if (utils::Status s = Connect(); !s.ok()) return s;
  // The token is looked up by its digest, the only form in which it is stored.
  Rows rows = First(
      "SELECT player, currency, balance::text FROM players "
      "WHERE operator = $1 AND token_sha256 = $2",
      {r.op, TokenDigest(r.token)});
  if (!rows.status.ok()) return rows.status;
  if (rows.rows.empty()) return Refusal(wallet::kInvalidToken);
  wallet::Reply out = BalanceReply(rows.rows[0][2]);
  out.player = rows.rows[0][0];
  out.currency = rows.rows[0][1];
  return out;
}

utils::Expected<wallet::Reply> Ledger::Balance(const wallet::BalanceReq& r) {
  if (utils::Status s = Connect(); !s.ok()) return s;
  Rows rows = First(
      "SELECT balance::text FROM players WHERE operator = $1 AND player = $2",
      {r.op, r.player});
  if (!rows.status.ok()) return rows.status;
  if (rows.rows.empty()) return Refusal(wallet::kUnknownPlayer);
  return BalanceReply(rows.rows[0][0]);
}

utils::Expected<wallet::Reply> Ledger::Debit(const wallet::MoneyReq& r) {
  return Money(/*debit=*/true, r);
}

utils::Expected<wallet::Reply> Ledger::Credit(const wallet::MoneyReq& r) {
  return Money(/*debit=*/false, r);
}

// Shared path of debit and credit. Each return before the commit leaves the balance untouched,
// because the Tx destructor rolls back.
utils::Expected<wallet::Reply> Ledger::Money(bool debit,
                                             const wallet::MoneyReq& r) {
  if (utils::Status s = Connect(); !s.ok()) return s;
  const std::string amount = wallet::FormatAmount(r.amount);
  const std::string kind = debit ? "debit" : "credit";
  Tx tx(*this);
  if (!tx.status.ok()) return tx.status;
  // The lock makes calls for one player take turns. When two copies of a debit arrive together,
  // the second waits here and then finds the first one's row below, so the id lookup must stay
  // after the lock.
  Rows player = Exec(kLockPlayer, {r.op, r.player, amount});
  if (!player.status.ok()) return player.status;
  // Not recorded, unlike the refusals further down: the same id is judged anew once the player
  // exists.
  if (player.rows.empty()) return Refusal(wallet::kUnknownPlayer);
  const std::vector<std::string>& p = player.rows[0];
  Rows seen = Exec(kFindTx, {r.op, r.tx, amount});
  if (!seen.status.ok()) return seen.status;
  bool rolled_back_first = false;
  for (const std::vector<std::string>& row : seen.rows) {
    TxRow t{row[0], row[1], row[2],        row[3] == "t",
            row[4], row[5], row[6] == "t", row[7]};
    if (t.kind == kind) {
      // A repeat: the first answer, or a mismatch when it is another
      // transaction under the same id. Nothing changes.
      if (t.player != r.player || t.round != r.round || !t.same_amount) {
        return Refusal(wallet::kTxMismatch);
      }
      return t.Answer();
    }
    if (debit && t.kind == "rollback") {
      // The loop goes on because the query has no order and the debit's own row may still follow;
      // if it does, the repeat gets that stored answer.
      rolled_back_first = true;
    } else {
      return Refusal(wallet::kTxMismatch);
    }
  }
  wallet::Reply answer;
  std::string balance;  // as the database computed it
  // The order decides which refusal is reported. Credits face only the currency check, so a
  // blocked player is still paid. With balance 10 and limit 5, a debit of 7 reports the limit,
  // while a debit of exactly 5 passes.
  if (p[0] != r.currency) {
    answer = Refusal(wallet::kCurrencyMismatch);
  } else if (debit && rolled_back_first) {
    answer = Refusal(wallet::kRolledBack);
  } else if (debit && p[1] == "t") {
    answer = Refusal(wallet::kPlayerBlocked);
  } else if (debit && p[4] == "t") {
    answer = Refusal(wallet::kLimitReached);
  } else if (debit && p[3] != "t") {
    answer = Refusal(wallet::kInsufficientFunds);
  } else {
    Rows b =
        Exec(kAddToBalance, {r.op, r.player, debit ? "-" + amount : amount});
    if (!b.status.ok()) return b.status;
    balance = b.rows.at(0).at(0);
    answer = BalanceReply(balance);
  }
  // Refusals are recorded too, with a NULL balance. A debit of 5 refused on a balance of 3 stays
  // refused under that id even after a credit of 10; a new attempt needs a new id.
  Rows ins = Exec(kInsertTx, {r.op, r.tx, kind, r.player, r.round, amount,
                              balance, answer.error});
  if (!ins.status.ok()) return ins.status;
  // The answer leaves only after the commit succeeds. If the commit reports an error, repeating
  // the same id finds the recorded row or does the work anew.
  if (utils::Status s = tx.Commit(); !s.ok()) return s;
  return answer;
}

// Returns a debit's money at most once and always leaves a rollback row when it succeeds. With
// balance 10, a debit of 4 leaves 6 and its rollback restores 10; repeating the rollback answers
// 10 again without adding.
utils::Expected<wallet::Reply> Ledger::Rollback(const wallet::RollbackReq& r) {
  if (utils::Status s = Connect(); !s.ok()) return s;
  Tx tx(*this);
  if (!tx.status.ok()) return tx.status;
  // The zero only fills the amount parameter; the columns that compare against it are not used
  // here.
  Rows player = Exec(kLockPlayer, {r.op, r.player, "0"});
  if (!player.status.ok()) return player.status;
  if (player.rows.empty()) return Refusal(wallet::kUnknownPlayer);
  std::string balance = player.rows[0][2];
  Rows seen = Exec(kFindTx, {r.op, r.tx, "0"});
  if (!seen.status.ok()) return seen.status;
  std::optional<TxRow> debit;
  for (const std::vector<std::string>& row : seen.rows) {
    TxRow t{row[0], row[1], row[2],        row[3] == "t",
            row[4], row[5], row[6] == "t", row[7]};
    // A credit cannot be rolled back, and an id belonging to another player or round is refused.
    if (t.player != r.player || t.round != r.round || t.kind == "credit") {
      return Refusal(wallet::kTxMismatch);
    }
    if (t.kind == "rollback") return t.Answer();  // a repeat
    debit = t;
  }
  std::string amount = "0";
  // A refused debit took nothing, so its rollback moves no money and is recorded with amount 0.
  if (debit && debit->error.empty() && !debit->rolled_back) {
    // The money the debit took goes back, once.
    amount = debit->amount;
    Rows b = Exec(kAddToBalance, {r.op, r.player, amount});
    if (!b.status.ok()) return b.status;
    balance = b.rows.at(0).at(0);
    // Same transaction as the refund, so the mark and the money are stored together or not at all.
    Rows mark = Exec(
        "UPDATE transactions SET rolled_back = true "
        "WHERE operator = $1 AND tx = $2 AND kind = 'debit'",
        {r.op, r.tx});
    if (!mark.status.ok()) return mark.status;
  }
  // Without a debit this row is what refuses the debit arriving later.
  Rows ins = Exec(kInsertTx, {r.op, r.tx, "rollback", r.player, r.round, amount,
                              balance, ""});
  if (!ins.status.ok()) return ins.status;
  if (utils::Status s = tx.Commit(); !s.ok()) return s;
  return BalanceReply(balance);
}

// Inserts a player or overwrites the existing one: the balance is replaced, not added to, and
// recorded transactions stay. The single statement commits by itself. It fails if another player
// already has the token. An absent stake limit is passed as an empty string and stored as NULL,
// meaning no limit.
utils::Status Ledger::AddPlayer(const PlayerRecord& p) {
  if (utils::Status s = Connect(); !s.ok()) return s;
  Rows r = Exec(
      "INSERT INTO players "
      "(operator, player, token_sha256, currency, balance, blocked, "
      "stake_limit) VALUES ($1, $2, $3, $4, $5::numeric, $6::boolean, "
      "nullif($7, '')::numeric) "
      "ON CONFLICT (operator, player) DO UPDATE SET "
      "token_sha256 = EXCLUDED.token_sha256, currency = EXCLUDED.currency, "
      "balance = EXCLUDED.balance, blocked = EXCLUDED.blocked, "
      "stake_limit = EXCLUDED.stake_limit",
      {p.op, p.player, TokenDigest(p.token), p.currency,
       wallet::FormatAmount(p.balance), p.blocked ? "true" : "false",
       p.stake_limit ? wallet::FormatAmount(*p.stake_limit) : ""});
  return r.status;
}

}  // namespace wallet_server
