/*
 * Turns the JSON body of a fault request into a typed fault and keeps the armed faults, one entry
 * per wallet call. Parsing touches no shared state and stops at the first invalid field; arming,
 * disarming and taking share one map under one mutex. A taken fault is handed out as a copy, so
 * the caller acts on it without holding the lock.
 */
#include "src/MOSVEK/wallet/faults.h"

#include <simdjson.h>

#include <string>

namespace wallet_server {
namespace {

std::optional<FaultMode> ModeFromName(std::string_view name) {
  if (name == "delay") return FaultMode::kDelay;
  if (name == "fail-before") return FaultMode::kFailBefore;
  if (name == "fail-after") return FaultMode::kFailAfter;
  if (name == "drop-after") return FaultMode::kDropAfter;
  return std::nullopt;
}

}  // namespace

utils::Expected<FaultRequest> ParseFaultRequest(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(body.data(), body.size()).get(doc) != simdjson::SUCCESS ||
      !doc.is_object()) {
    return utils::Status::InvalidArgument("the body is not a JSON object");
  }
  FaultRequest out;
  std::string_view call, mode;
  if (doc["call"].get(call) != simdjson::SUCCESS) {
    return utils::Status::InvalidArgument("\"call\" must be a call's name");
  }
  std::optional<wallet::Call> c = wallet::CallFromName(call);
  if (!c) {
    return utils::Status::InvalidArgument(
        "\"call\" must be authenticate, balance, debit, credit or rollback");
  }
  out.call = *c;
  std::optional<FaultMode> m;
  // A missing mode, one that is not a string and an unknown name all leave m empty and get the
  // same message.
  if (doc["mode"].get(mode) == simdjson::SUCCESS) m = ModeFromName(mode);
  if (!m) {
    return utils::Status::InvalidArgument(
        "\"mode\" must be delay, fail-before, fail-after or drop-after");
  }
  out.fault.mode = *m;
  int64_t count = 1, delay_ms = 0;
  // Only an absent field keeps its default; one that is present with the wrong type, such as "2"
  // in quotes, is refused.
  if (doc["count"].error() != simdjson::NO_SUCH_FIELD &&
      (doc["count"].get(count) != simdjson::SUCCESS || count < 1)) {
    return utils::Status::InvalidArgument("\"count\" must be at least 1");
  }
  if (doc["delay_ms"].error() != simdjson::NO_SUCH_FIELD &&
      (doc["delay_ms"].get(delay_ms) != simdjson::SUCCESS || delay_ms < 0 ||
       delay_ms > 600000)) {
    return utils::Status::InvalidArgument("\"delay_ms\" must be 0 to 600000");
  }
  // The cap keeps the cast within int: 5000000 becomes 1000000.
  out.fault.count = static_cast<int>(std::min<int64_t>(count, 1000000));
  out.fault.delay = std::chrono::milliseconds(delay_ms);
  return out;
}

void Faults::Arm(wallet::Call call, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  armed_[call] = fault;
}

void Faults::DisarmAll() {
  std::lock_guard<std::mutex> lock(mu_);
  armed_.clear();
}

std::optional<Fault> Faults::Take(wallet::Call call) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = armed_.find(call);
  if (it == armed_.end()) return std::nullopt;
  Fault f = it->second;
  // The copy is made before the count drops: with count 2, two calls get the fault, the second
  // sees count 1, and the entry is then erased.
  if (--it->second.count <= 0) armed_.erase(it);
  return f;
}

}  // namespace wallet_server
