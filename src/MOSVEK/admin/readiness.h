// Whether this instance should receive players, as /readyz reports it: a
// set of named checks, each returning the reason it is not ready, plus the
// stop that marks the instance not ready for good.
//
//   admin::AddReadinessCheck("store", [&]() -> std::optional<std::string> {
//     if (!store.Ping()) return "store unreachable";
//     return std::nullopt;
//   });
//   std::vector<std::string> why = admin::NotReadyReasons();  // empty: ready
//
// Checks run on the admin listener's thread at each /readyz, so they should
// answer quickly. Everything here is thread-safe; the registrations last for
// the process.
#ifndef MOSVEK_SRC_MOSVEK_ADMIN_READINESS_H_
#define MOSVEK_SRC_MOSVEK_ADMIN_READINESS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace admin {

// Returns why the instance is not ready, or nullopt when this check passes.
using ReadinessCheck = std::function<std::optional<std::string>()>;

void AddReadinessCheck(std::string name, ReadinessCheck check);

// Returns what an operator should know that does not stop the instance from
// serving (shown by /readyz after its verdict), or nullopt.
void AddReadinessWarning(std::string name, ReadinessCheck check);

// One "warning: <name>: <text>" per warning check that has one, in
// registration order.
std::vector<std::string> ReadinessWarnings();

// What /readyz shows after the warnings to say what the instance uses (for
// example the store's primary): one "<name>: <text>" per note that has one.
void AddReadinessNote(std::string name, ReadinessCheck check);
std::vector<std::string> ReadinessNotes();

// The instance is stopping: never ready again.
void MarkStopping();

// One "<name>: <reason>" per failing check ("stopping" first once stopping),
// in registration order; empty when ready.
std::vector<std::string> NotReadyReasons();

// Runs `refresh` before each /metrics rendering, to copy figures kept
// elsewhere (for example a session count) into their gauges.
void OnScrape(std::function<void()> refresh);
void RunScrapeHooks();

}  // namespace admin

#endif  // MOSVEK_SRC_MOSVEK_ADMIN_READINESS_H_
