/*
 * Holds the process's wallet client and settings, and settles what sessions owe that wallet.
 * SettleOwed works in three steps: it reads the tasks under store::Access, turning overdue debits
 * into rollbacks, then calls Send for each credit and rollback, then records the answers in a
 * second Access. NextDue computes when a session needs attention again, and Send reports each
 * call's outcome to NoteReachable, which WalletProblem reads.
 */
#include "lib/game/payments/payments.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace payments {
namespace {

// Neither this nor settings has a lock: Install writes both before serving starts, and afterwards
// they are only read.
std::unique_ptr<wallet::Client> installed;
Settings settings;

// The wallet's latest state for /readyz: empty while it answers.
std::mutex problemMu;
std::string problem;  // guarded by problemMu

// Longest player id a request may name (the header limit of a uid).
constexpr size_t kMaxUidBytes = 64;

// A credit or rollback made by a request is sent by that request right
// after its commit; the worker takes it over only if it is still owed
// after the request could have sent it.
int64_t FirstTryDue(int64_t created_ms) {
  // With the default timeout of 2000 ms, this is 5000 ms after creation.
  return created_ms + 2 * settings.timeout.count() + 1000;
}

// Pause before the next try after `tries` unclear answers: from half a
// second, doubling, at most a minute.
int64_t BackOffMs(int32_t tries) {
  // One try gives 500 ms, four give 4000 ms, and eight or more give 64000 ms, cut to 60000. The
  // clamp also keeps the shift in range for a zero or very large count.
  const int32_t doublings = std::clamp(tries - 1, 0, 7);
  return std::min<int64_t>(int64_t{500} << doublings, 60000);
}

}  // namespace

void Install(std::unique_ptr<wallet::Client> client, Settings s) {
  installed = std::move(client);
  settings = std::move(s);
}

wallet::Client* Wallet() { return installed.get(); }

const Settings& Config() { return settings; }

bool OperatorAccepted(std::string_view op) {
  return std::find(settings.operators.begin(), settings.operators.end(), op) !=
         settings.operators.end();
}

