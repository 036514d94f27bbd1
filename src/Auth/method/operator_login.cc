/*
 * Turns an operator's token into a local session by a chain of checks that runs from the cheapest
 * to the wallet call, and writes to the store only after all have passed. Each refusal leaves
 * through one helper, which records the code and sends the same code to the client. A store
 * failure is recorded too, but answered with an empty reply.
 */
#include "src/Auth/method/operator_login.h"

#include <optional>
#include <string>

#include "lib/game/payments/payments.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/request_outcome.h"
#include "src/Auth/method/guest_login.h"
#include "src/MOSVEK/config/game_codes.h"

namespace auth {
namespace {

auth2::AuthRet Refused(std::string_view code) {
  utils::NoteRequestOutcome(code);
  auth2::AuthRet ret;
  ret.set_errcode(std::string(code));
  return ret;
}

}  // namespace

auth2::AuthRet OperatorLogin::Login(const auth2::AuthReq& in) {
  const std::string_view gameType =
      in.gametype().empty() ? config::kGameType : in.gametype();
  if (gameType != config::kGameType) return Refused(kUnknownGame);
  const std::string& op = in.ops();
  // Checked before the wallet is called, so an unaccepted operator causes no outside call. A
  // malformed id is replaced in the log line, which keeps arbitrary client text out of it.
  if (!payments::OperatorAccepted(op)) {
    FLOG_WARNF("login refused: operator %s is not accepted",
               payments::ValidOperatorId(op) ? op : "(malformed)");
    return Refused(kUnknownOperator);
  }
  if (in.opstoken().empty()) return Refused(kTokenRefused);
  const wallet::CallResult r = payments::Wallet()->Authenticate(
      {op, in.opstoken(), std::string(config::kGameType)});
  // Noted before the reply is judged: a wallet that refuses the token has still answered.
  payments::NoteReachable(r.answered, r.problem);
  if (!r.answered) {
    FLOG_WARNF("login of operator %s: wallet did not answer: %s", op,
               r.problem);
    return Refused(kWalletUnreachable);
  }
  if (!r.reply.error.empty()) {
    // The token itself is never logged: it logs the player in.
    FLOG_INFOF("login of operator %s refused by the wallet: %s", op,
               r.reply.error);
    return Refused(kTokenRefused);
  }
  // The uid joins the operator with the wallet's player id, so the same number at two operators
  // gives two sessions.
  const std::optional<std::string> uid =
      payments::OperatorPlayerUid(op, r.reply.player);
  if (!uid || r.reply.currency.empty()) {
    FLOG_ERRORF(
        "login of operator %s: the wallet named an unusable player "
        "or currency",
        op);
    return Refused(kWalletUnreachable);
  }
  const std::string token = NewToken();
  // A returning player has the same uid, so this overwrites the earlier session's token, currency
  // and balances with those of the new login.
  const store::Outcome o = store::Access(
      sessions_, gameType, *uid, /*token=*/nullptr, [&](logic::Slot& slot) {
        slot.Token.Set(token);
        slot.Ops.Set(op);
        slot.Opid.Set(r.reply.player);
        slot.currency = r.reply.currency;
        // The money is the wallet's: no play balance is ever granted, and
        // the first balance shows the wallet's.
        slot.Balance.Set(0);
        slot.IsAddBalance.Set("1");
        slot.RealBalance.Set(r.reply.balance);
        return true;
      });
  // The token may or may not have been stored, so it is dropped and the client has to log in
  // again.
  if (o != store::Outcome::kDone) {
    utils::NoteRequestOutcome("server.store");
    return {};
  }
  auth2::AuthRet ret;
  ret.set_token(token);
  auth2::AuthReq* user = ret.mutable_user();
  user->set_uid(*uid);
  user->set_gametype(std::string(gameType));
  user->set_ops(op);
  return ret;
}

}  // namespace auth
