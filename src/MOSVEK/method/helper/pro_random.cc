/*
 * Forwards draws to the random package, adapting its int permutations to int64_t.
 */
#include "src/MOSVEK/method/helper/pro_random.h"

#include "lib/slots/random/random.h"

namespace helper {

int64_t proIntn(int64_t n) { return slots::random::RandProIntn(n); }

void permColumns(int64_t n, std::vector<int64_t>& out) {
  // The cast narrows n, so it must fit in int.
  const std::vector<int> perm = slots::random::Perm(static_cast<int>(n));
  out.assign(perm.begin(), perm.end());
}

}  // namespace helper
