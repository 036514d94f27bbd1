// The server's side of the wallet protocol: signed calls over kept-alive
// HTTP/1.1 connections, each bounded by a timeout, each answer's signature
// checked.
//
//   auto c = wallet::Client::Create({"http://127.0.0.1:8090/wallet", secret});
//   if (!c.ok()) return c.status();
//   wallet::CallResult r = (*c)->Debit({"acme", "42", tx, round, 2.0, "EUR"});
//   if (!r.answered) { ...roll back: the debit may or may not hold... }
//   else if (!r.reply.error.empty()) { ...refused: nothing was taken... }
//   else { ...r.reply.balance is the wallet's balance after the debit... }
//
// Thread safety: one Client serves any number of threads at once; each call
// takes an idle connection or opens one.
#ifndef MOSVEK_LIB_GAME_WALLET_CLIENT_H_
#define MOSVEK_LIB_GAME_WALLET_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/game/wallet/protocol.h"
#include "lib/utils/status.h"

namespace wallet {

// How one call ended.
struct CallResult {
  // True when the wallet answered with a correctly signed reply that parses
  // (a balance or an error): `reply` holds it. False when the outcome is
  // unclear: no connection, no answer within the timeout, an HTTP status
  // other than 200, a bad or missing signature, a body that does not parse.
  // Then the call may or may not have taken effect at the wallet.
  bool answered = false;
  Reply reply;
  // Why an unclear call is unclear, for logs (never holds the secret).
  std::string problem;
};

class Client {
 public:
  struct Options {
    // http://host:port[/path]; calls go to <path>/<call name>.
    std::string url;
    std::string secret;                       // the HMAC key; never logged
    std::chrono::milliseconds timeout{2000};  // connect + send + answer
    // Told of every call: its kind, "ok", "error" (an answer with an error)
    // or "unclear", and its duration in seconds. May be empty.
    std::function<void(Call, std::string_view result, double seconds)> observe;
  };

  // Fails (kInvalidArgument) on a URL that is not http://host:port[/path]
  // with a port in 1-65535, or an empty secret. Connects to nothing yet.
  static utils::Expected<std::unique_ptr<Client>> Create(Options options);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  CallResult Authenticate(const AuthenticateReq& r);
  CallResult Balance(const BalanceReq& r);
  CallResult Debit(const MoneyReq& r);
  CallResult Credit(const MoneyReq& r);
  CallResult Rollback(const RollbackReq& r);

  // The URL, for logs and checks (no secret).
  const std::string& Url() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wallet

#endif  // MOSVEK_LIB_GAME_WALLET_CLIENT_H_
