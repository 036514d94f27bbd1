// Error lines for broken configuration data that the engine steps around.
// Such a fault repeats on every spin, so each site reports it once per
// process instead of flooding the log.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_LOG_ONCE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_LOG_ONCE_H_

#include <atomic>

#include "lib/orvo-server-core/core/flog/flog.h"

// Logs the plain-form values at error level the first time this statement
// runs in the process; later runs only test an atomic flag.
#define HELPER_ERROR_ONCE(...)                                            \
  do {                                                                    \
    static std::atomic<bool> helper_logged_once_{false};                  \
    if (!helper_logged_once_.exchange(true, std::memory_order_relaxed)) { \
      FLOG_ERROR(__VA_ARGS__);                                            \
    }                                                                     \
  } while (0)

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_REFEREE_LOG_ONCE_H_
