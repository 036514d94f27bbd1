#include "lib/slots/random/random.h"

namespace slots::random {

RandItem& Random::firstStream(std::string_view key) {
  RandomRegistry& registry = Source ? *Source : DefaultRandomRegistry();
  if (IsUseNewRandom) {
    // The registry lock is released before the stream's lock is taken.
    if (const RandomOps* ops = registry.GetRandomOps(Ops)) {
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
  static RandItem* generator = RandItem::FromEntropy().release();
  return generator->Perm(n);
}

}  // namespace slots::random
