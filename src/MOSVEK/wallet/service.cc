#include "src/MOSVEK/wallet/service.h"

#include <utility>

#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/quote.h"

namespace wallet_server {
namespace {

Answer Plain(int status, std::string text) {
  Answer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body = std::move(text) + "\n";
  return a;
}

std::string_view ModeName(FaultMode m) {
  switch (m) {
    case FaultMode::kDelay:
      return "delay";
    case FaultMode::kFailBefore:
      return "fail-before";
    case FaultMode::kFailAfter:
      return "fail-after";
    case FaultMode::kDropAfter:
      return "drop-after";
  }
  return "";
}

// The call's parsed request, run against the ledger. `who` names it in log
// lines (operator, player, tx; never a token).
struct Outcome {
  utils::Status bad_request;  // the body did not parse
  utils::Expected<wallet::Reply> reply = utils::Status::Failed("not called");
  std::string who;
};

template <class Req>
std::string Who(const Req& r) {
  return "operator=" + utils::Quote(r.op) + " player=" + utils::Quote(r.player);
}

Outcome Run(wallet::Call call, const std::string& body, Ledger& ledger) {
  Outcome o;
  switch (call) {
    case wallet::Call::kAuthenticate: {
      utils::Expected<wallet::AuthenticateReq> r =
          wallet::ParseAuthenticate(body);
      if (!r.ok()) {
        o.bad_request = r.status();
        return o;
      }
      o.who = "operator=" + utils::Quote(r->op);
      o.reply = ledger.Authenticate(*r);
      return o;
    }
    case wallet::Call::kBalance: {
      utils::Expected<wallet::BalanceReq> r = wallet::ParseBalance(body);
      if (!r.ok()) {
        o.bad_request = r.status();
        return o;
      }
      o.who = Who(*r);
      o.reply = ledger.Balance(*r);
      return o;
    }
    case wallet::Call::kDebit:
    case wallet::Call::kCredit: {
      utils::Expected<wallet::MoneyReq> r = wallet::ParseMoney(body);
      if (!r.ok()) {
        o.bad_request = r.status();
        return o;
      }
      o.who = Who(*r) + " tx=" + utils::Quote(r->tx) +
              " round=" + utils::Quote(r->round) +
              " amount=" + wallet::FormatAmount(r->amount);
      o.reply =
          call == wallet::Call::kDebit ? ledger.Debit(*r) : ledger.Credit(*r);
      return o;
    }
    case wallet::Call::kRollback: {
      utils::Expected<wallet::RollbackReq> r = wallet::ParseRollback(body);
      if (!r.ok()) {
        o.bad_request = r.status();
        return o;
      }
      o.who = Who(*r) + " tx=" + utils::Quote(r->tx) +
              " round=" + utils::Quote(r->round);
      o.reply = ledger.Rollback(*r);
      return o;
    }
  }
  return o;
}

}  // namespace

Service::Service(std::string secret, std::string path, Faults* faults)
    : secret_(std::move(secret)), path_(std::move(path)), faults_(faults) {}

Answer Service::Signed(int status, std::string body) const {
  Answer a;
  a.status = status;
  a.signature = wallet::Sign(secret_, body);
  a.body = std::move(body);
  return a;
}

Answer Service::Handle(const Request& request, Ledger& ledger) const {
  std::string_view path = request.target;
  path = path.substr(0, path.find('?'));
  if (path == "/healthz") {
    if (request.method != "GET" && request.method != "HEAD") {
      return Plain(405, "method not allowed");
    }
    return Plain(200, "ok");
  }
  if (path == "/_faults" && faults_ != nullptr) return FaultRoute(request);
  if (path.size() > path_.size() + 1 && path.substr(0, path_.size()) == path_ &&
      path[path_.size()] == '/') {
    std::optional<wallet::Call> call =
        wallet::CallFromName(path.substr(path_.size() + 1));
    if (call) {
      if (request.method != "POST") return Plain(405, "method not allowed");
      return Call(*call, request, ledger);
    }
  }
  return Plain(404, "not found");
}

Answer Service::Call(wallet::Call call, const Request& request,
                     Ledger& ledger) const {
  const std::string_view name = wallet::CallName(call);
  if (!wallet::SignatureMatches(secret_, request.body, request.signature)) {
    FLOG_WARNF(
        "%s from %s refused: %s", name, request.remote,
        request.signature.empty() ? "no X-Signature" : "bad X-Signature");
    return Plain(401, "bad signature");
  }
  std::optional<Fault> fault;
  if (faults_ != nullptr) fault = faults_->Take(call);
  if (fault && fault->mode == FaultMode::kFailBefore) {
    FLOG_WARNF("%s from %s: fault fail-before, HTTP 500, nothing done", name,
               request.remote);
    return Plain(500, "injected fault");
  }
  Outcome o = Run(call, request.body, ledger);
  if (!o.bad_request.ok()) {
    FLOG_WARNF("%s from %s refused: bad request: %s", name, request.remote,
               o.bad_request.message());
    return Signed(400,
                  wallet::EncodeReply(
                      {"bad_request: " + o.bad_request.message(), 0, "", ""}));
  }
  if (!o.reply.ok()) {
    FLOG_FAILUREF("%s %s failed: %s", name, o.who, o.reply.status().message());
    return Plain(500, "database failure");
  }
  if (!o.reply->error.empty()) {
    FLOG_WARNF("%s %s refused: %s", name, o.who, o.reply->error);
  }
  Answer a = Signed(200, wallet::EncodeReply(*o.reply));
  if (fault) {
    FLOG_WARNF("%s %s: fault %s after the commit", name, o.who,
               ModeName(fault->mode));
    switch (fault->mode) {
      case FaultMode::kDelay:
        a.delay = fault->delay;
        break;
      case FaultMode::kFailAfter:
        return Plain(500, "injected fault");
      case FaultMode::kDropAfter:
        a.drop = true;
        break;
      case FaultMode::kFailBefore:
        break;
    }
  }
  return a;
}

Answer Service::FaultRoute(const Request& request) const {
  if (request.method == "DELETE") {
    faults_->DisarmAll();
    FLOG_INFO("faults disarmed");
    return Plain(200, "disarmed");
  }
  if (request.method != "POST") return Plain(405, "method not allowed");
  utils::Expected<FaultRequest> f = ParseFaultRequest(request.body);
  if (!f.ok()) return Plain(400, "bad fault: " + f.status().message());
  faults_->Arm(f->call, f->fault);
  FLOG_INFOF("fault armed: %s %s x%d (delay %d ms)", wallet::CallName(f->call),
             ModeName(f->fault.mode), f->fault.count,
             static_cast<int>(f->fault.delay.count()));
  return Plain(200, "armed");
}

}  // namespace wallet_server
