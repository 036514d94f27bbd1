/*
 * Chooses which generator answers a draw. A keyed draw goes through Random to its operator's
 * stream, or to the registry's fallback while that operator is missing. The helper draws first
 * look at two thread-local pointers, which ThreadGenerators sets and restores, and otherwise use
 * generators created on first use.
 */
#include "lib/slots/random/random.h"

#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

namespace slots::random {
namespace {

// The calling thread's replacements of randPro and Perm, and of its order
// generator, if any.
thread_local Xoshiro256* threadGenerator = nullptr;
thread_local Xoshiro256* threadOrder = nullptr;

}  // namespace

// Both generators must outlive the guard, since only their addresses are kept. Guards must end in
// reverse order on their own thread, or a stale pointer is restored.
ThreadGenerators::ThreadGenerators(Xoshiro256& gen, Xoshiro256& order)
    : previous_(threadGenerator), previousOrder_(threadOrder) {
  threadGenerator = &gen;
  threadOrder = &order;
}

ThreadGenerators::~ThreadGenerators() {
  threadGenerator = previous_;
  threadOrder = previousOrder_;
}

uint64_t OrderDraw(uint64_t n) {
  if (Xoshiro256* order = threadOrder) return order->Below(n);
  thread_local std::minstd_rand own{std::random_device{}()};
  return own() % n;
}

int64_t RandProIntn(int64_t n) {
  Xoshiro256* gen = threadGenerator;
  if (gen == nullptr) return RandPro().Intn(n);
  // Below takes an unsigned bound, so -1 would pass as 2^64 - 1; on the RandPro path Intn makes
  // this check itself.
  if (n < 1) {
    throw std::invalid_argument("invalid argument to Intn: " +
                                std::to_string(n));
  }
  return static_cast<int64_t>(gen->Below(static_cast<uint64_t>(n)));
}

RandItem& Random::firstStream(std::string_view key) {
  RandomRegistry& registry = Source ? *Source : DefaultRandomRegistry();
  if (IsUseNewRandom) {
    // The registry lock is released before the stream's lock is taken.
    if (const RandomOps* ops = registry.GetRandomOps(Ops)) {
      // Only a found operator is remembered, so a missing one is looked up again at the next draw.
      // Threads racing here store the same pointer.
      ops_.store(ops, std::memory_order_release);
      return ops->Stream(key);
    }
  }
  return registry.Fallback();
}

int64_t Random::Intn(int64_t n, std::string_view key) {
  return stream(key).Intn(n);
}

double Random::Float64(std::string_view key) { return stream(key).Float64(); }

RandomRegistry& DefaultRandomRegistry() {
  // Never deleted, so threads still drawing at exit do not meet a destroyed registry.
  static RandomRegistry* registry = new RandomRegistry();
  return *registry;
}

void InitRandom(Keys keys) { DefaultRandomRegistry().InitRandom(keys); }

const RandomOps* GetRandomOps(std::string_view ops) {
  return DefaultRandomRegistry().GetRandomOps(ops);
}

void InitOpsRandomOne(std::string_view ops, Keys keys) {
  DefaultRandomRegistry().InitOpsRandomOne(ops, keys);
}

RandItem& RandPro() {
  static RandItem* generator = RandItem::FromEntropy().release();
  return *generator;
}

std::vector<int> Perm(int n) {
  if (Xoshiro256* gen = threadGenerator) {
    std::vector<int> p(n > 0 ? n : 0);
    std::iota(p.begin(), p.end(), 0);
    for (int i = n - 1; i > 0; --i) {
      std::swap(p[i], p[gen->Below(static_cast<uint64_t>(i) + 1)]);
    }
    return p;
  }
  static RandItem* generator = RandItem::FromEntropy().release();
  return generator->Perm(n);
}

int64_t IRandom::ProIntn(int64_t n) { return RandProIntn(n); }

// The qualified name reaches the free function; plain OrderDraw would find this member and recurse
// without end.
uint64_t IRandom::OrderDraw(uint64_t n) { return slots::random::OrderDraw(n); }

void IRandom::PermColumns(int64_t n, std::vector<int64_t>& out) {
  const std::vector<int> perm = Perm(static_cast<int>(n));
  out.assign(perm.begin(), perm.end());
}

}  // namespace slots::random
