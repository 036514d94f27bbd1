// The process-wide generators the engine calls directly rather than through
// IRandom: `randPro` (no-win rewrites, scatter replacement) and the shared
// random permutation (column order of bought-trigger scatter reassignment).
// Both are locked inside the random package and safe on any thread.
#ifndef MOSVEK_SRC_MOSVEK_METHOD_HELPER_PRO_RANDOM_H_
#define MOSVEK_SRC_MOSVEK_METHOD_HELPER_PRO_RANDOM_H_

#include <cstdint>
#include <vector>

namespace helper {

// randPro.Intn(n): uniform in [0, n). REQUIRES: n >= 1.
int64_t proIntn(int64_t n);

// A uniformly random permutation of 0 .. n-1 from the shared generator,
// written into `out`.
void permColumns(int64_t n, std::vector<int64_t>& out);

}  // namespace helper

#endif  // MOSVEK_SRC_MOSVEK_METHOD_HELPER_PRO_RANDOM_H_
