/*
 * Fills a buffer with kernel random bytes, counting those done so that short reads and the
 * fallback device go on where the last write stopped.
 */
#include "lib/slots/random/entropy.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace slots::random {

void FillEntropy(void* buf, size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == n) return;
  std::random_device device;
  while (done < n) {
    unsigned int word = device();
    // Cuts the last word: with 6 bytes left and 4-byte words, it copies 4, then 2.
    size_t take = std::min(sizeof(word), n - done);
    std::memcpy(out + done, &word, take);
    done += take;
  }
}

uint64_t EntropyU64() {
  uint64_t v;
  FillEntropy(&v, sizeof(v));
  return v;
}

}  // namespace slots::random
