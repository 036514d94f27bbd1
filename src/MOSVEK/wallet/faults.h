// Faults the reference wallet injects on request, for end-to-end tests of
// its callers: the next N calls of one kind are delayed, fail before or
// after their commit, or lose their answer. Only a wallet started with
// --faults accepts them.
//
//   wallet_server::Faults f;
//   f.Arm(wallet::Call::kDebit, {wallet_server::FaultMode::kFailAfter, 1});
//   std::optional<wallet_server::Fault> now = f.Take(wallet::Call::kDebit);
//
// Thread-safe.
#ifndef MOSVEK_SRC_MOSVEK_WALLET_FAULTS_H_
#define MOSVEK_SRC_MOSVEK_WALLET_FAULTS_H_

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/game/wallet/protocol.h"
#include "lib/utils/status.h"

namespace wallet_server {

enum class FaultMode {
  kDelay,       // answer after the delay (the change is committed first)
  kFailBefore,  // HTTP 500, nothing done
  kFailAfter,   // commit, then HTTP 500
  kDropAfter,   // commit, then close the connection without an answer
};

struct Fault {
  FaultMode mode = FaultMode::kDelay;
  int count = 1;  // calls it applies to
  std::chrono::milliseconds delay{0};
};

// A POST /_faults body: {"call":"debit","mode":"fail-after","count":1,
// "delay_ms":0} ("count" defaults to 1, "delay_ms" to 0).
struct FaultRequest {
  wallet::Call call = wallet::Call::kDebit;
  Fault fault;
};
utils::Expected<FaultRequest> ParseFaultRequest(std::string_view body);

class Faults {
 public:
  // Replaces what was armed for `call`.
  void Arm(wallet::Call call, const Fault& fault);
  void DisarmAll();
  // The fault the present call of `call` suffers, if any; counts it.
  std::optional<Fault> Take(wallet::Call call);

 private:
  std::mutex mu_;
  std::map<wallet::Call, Fault> armed_;  // guarded by mu_
};

}  // namespace wallet_server

#endif  // MOSVEK_SRC_MOSVEK_WALLET_FAULTS_H_
