/*
 * Counts lines per kind in hash-selected shards, each with its own mutex and map. Admit raises a
 * kind's count and compares it with the limit; Roll collects the excess and empties the shards one
 * after another. No clock is read here: a window lasts until the caller runs Roll.
 */
#include "lib/orvo-server-core/core/flog/repeat_limit.h"

#include <functional>

namespace flog {

namespace {

// The message sits after a fixed-size prefix so it can be read back.
constexpr size_t kPrefix = sizeof(const char*) + sizeof(int) + 1;

// Uses the bytes of the file pointer, not the name, so equal names at different addresses are
// separate kinds.
std::string KeyOf(Level level, const char* file, int line,
                  std::string_view message) {
  std::string key;
  key.reserve(kPrefix + message.size());
  key.append(reinterpret_cast<const char*>(&file), sizeof file);
  key.append(reinterpret_cast<const char*>(&line), sizeof line);
  key += static_cast<char>(level);
  key.append(message);
  return key;
}

}  // namespace

RepeatLimiter::RepeatLimiter(int64_t per_second)
    : per_second_(per_second), shards_(std::make_unique<Shard[]>(kShards)) {}

bool RepeatLimiter::Admit(Level level, const char* file, int line,
                          std::string_view message) {
  std::string key = KeyOf(level, file, line, message);
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  std::lock_guard<std::mutex> lock(shard.mu);
  auto it = shard.kinds.find(key);
  if (it == shard.kinds.end()) {
    // 4096 / 16 gives 256 kinds per shard. A full one still limits the kinds it already holds.
    if (shard.kinds.size() >= kMaxKinds / kShards) return true;
    it = shard.kinds.emplace(std::move(key), Kind{level, file, line}).first;
  }
  // With a limit of 2, the third line raises seen to 3 and is refused but counted.
  return ++it->second.seen <= per_second_;
}

std::vector<RepeatLimiter::Summary> RepeatLimiter::Roll() {
  std::vector<Summary> out;
  for (size_t i = 0; i < kShards; ++i) {
    Shard& shard = shards_[i];
    std::lock_guard<std::mutex> lock(shard.mu);
    for (const auto& [key, kind] : shard.kinds) {
      if (kind.seen > per_second_) {
        out.push_back(Summary{kind.level, kind.file, kind.line,
                              key.substr(kPrefix), kind.seen - per_second_});
      }
    }
    // A kind starts over in every window; forgetting it keeps the map small.
    shard.kinds.clear();
  }
  return out;
}

std::string RepeatedText(std::string_view message, int64_t n) {
  return std::string(message) + " … repeated " + std::to_string(n) + " times";
}

}  // namespace flog
