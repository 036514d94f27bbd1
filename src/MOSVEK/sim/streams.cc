/*
 * Derives a chunk's three generators from the run seed, domain and chunk number, so its draws can
 * be repeated on any thread.
 */
#include "src/MOSVEK/sim/streams.h"

#include <stdexcept>
#include <string>

namespace sim {
namespace {

uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

// Mixing between inputs matters: a plain XOR would give domain 1, chunk 2 the seed of domain 2,
// chunk 1.
uint64_t ChunkSeed(uint64_t seed, uint64_t domain, uint64_t chunk) {
  return Mix(Mix(Mix(seed) ^ domain) ^ chunk);
}

ChunkStreams::ChunkStreams(uint64_t seed, uint64_t domain, uint64_t chunk)
    : engine_(ChunkSeed(seed, domain, chunk)),
      pro_(Mix(ChunkSeed(seed, domain, chunk) ^ 0x5bd1e9955bd1e995ULL)),
      order_(Mix(ChunkSeed(seed, domain, chunk) ^ 0xc2b2ae3d27d4eb4fULL)) {}

int64_t ChunkStreams::Intn(int64_t n, std::string_view key) {
  // The cast below would turn a negative n into a huge bound.
  if (n < 1) {
    throw std::invalid_argument("invalid argument to Intn: " +
                                std::to_string(n));
  }
  return static_cast<int64_t>(engine_.Below(static_cast<uint64_t>(n)));
}

}  // namespace sim