bool ValidOperatorId(std::string_view op) {
  if (op.empty() || op.size() > kMaxOperatorBytes) return false;
  return std::all_of(op.begin(), op.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::string> OperatorPlayerUid(std::string_view op,
                                             std::string_view player) {
  if (player.empty() || op.size() + 1 + player.size() > kMaxUidBytes) {
    return std::nullopt;
  }
  for (char c : player) {
    // Bytes outside ASCII are rejected whether char is signed or not: they compare either below '
    // ' or above '~'.
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  std::string uid(op);
  uid += ':';
  uid += player;
  return uid;
}

// The id depends on the round alone, so a repeated call for the same round carries the same id.
std::string DebitTx(std::string_view round) {
  return std::string(round) + "-d";
}

std::string CreditTx(std::string_view round) {
  return std::string(round) + "-c";
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t DebitDeadline(int64_t created_ms) {
  // With the default timeout this is 9000 ms after creation.
  return created_ms + 2 * settings.timeout.count() + 5000;
}

int64_t NextDue(const logic::WalletTasks& tasks, int64_t now_ms) {
  int64_t due = 0;
  for (const logic::WalletTask& t : tasks.all()) {
    int64_t at = 0;
    if (t.kind == logic::WalletTask::kDebit) {
      at = DebitDeadline(t.createdMs);
    } else if (t.tries == 0) {
      at = FirstTryDue(t.createdMs);
    } else {
      // Counted from now_ms rather than from the last try, so the result moves with the time of
      // the call.
      at = now_ms + BackOffMs(t.tries);
    }
    // Zero stands for "nothing found yet", so the first task sets the time and later ones can only
    // bring it forward.
    due = due == 0 ? at : std::min(due, at);
  }
  return due;
}

void NoteReachable(bool answered, std::string_view problem_text) {
  std::lock_guard<std::mutex> lock(problemMu);
  if (answered) {
    problem.clear();
  } else {
    problem = problem_text.empty() ? "no answer" : std::string(problem_text);
  }
}

std::optional<std::string> WalletProblem() {
  // Checked first because the message below dereferences the client.
  if (installed == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> lock(problemMu);
  if (problem.empty()) return std::nullopt;
  return "wallet unreachable: " + installed->Url() + ": " + problem;
}

Sent Send(std::string_view op, std::string_view player,
          std::string_view currency, const logic::WalletTask& task) {
  wallet::Client* w = Wallet();
  if (w == nullptr) return {};
  wallet::CallResult r;
  if (task.kind == logic::WalletTask::kCredit) {
    r = w->Credit({std::string(op), std::string(player), task.tx, task.round,
                   task.amount, std::string(currency)});
  } else if (task.kind == logic::WalletTask::kRollback) {
    r = w->Rollback(
        {std::string(op), std::string(player), task.tx, task.round});
  } else {
    // Debits are not sent from here; one passed in comes back as kUnclear, without touching the
    // reachability state.
    return {};
  }
  NoteReachable(r.answered, r.problem);
  if (!r.answered) {
    FLOG_WARNF("wallet %s %s of round %s unclear: %s", KindName(task.kind),
               task.tx, task.round, r.problem);
    return {};
  }
  // A refusal is still an answer, so the wallet already counts as reachable at this point.
  if (!r.reply.error.empty()) {
    return {Sent::kRefused, 0, r.reply.error};
  }
  return {Sent::kAcknowledged, r.reply.balance, {}};
}

Settled SettleOwed(store::SessionStore& store, std::string_view game_type,
                   std::string_view uid) {
  Settled out;
  std::vector<logic::WalletTask> tasks;
  std::string op, player, currency;
  // Reads what is owed; a debit past its deadline becomes its rollback.
  const store::Outcome read =
      store::Access(store, game_type, uid, nullptr, [&](logic::Slot& s) {
        const int64_t now = NowMs();
        op = s.Ops.Get();
        player = s.Opid.Get();
        currency = s.currency;
        bool changed = false;
        for (logic::WalletTask& t : s.walletTasks.mutable_all()) {
          if (t.kind == logic::WalletTask::kDebit &&
              DebitDeadline(t.createdMs) <= now) {
            FLOG_WARNF(
                "wallet debit %s of round %s for %s never settled: rolling "
                "it back",
                t.tx, t.round, s.dbo.Uid);
            // Changed in place so that the rollback keeps the debit's transaction id, round and
            // player.
            t.kind = logic::WalletTask::kRollback;
            t.tries = 0;
            // Backdated so that FirstTryDue gives exactly now: with a 2000 ms timeout, createdMs
            // is now - 5000 and the due time adds 5000 back.
            t.createdMs = now - 2 * settings.timeout.count() - 1000;  // due
            changed = true;
          }
        }
        // Copied out so the wallet calls below run after this Access has returned, not inside it.
        tasks = s.walletTasks.all();
        const int64_t due = NextDue(s.walletTasks, now);
        if (s.OnWallet() && due != s.walletDueMs) {
          s.walletDueMs = due;
          changed = true;
        }
        return changed;
      });
  // Nothing is sent unless this step succeeded, so a rollback goes out only after its debit's
  // conversion was accepted by the store.
  if (read != store::Outcome::kDone) {
    out.storeAnswered = false;
    return out;
  }
  struct Answer {
    std::string tx;
    logic::WalletTask::Kind kind;
    bool acknowledged;
  };
  std::vector<Answer> answers;
  for (const logic::WalletTask& t : tasks) {
    if (t.kind == logic::WalletTask::kDebit) {
      out.debitInFlight = true;
      continue;
    }
    const Sent sent = Send(op, player, currency, t);
    if (sent.kind == Sent::kRefused) {
      // An operator's wallet must take every credit and rollback: what is
      // owed is never dropped, and is sent again until it does.
      FLOG_ERRORF("wallet refused %s %s of round %s for %s: %s",
                  KindName(t.kind), t.tx, t.round, uid, sent.error);
    }
    // A refusal is recorded like an unclear answer: the task stays and its tries count grows,
    // which lengthens the pause.
    answers.push_back({t.tx, t.kind, sent.kind == Sent::kAcknowledged});
  }
  if (answers.empty()) {
    // With no answers, any task read was a debit still within its deadline, so the session is
    // clear only if there were none.
    out.clear = tasks.empty();
    return out;
  }
  const store::Outcome wrote =
      store::Access(store, game_type, uid, nullptr, [&](logic::Slot& s) {
        // The session may have changed since the first Access, so tasks are looked up again by id
        // and kind. Tasks added meanwhile are kept, and one already gone is skipped.
        for (const Answer& a : answers) {
          if (a.acknowledged) {
            s.walletTasks.Remove(a.tx, a.kind);
          } else if (logic::WalletTask* t =
                         s.walletTasks.FindTx(a.tx, a.kind)) {
            ++t->tries;
          }
        }
        s.walletDueMs = NextDue(s.walletTasks, NowMs());
        out.clear = s.walletTasks.empty();
        out.debitInFlight =
            s.walletTasks.Find(logic::WalletTask::kDebit) != nullptr;
        return true;
      });
  out.storeAnswered = wrote == store::Outcome::kDone;
  // The callback may have set clear before the write failed, so it is withdrawn here.
  if (!out.storeAnswered) out.clear = false;
  return out;
}

}  // namespace payments
