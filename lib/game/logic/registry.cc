#include "lib/game/logic/registry.h"

#include <chrono>
#include <utility>

#include "lib/utils/memory.h"

namespace logic {
namespace {

int64_t SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class RealTimePacer : public SweepPacer {
 public:
  bool Pause(int64_t seconds) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(seconds),
                 [this] { return stopped_; });
    return !stopped_;
  }
  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Raises `t` to `now`; concurrent readers may refresh one entry at once and
// an earlier clock reading must not win.
void StoreMax(std::atomic<int64_t>& t, int64_t now) {
  int64_t seen = t.load(std::memory_order_relaxed);
  while (seen < now &&
         !t.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

std::string MakeKey(std::string_view game_type, std::string_view uid) {
  return SessionMapKey(game_type, uid);
}

}  // namespace

std::unique_ptr<SweepPacer> NewRealTimePacer() {
  return std::make_unique<RealTimePacer>();
}

SlotRegistry::SlotRegistry()
    : SlotRegistry(SystemSeconds, NewRealTimePacer()) {}

SlotRegistry::SlotRegistry(Clock now_seconds, std::unique_ptr<SweepPacer> pacer)
    : now_(std::move(now_seconds)), pacer_(std::move(pacer)) {}

SlotRegistry::~SlotRegistry() {
  pacer_->Stop();
  if (sweeper_.joinable()) sweeper_.join();
}

SlotRegistry::Shard& SlotRegistry::shardFor(std::string_view key) {
  return shards_[KeyHash{}(key) % kShards];
}

const SlotRegistry::Shard& SlotRegistry::shardFor(std::string_view key) const {
  return shards_[KeyHash{}(key) % kShards];
}

std::shared_ptr<Slot> SlotRegistry::GetSlot(std::string_view game_type,
                                            std::string_view uid) {
  std::string key = MakeKey(game_type, uid);
  const int64_t now = now_();
  startSweeper();
  Shard& shard = shardFor(key);
  {
    std::shared_lock<std::shared_mutex> lock(shard.mu);
    auto it = shard.map.find(key);
    if (it != shard.map.end()) {
      StoreMax(it->second.last, now);
      return it->second.slot;
    }
  }
  std::unique_lock<std::shared_mutex> lock(shard.mu);
  auto it = shard.map.find(key);
  if (it != shard.map.end()) {
    StoreMax(it->second.last, now);
    return it->second.slot;
  }
  // Created under the shard lock: concurrent first accesses wait here and
  // then find this session.
  auto slot = std::make_shared<Slot>(game_type, uid);
  {
    std::lock_guard<Slot> slot_lock(*slot);
    slot->createValues();
  }
  shard.map.try_emplace(std::move(key), slot, now);
  count_.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

std::shared_ptr<Slot> SlotRegistry::FindSlot(std::string_view game_type,
                                             std::string_view uid) {
  std::string key = MakeKey(game_type, uid);
  const int64_t now = now_();
  Shard& shard = shardFor(key);
  std::shared_lock<std::shared_mutex> lock(shard.mu);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return nullptr;
  StoreMax(it->second.last, now);
  return it->second.slot;
}

std::shared_ptr<Slot> SlotRegistry::Keep(std::shared_ptr<Slot> slot) {
  std::string key = slot->Key();
  const int64_t now = now_();
  startSweeper();
  Shard& shard = shardFor(key);
  std::unique_lock<std::shared_mutex> lock(shard.mu);
  auto [it, inserted] = shard.map.try_emplace(std::move(key), slot, now);
  if (inserted) {
    count_.fetch_add(1, std::memory_order_relaxed);
  } else {
    StoreMax(it->second.last, now);
  }
  return it->second.slot;
}

bool SlotRegistry::HasSlot(std::string_view game_type,
                           std::string_view uid) const {
  std::string key = MakeKey(game_type, uid);
  const Shard& shard = shardFor(key);
  std::shared_lock<std::shared_mutex> lock(shard.mu);
  return shard.map.find(key) != shard.map.end();
}

std::map<std::string, int64_t> SlotRegistry::RecentlyExpired() const {
  std::lock_guard<std::mutex> lock(expired_mu_);
  return slotMapExpTemp_;
}

void SlotRegistry::startSweeper() {
  if (isExpiring_.load(std::memory_order_acquire)) return;
  if (isExpiring_.exchange(true)) return;
  sweeper_ = std::thread([this] { expireUser(); });
}

void SlotRegistry::expireUser() {
  for (;;) {
    std::vector<std::string> removed = sweep();
    if (!pacer_->Pause(kKeepExpiredSeconds)) return;
    forgetExpired(removed);
    if (!pacer_->Pause(kRestSeconds)) return;
  }
}

std::vector<std::string> SlotRegistry::sweep() {
  const int64_t now = now_();
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, int64_t>> expired;
  for (Shard& shard : shards_) {
    // A few buckets per hold of the shard lock, so requests for the shard's
    // players wait for one batch at most, never for the whole sweep.
    size_t bucket = 0;
    for (bool more = true; more;) {
      // Removed entries, freed after the shard lock is released. The lists
      // are reserved before the lock is taken, so a batch does not allocate
      // under it.
      std::vector<decltype(shard.map)::node_type> dropped;
      dropped.reserve(kSweepBatch);
      std::vector<std::string_view> idle;
      idle.reserve(kSweepBatch);
      std::unique_lock<std::shared_mutex> lock(shard.mu);
      const size_t buckets = shard.map.bucket_count();
      for (size_t seen = 0; bucket < buckets && seen < kSweepBatch; ++bucket) {
        for (auto it = shard.map.begin(bucket); it != shard.map.end(bucket);
             ++it, ++seen) {
          if (now - it->second.last.load(std::memory_order_relaxed) >
              kIdleSeconds) {
            idle.push_back(it->first);
          }
        }
      }
      more = bucket < buckets;
      for (std::string_view key : idle) {
        auto it = shard.map.find(key);
        Entry& e = it->second;
        // The idle test and the removal happen under the exclusive shard
        // lock, so no access can refresh the entry in between. A session
        // still held by a request (another reference, or its lock taken) is
        // kept: the request's changes must stay visible to the next request.
        if (e.slot.use_count() != 1 || !e.slot->try_lock()) continue;
        // A session that owes its wallet a credit or a rollback is its only
        // record in this process: it stays until the wallet has answered.
        const bool owes = !e.slot->walletTasks.empty();
        e.slot->unlock();
        if (owes) continue;
        dropped.push_back(shard.map.extract(it));
        count_.fetch_sub(1, std::memory_order_relaxed);
      }
      lock.unlock();
      // The sweep's lists grow (and move) outside the lock.
      for (auto& node : dropped) {
        keys.push_back(node.key());
        expired.emplace_back(
            node.key(), node.mapped().last.load(std::memory_order_relaxed));
      }
    }
  }
  if (!expired.empty()) {
    {
      std::lock_guard<std::mutex> lock(expired_mu_);
      for (auto& [key, last] : expired) slotMapExpTemp_[std::move(key)] = last;
    }
    // Hands the freed sessions' pages back to the system, so the process
    // shrinks after a wave of players has gone.
    utils::ReleaseFreeMemory();
  }
  return keys;
}

void SlotRegistry::forgetExpired(const std::vector<std::string>& keys) {
  std::lock_guard<std::mutex> lock(expired_mu_);
  for (const std::string& key : keys) slotMapExpTemp_.erase(key);
}

SlotRegistry& DefaultRegistry() {
  // Never destroyed: the sweeper runs for the life of the process.
  static SlotRegistry* registry = new SlotRegistry();
  return *registry;
}

std::shared_ptr<Slot> GetSlot(std::string_view game_type,
                              std::string_view uid) {
  return DefaultRegistry().GetSlot(game_type, uid);
}

std::shared_ptr<Slot> GetNewSlot(std::string_view game_type,
                                 std::string_view uid) {
  return DefaultRegistry().GetSlot(game_type, uid);
}

bool HasSlot(std::string_view game_type, std::string_view uid) {
  return DefaultRegistry().HasSlot(game_type, uid);
}

}  // namespace logic
