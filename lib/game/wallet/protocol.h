// The wallet protocol the server speaks to an operator's wallet: JSON bodies
// over HTTP POST to <Wallet.URL>/<call>, each request and each reply signed
// with the shared secret (header X-Signature: lower-case hex of
// HMAC-SHA256(secret, body)). docs/WALLET.md is the operator's description.
//
//   wallet::MoneyReq debit{"acme", "42", "tx-1", "round-1", 2.0, "EUR"};
//   std::string body = wallet::Encode(wallet::Call::kDebit, debit);
//   std::string sig = wallet::Sign(secret, body);
//   ...
//   utils::Expected<wallet::Reply> r = wallet::ParseReply(Call::kDebit, reply);
//
// Money travels as JSON numbers rounded to 9 decimals (the session's money
// precision), written in their shortest exact form ("2", "0.2", "99998.4").
// Thread safety: free functions without shared state.
#ifndef MOSVEK_LIB_GAME_WALLET_PROTOCOL_H_
#define MOSVEK_LIB_GAME_WALLET_PROTOCOL_H_

#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/status.h"

namespace wallet {

enum class Call { kAuthenticate, kBalance, kDebit, kCredit, kRollback };

// "authenticate", "balance", "debit", "credit", "rollback": the last part of
// the call's path and the metrics' label.
std::string_view CallName(Call call);
// The call a path's last part names, nullopt for any other text.
std::optional<Call> CallFromName(std::string_view name);

// Errors a wallet answers instead of a balance (the reply's "error").
inline constexpr std::string_view kInsufficientFunds = "insufficient_funds";
inline constexpr std::string_view kPlayerBlocked = "player_blocked";
inline constexpr std::string_view kLimitReached = "limit_reached";
inline constexpr std::string_view kInvalidToken = "invalid_token";
inline constexpr std::string_view kUnknownPlayer = "unknown_player";
// A transaction id repeated with another call, player, round or amount.
inline constexpr std::string_view kTxMismatch = "tx_mismatch";
// A debit whose transaction id was rolled back before the debit arrived.
inline constexpr std::string_view kRolledBack = "rolled_back";
// A debit or credit in another currency than the player's.
inline constexpr std::string_view kCurrencyMismatch = "currency_mismatch";

// Every call names the operator: a wallet may serve several, and their
// player ids are their own (two operators' player "42" are two players).
struct AuthenticateReq {
  std::string op;     // "operator"
  std::string token;  // "token": the operator's one-time or session token
  std::string game;   // "game": "MOSVEK"
};
struct BalanceReq {
  std::string op;      // "operator"
  std::string player;  // "player"
};
// A debit or a credit.
struct MoneyReq {
  std::string op;        // "operator"
  std::string player;    // "player"
  std::string tx;        // "tx": unique per transaction; a repeat is the same
  std::string round;     // "round": the round id the money belongs to
  double amount = 0;     // "amount": >= 0, rounded to 9 decimals
  std::string currency;  // "currency"
};
// Cancels the debit `tx`.
struct RollbackReq {
  std::string op;      // "operator"
  std::string player;  // "player"
  std::string tx;      // "tx": the debit's transaction id
  std::string round;   // "round"
};

// A wallet's answer: `error` empty and `balance` set, or `error` set.
// `player` and `currency` come with authenticate only.
struct Reply {
  std::string error;
  double balance = 0;
  std::string player;
  std::string currency;
};

// Request bodies: one JSON object, members in the order above.
std::string Encode(const AuthenticateReq& r);
std::string Encode(const BalanceReq& r);
std::string Encode(Call call, const MoneyReq& r);  // kDebit or kCredit
std::string Encode(const RollbackReq& r);

// Request bodies read back (by a wallet): unknown members are ignored; a
// missing or mistyped member, or a negative or non-finite amount, fails
// with a message naming it.
utils::Expected<AuthenticateReq> ParseAuthenticate(std::string_view body);
utils::Expected<BalanceReq> ParseBalance(std::string_view body);
utils::Expected<MoneyReq> ParseMoney(std::string_view body);
utils::Expected<RollbackReq> ParseRollback(std::string_view body);

// Reply bodies: {"balance":B} (with "player" and "currency" first for
// authenticate) or {"error":"..."}.
std::string EncodeReply(const Reply& r);
// A reply body read back for `call`: fails when it is not JSON, has neither
// a finite balance nor an error, or (authenticate) lacks player or currency.
utils::Expected<Reply> ParseReply(Call call, std::string_view body);

// An amount as the protocol writes it: rounded to 9 decimals, the shortest
// digits that read back to it, never an exponent ("2", "0.2", "0.000000001").
std::string FormatAmount(double amount);

// Lower-case hex of HMAC-SHA256(secret, body) (OpenSSL).
std::string Sign(std::string_view secret, std::string_view body);
// Whether `signature` is Sign(secret, body), compared in constant time.
bool SignatureMatches(std::string_view secret, std::string_view body,
                      std::string_view signature);

}  // namespace wallet

#endif  // MOSVEK_LIB_GAME_WALLET_PROTOCOL_H_
