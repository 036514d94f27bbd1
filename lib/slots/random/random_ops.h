// Named random streams grouped by operator, and the registry of operators.
//
//   slots::random::RandomRegistry registry;
//   registry.InitRandom(slots::random::kStartupKeys);
//   const slots::random::RandomOps* ops = registry.GetRandomOps("");  // "平台"
//   int64_t rows = ops->Intn(5, "ReelAxisRows");  // the "ReelAxisRows" stream
//   double hit = ops->Float64("RealAxisWin");     // unregistered: Def
//
// Thread safety: a RandomOps is immutable once built (each stream locks its
// own draws); the registry may be used from any number of threads.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_RANDOM_OPS_H_
#define MOSVEK_LIB_SLOTS_RANDOM_RANDOM_OPS_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/slots/random/rand_item.h"

namespace slots::random {

// The default operator's name, "平台" in UTF-8.
inline constexpr std::string_view kDefaultOps = "\xe5\xb9\xb3\xe5\x8f\xb0";

// The keys that get streams of their own at start-up, in start-up order.
inline constexpr std::array<std::string_view, 12> kStartupKeys = {
    "ReelAxisWin",  "ReelAxisFreeSpinCount", "ReelAxisRows",
    "ReelAxisCol1", "ReelAxisCol2",          "ReelAxisCol3",
    "ReelAxisCol4", "ReelAxisCol5",          "ReelAxisCol6",
    "ReelAxisWild", "ReelAxisWildSpawn",     "BuyFreeSpinScatterCount"};

using Keys = std::span<const std::string_view>;

// Makes the stream with creation index `index` (1 for an operator's default
// stream, then 2, 3, ... for its keys in order).
using StreamFactory = std::function<std::unique_ptr<RandItem>(int index)>;

// Every stream independently seeded from the operating system's entropy.
std::unique_ptr<RandItem> EntropyStream(int index);

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>{}(s);
  }
};

// One operator's streams: a default stream and one stream per registered key.
class RandomOps {
 public:
  // Creates `Def` (index 1), then one stream per key with indexes 2, 3, ...;
  // a key given twice keeps the later stream.
  void Init(Keys keys, const StreamFactory& make = EntropyStream);

  // The stream registered under `key`, or `Def`. No allocation.
  RandItem& Stream(std::string_view key) const;
  int64_t Intn(int64_t n, std::string_view key) const {
    return Stream(key).Intn(n);
  }
  double Float64(std::string_view key) const { return Stream(key).Float64(); }

  std::unique_ptr<RandItem> Def;
  std::unordered_map<std::string, std::unique_ptr<RandItem>, StringHash,
                     std::equal_to<>>
      RandomMap;
};

// The registry of operators (`ranDetMap`) with the fallback generator (fixed
// seed 1) that serves draws whose operator does not exist yet.
class RandomRegistry {
 public:
  struct Options {
    StreamFactory make_stream = EntropyStream;
    // Receives the warning for a missing operator; the logger by default.
    std::function<void(std::string_view)> warn;
  };

  RandomRegistry() : RandomRegistry(Options{}) {}
  explicit RandomRegistry(Options options);
  RandomRegistry(const RandomRegistry&) = delete;
  RandomRegistry& operator=(const RandomRegistry&) = delete;
  // Waits for background operator creations to finish.
  ~RandomRegistry();

  // Creates the default operator with `keys` the first time it is called;
  // later calls do nothing.
  void InitRandom(Keys keys);
  // The operator's streams (empty `ops` means the default operator), or
  // nullptr when it does not exist yet: then warns "GetRandomOps <name>
  // failed" and starts its creation in the background. Operators are never
  // removed, so the pointer stays valid for the registry's life.
  const RandomOps* GetRandomOps(std::string_view ops);
  // Creates the operator's streams unless it exists.
  void InitOpsRandomOne(std::string_view ops, Keys keys);

  // Seeded with 1 once, never reseeded: the same sequence on every run.
  RandItem& Fallback() { return fallback_; }

  // Blocks until no background creation is running.
  void WaitForBackground();

 private:
  const RandomOps* find(std::string_view name) const;
  void store(std::string_view name, Keys keys);
  void startCreation(std::string_view name);

  Options options_;
  mutable std::shared_mutex mu_;  // guards ranDetMap_
  std::unordered_map<std::string, std::unique_ptr<RandomOps>, StringHash,
                     std::equal_to<>>
      ranDetMap_;
  std::atomic<bool> isInitDetRandom_{false};
  std::mutex initDetRandomMu_;
  std::mutex initDetRandomOneMu_;
  RandItem fallback_{1};

  std::mutex bg_mu_;
  std::condition_variable bg_cv_;
  std::set<std::string, std::less<>> pending_;  // guarded by bg_mu_
  int running_ = 0;                             // guarded by bg_mu_
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_RANDOM_OPS_H_
