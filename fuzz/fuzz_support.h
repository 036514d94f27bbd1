// Shared set-up for the fuzz targets: the source tree's shipped files and a
// logger that keeps quiet, so a run measures the code under test rather than
// the console.
//
// Thread-compatible: called from LLVMFuzzerInitialize only.
#ifndef MOSVEK_FUZZ_FUZZ_SUPPORT_H_
#define MOSVEK_FUZZ_FUZZ_SUPPORT_H_

#include <string>
#include <string_view>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace fuzz {

// `relative` inside the source tree the targets were built from.
inline std::string SourcePath(std::string_view relative) {
  return std::string(MOSVEK_SOURCE_DIR) + "/" + std::string(relative);
}

// Sends log lines below error level nowhere and the rest to /dev/null.
inline void QuietLogger() {
  core_conf::LogConfig cfg;
  cfg.Stdout = "/dev/null";
  cfg.Level = "error";
  flog::InitLoggerWithConfig(cfg);
}

}  // namespace fuzz

#endif  // MOSVEK_FUZZ_FUZZ_SUPPORT_H_
