/*
 * Compares the soft open-file limit with the connections wanted plus a reserve, raises it as far
 * as the hard limit permits, and returns a warning if that is not enough.
 */
#include "src/MOSVEK/route/fd_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace route {

std::string EnsureOpenFileLimit(int64_t max_connections) {
  // A negative count is taken as 0, which also keeps the cast to the unsigned rlim_t from
  // wrapping.
  const rlim_t wanted = static_cast<rlim_t>(
      std::max<int64_t>(max_connections, 0) + kReservedFiles);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return "open-file limit cannot be read";
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    // With 1000 connections 1064 is wanted: a hard limit of 4096 gives 1064, one of 1050 gives
    // 1050 and the warning.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                          ? wanted
                          : std::min(wanted, limit.rlim_max);
    // On failure the old limit stays, so the warning quotes the figure in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return {};
  return "open-file limit " + std::to_string(limit.rlim_cur) +
         " is below MaxConnections " + std::to_string(max_connections) +
         " plus " + std::to_string(kReservedFiles) +
         " for the server's own files; raise it (ulimit -n) or lower "
         "MaxConnections";
}

}  // namespace route
