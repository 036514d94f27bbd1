// Seed material from the operating system's secure random source.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_ENTROPY_H_
#define MOSVEK_LIB_SLOTS_RANDOM_ENTROPY_H_

#include <cstddef>
#include <cstdint>

namespace slots::random {

// Fills `n` bytes from getrandom(2), waiting for the kernel pool at boot and
// retrying on interruption. Falls back to std::random_device only if the
// system call itself is unavailable. Thread-safe.
void FillEntropy(void* buf, size_t n);

uint64_t EntropyU64();

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_ENTROPY_H_
