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
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/slots/random/rand_item.h"
#include "lib/utils/mutex.h"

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

  // The stream registered under `key`, or `Def`. No allocation and no string
  // hashing: every draw of the engine passes here.
  RandItem& Stream(std::string_view key) const {
    const KeyWords w = wordsOf(key);
    for (size_t i = slotOf(w, key.size());; i = (i + 1) & mask_) {
      const IndexSlot& s = index_[i];
      if (s.stream == nullptr) return *Def;
      if (s.size == key.size() && s.head == w.head && s.tail == w.tail &&
          (key.size() <= 16 ||
           std::memcmp(s.data, key.data(), key.size()) == 0)) {
        return *s.stream;
      }
    }
  }
  int64_t Intn(int64_t n, std::string_view key) const {
    return Stream(key).Intn(n);
  }
  double Float64(std::string_view key) const { return Stream(key).Float64(); }

  // Owned streams. Fixed once Init returns: Stream reads an index built from
  // them.
  std::unique_ptr<RandItem> Def;
  std::unordered_map<std::string, std::unique_ptr<RandItem>, StringHash,
                     std::equal_to<>>
      RandomMap;

 private:
  // The first and last eight bytes of a key (zero-padded below eight): for
  // keys of up to 16 bytes, equal words and length mean equal keys.
  struct KeyWords {
    uint64_t head = 0;
    uint64_t tail = 0;
  };
  struct IndexSlot {
    uint64_t head = 0;
    uint64_t tail = 0;
    size_t size = 0;
    const char* data = nullptr;  // the key as stored in RandomMap
    RandItem* stream = nullptr;  // nullptr: an empty slot
  };

  static KeyWords wordsOf(std::string_view key) {
    KeyWords w;
    if (key.size() >= 8) {
      std::memcpy(&w.head, key.data(), 8);
      std::memcpy(&w.tail, key.data() + key.size() - 8, 8);
    } else if (!key.empty()) {
      std::memcpy(&w.head, key.data(), key.size());
    }
    return w;
  }
  size_t slotOf(const KeyWords& w, size_t size) const {
    uint64_t h = (w.head ^ (w.tail * 0x9e3779b97f4a7c15ULL) ^ size) *
                 0xbf58476d1ce4e5b9ULL;
    return static_cast<size_t>(h >> 32) & mask_;
  }

  // Open addressing over a power-of-two table at most half full, so a probe
  // always meets an empty slot. One empty slot before Init.
  std::vector<IndexSlot> index_ = std::vector<IndexSlot>(1);
  size_t mask_ = 0;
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
  mutable utils::SharedMutex mu_;
  std::unordered_map<std::string, std::unique_ptr<RandomOps>, StringHash,
                     std::equal_to<>>
      ranDetMap_ GUARDED_BY(mu_);
  std::atomic<bool> isInitDetRandom_{false};
  utils::Mutex initDetRandomMu_;     // one default operator creation at a time
  utils::Mutex initDetRandomOneMu_;  // one named operator creation at a time
  RandItem fallback_{1};

  utils::Mutex bg_mu_;
  std::condition_variable_any bg_cv_;
  std::set<std::string, std::less<>> pending_ GUARDED_BY(bg_mu_);
  int running_ GUARDED_BY(bg_mu_) = 0;
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_RANDOM_OPS_H_
