/*
 * Builds each operator's streams and publishes them in a registry that can be searched while
 * others are being built. A lookup first makes sure the default operator exists; a missing name
 * returns null and leaves the building to a detached thread. Building, the map and the background
 * bookkeeping have separate locks, so readers do not wait while streams are made.
 */
#include "lib/slots/random/random_ops.h"

#include <thread>
#include <utility>

#include "lib/orvo-server-core/core/flog/flog.h"

namespace slots::random {

std::unique_ptr<RandItem> EntropyStream(int /*index*/) {
  return RandItem::FromEntropy();
}

void RandomOps::Init(Keys keys, const StreamFactory& make) {
  int index = 1;
  Def = make(index++);
  RandomMap.clear();
  for (std::string_view key : keys) {
    auto stream = make(index++);
    auto it = RandomMap.find(key);
    if (it != RandomMap.end()) {
      // A repeated key still uses up an index: keys a, b, a leave a with stream 4 and b with
      // stream 3.
      it->second = std::move(stream);
    } else {
      RandomMap.emplace(std::string(key), std::move(stream));
    }
  }
  // 12 keys need 24 slots and get 32; no keys leave one empty slot, so Stream falls through to
  // Def.
  size_t slots = 1;
  while (slots < 2 * RandomMap.size()) slots *= 2;
  index_.assign(slots, IndexSlot{});
  mask_ = slots - 1;
  for (const auto& [key, stream] : RandomMap) {
    const KeyWords w = wordsOf(key);
    size_t i = slotOf(w, key.size());
    while (index_[i].stream != nullptr) i = (i + 1) & mask_;
    // The slot points into the map's own key and stream, so RandomMap must not change after this.
    index_[i] = IndexSlot{w.head, w.tail, key.size(), key.data(), stream.get()};
  }
}

RandomRegistry::RandomRegistry(Options options) : options_(std::move(options)) {
  if (!options_.make_stream) options_.make_stream = EntropyStream;
  if (!options_.warn) {
    options_.warn = [](std::string_view message) { FLOG_WARN(message); };
  }
}

RandomRegistry::~RandomRegistry() { WaitForBackground(); }

void RandomRegistry::InitRandom(Keys keys) {
  // Checked without the lock first: every draw passes here.
  if (isInitDetRandom_.load(std::memory_order_acquire)) return;
  utils::MutexLock lock(&initDetRandomMu_);
  if (isInitDetRandom_.load(std::memory_order_relaxed)) return;
  store(kDefaultOps, keys);
  isInitDetRandom_.store(true, std::memory_order_release);
}

const RandomOps* RandomRegistry::GetRandomOps(std::string_view ops) {
  // If start-up has not run yet, this creates the default operator without keys, and a later
  // InitRandom adds none.
  InitRandom({});
  const std::string_view name = ops.empty() ? kDefaultOps : ops;
  if (const RandomOps* found = find(name)) return found;
  std::string message = "GetRandomOps ";
  message.append(name).append(" failed");
  options_.warn(message);
  startCreation(name);
  return nullptr;
}

void RandomRegistry::InitOpsRandomOne(std::string_view ops, Keys keys) {
  utils::MutexLock lock(&initDetRandomOneMu_);
  if (find(ops) != nullptr) return;
  store(ops, keys);
}

const RandomOps* RandomRegistry::find(std::string_view name) const {
  utils::ReaderLock lock(&mu_);
  auto it = ranDetMap_.find(name);
  return it != ranDetMap_.end() ? it->second.get() : nullptr;
}

void RandomRegistry::store(std::string_view name, Keys keys) {
  // Built before it is published, so no draw finds an operator half made.
  auto ops = std::make_unique<RandomOps>();
  ops->Init(keys, options_.make_stream);
  utils::WriterLock lock(&mu_);
  // Keeps an operator already stored under the name, so pointers handed out stay valid.
  ranDetMap_.try_emplace(std::string(name), std::move(ops));
}

void RandomRegistry::startCreation(std::string_view name) {
  {
    utils::MutexLock lock(&bg_mu_);
    // One creation per missing operator at a time; draws meanwhile keep
    // warning and use the fallback generator.
    if (!pending_.emplace(name).second) return;
    // Counted before the thread starts, so WaitForBackground cannot miss it.
    ++running_;
  }
  std::thread([this, owned = std::string(name)] {
    InitOpsRandomOne(owned, {});
    utils::MutexLock lock(&bg_mu_);
    pending_.erase(owned);
    --running_;
    // Notified with the lock held, so the destructor cannot free bg_cv_ before this call ends.
    bg_cv_.notify_all();
  }).detach();
}

void RandomRegistry::WaitForBackground() {
  utils::MutexLock lock(&bg_mu_);
  while (running_ != 0) bg_cv_.wait(bg_mu_);
}

}  // namespace slots::random
