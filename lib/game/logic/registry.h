// The session registry: every live session, keyed by game type and player
// id (SessionMapKey), with idle expiry.
//
//   std::shared_ptr<logic::Slot> s = logic::GetSlot("MOSVEK", "100001");
//
// Every GetSlot refreshes the key's last-access time and
// creates the session on first use; the first GetSlot also starts the
// sweeper, which drops sessions idle for more than 300 seconds.
//
// A sweep never loses a request's changes: it judges idleness and removes
// the entry under the same exclusive shard lock that every access takes, and
// it skips a session that anyone else still holds (a shared pointer handed
// out by GetSlot, or its lock). Such a session goes at a later sweep, once
// released and still idle. Callers therefore keep a session only for the
// length of a request.
//
// Thread safety: all methods may be called from any number of threads.
#ifndef MOSVEK_LIB_GAME_LOGIC_REGISTRY_H_
#define MOSVEK_LIB_GAME_LOGIC_REGISTRY_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/game/logic/slot.h"

namespace logic {

// How the sweeper waits between its steps. Safe for use by the sweeper thread
// and one thread calling Stop.
class SweepPacer {
 public:
  virtual ~SweepPacer() = default;
  // Waits `seconds`. Returns false once Stop has been called; the sweeper
  // then ends.
  virtual bool Pause(int64_t seconds) = 0;
  // Makes the current and every later Pause return false promptly.
  virtual void Stop() = 0;
};

// Waits in real time.
std::unique_ptr<SweepPacer> NewRealTimePacer();

class SlotRegistry {
 public:
  // The current time in whole seconds since the epoch.
  using Clock = std::function<int64_t()>;

  // A session idle for strictly more than this is removed by a sweep.
  static constexpr int64_t kIdleSeconds = 300;
  // Pause after a sweep, during which its removed keys stay in the expired
  // list, and the rest of the cycle after it.
  static constexpr int64_t kKeepExpiredSeconds = 60;
  static constexpr int64_t kRestSeconds = 240;
  // Entries a sweep looks at per hold of a shard lock.
  static constexpr size_t kSweepBatch = 256;

  // System clock, real-time pauses.
  SlotRegistry();
  SlotRegistry(Clock now_seconds, std::unique_ptr<SweepPacer> pacer);
  SlotRegistry(const SlotRegistry&) = delete;
  SlotRegistry& operator=(const SlotRegistry&) = delete;
  // Stops the sweeper and waits for it.
  ~SlotRegistry();

  // The session for the key, created with its defaults when absent. Counts as
  // an access. Concurrent first accesses for one key all get the same session.
  std::shared_ptr<Slot> GetSlot(std::string_view game_type,
                                std::string_view uid);
  // The session registered under the key, or nullptr. Counts as an access
  // when found; creates nothing.
  std::shared_ptr<Slot> FindSlot(std::string_view game_type,
                                 std::string_view uid);
  // Registers `slot` under its key unless a session is registered there
  // already; returns the registered one. Counts as an access.
  std::shared_ptr<Slot> Keep(std::shared_ptr<Slot> slot);
  // Whether a session is registered under the key. Not an access.
  bool HasSlot(std::string_view game_type, std::string_view uid) const;
  // Number of registered sessions (kept current without locks).
  size_t size() const { return count_.load(std::memory_order_relaxed); }
  // Key and last-access time of the sessions removed by the latest sweep,
  // kept until the pause after that sweep ends.
  std::map<std::string, int64_t> RecentlyExpired() const;

 private:
  struct Entry {
    Entry(std::shared_ptr<Slot> s, int64_t t) : slot(std::move(s)), last(t) {}
    std::shared_ptr<Slot> slot;
    std::atomic<int64_t> last;  // last access, whole seconds
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> map;
  };
  static constexpr size_t kShards = 64;

  Shard& shardFor(std::string_view key);
  const Shard& shardFor(std::string_view key) const;
  void startSweeper();
  void expireUser();
  // Removes the idle sessions nobody holds; returns their keys.
  std::vector<std::string> sweep();
  void forgetExpired(const std::vector<std::string>& keys);

  Clock now_;
  std::unique_ptr<SweepPacer> pacer_;
  std::array<Shard, kShards> shards_;
  mutable std::mutex expired_mu_;
  std::map<std::string, int64_t> slotMapExpTemp_;  // guarded by expired_mu_
  std::atomic<bool> isExpiring_{false};
  std::atomic<size_t> count_{0};
  std::thread sweeper_;
};

// The process-wide registry. It lives, and its sweeper runs, for the life of
// the process.
SlotRegistry& DefaultRegistry();

// The process-wide registry's GetSlot. GetNewSlot is the same operation.
std::shared_ptr<Slot> GetSlot(std::string_view game_type, std::string_view uid);
std::shared_ptr<Slot> GetNewSlot(std::string_view game_type,
                                 std::string_view uid);
bool HasSlot(std::string_view game_type, std::string_view uid);

}  // namespace logic

#endif  // MOSVEK_LIB_GAME_LOGIC_REGISTRY_H_
