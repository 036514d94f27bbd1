// How the request being served on this thread ended, when its reply has no
// field to say it (getInfo, the heartbeat and the login have none for a
// store failure). The operation notes it; the endpoint takes it for the
// request metrics.
//
//   utils::NoteRequestOutcome("server.store");   // in the operation
//   std::string_view o = utils::TakeRequestOutcome();  // in the endpoint
//
// Thread safety: one value per thread; an operation runs on the thread that
// serves its request.
#ifndef MOSVEK_LIB_UTILS_REQUEST_OUTCOME_H_
#define MOSVEK_LIB_UTILS_REQUEST_OUTCOME_H_

#include <string_view>

namespace utils {

namespace internal {
inline thread_local std::string_view requestOutcome;
}  // namespace internal

// REQUIRES: `code` is a literal (or lives as long as the thread).
inline void NoteRequestOutcome(std::string_view code) {
  internal::requestOutcome = code;
}

// The noted outcome, empty when none was noted; clears it.
inline std::string_view TakeRequestOutcome() {
  const std::string_view code = internal::requestOutcome;
  internal::requestOutcome = {};
  return code;
}

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_REQUEST_OUTCOME_H_
