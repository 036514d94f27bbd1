// Hooks for the logger's own tests and benchmarks. Not for production code.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_INTERNAL_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_INTERNAL_H_

#include <chrono>
#include <string>

#include "lib/orvo-server-core/core/core_conf/log_config.h"

namespace flog::internal {

// InitLoggerWithConfig as if the process ran in `working_dir`, with a chosen
// bound on the Kafka connection check.
void InitLoggerForTest(
    const core_conf::LogConfig& cfg, const std::string& working_dir,
    std::chrono::milliseconds kafka_connect_timeout = std::chrono::seconds(3));

// Destroys the installed logger (closing its files and producer) and goes
// back to the standard-error logger used before set-up.
// REQUIRES: no other thread is logging.
void ResetForTest();

}  // namespace flog::internal

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_INTERNAL_H_
