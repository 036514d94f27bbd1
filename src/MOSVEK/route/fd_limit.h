// The process's open-file limit against the connections it is set to serve.
//
//   std::string warning = route::EnsureOpenFileLimit(options.max_connections);
//   if (!warning.empty()) FLOG_WARN(warning);
//
// Thread-compatible: call once at start, before serving.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_FD_LIMIT_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_FD_LIMIT_H_

#include <cstdint>
#include <string>

namespace route {

// Descriptors kept for the listener, log files, Kafka and the like.
inline constexpr int64_t kReservedFiles = 64;

// Raises the soft open-file limit toward the hard one when it is below
// `max_connections` + kReservedFiles. Returns a warning naming both figures
// when the limit still falls short (connections beyond it would fail at
// accept, and the accept loop then pauses), else empty text.
std::string EnsureOpenFileLimit(int64_t max_connections);

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_FD_LIMIT_H_
