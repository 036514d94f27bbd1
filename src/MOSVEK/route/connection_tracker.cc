/*
 * Keeps a map from connection key to finish callback and a draining flag, all guarded by one
 * mutex. Callbacks are copied or moved out under the lock and run after it is released, so a
 * callback may call back into the tracker without deadlocking.
 */
#include "src/MOSVEK/route/connection_tracker.h"

#include <utility>
#include <vector>

namespace route {

void ConnectionTracker::Add(const void* key,
                            const std::function<void()>& finish) {
  bool finish_now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Read in the same locked section as the insert, so a connection racing with Drain is either
    // in its snapshot or sees the flag here, never missed.
    finish_now = draining_;
    open_[key] = finish;
  }
  if (finish_now) finish();
}

void ConnectionTracker::Remove(const void* key) {
  std::function<void()> on_empty;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An unknown key stops here, so a repeated Remove cannot report the drain's end.
    if (open_.erase(key) == 0) return;
    if (draining_ && open_.empty()) on_empty = std::move(on_empty_);
  }
  if (on_empty) on_empty();
}

void ConnectionTracker::Drain(std::function<void()> on_empty) {
  std::vector<std::function<void()>> finishers;
  // Called here only when no connection is open; else the last one to
  // close calls it.
  std::function<void()> call_now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (draining_) return;
    draining_ = true;
    if (open_.empty()) {
      call_now = std::move(on_empty);
    } else {
      on_empty_ = std::move(on_empty);
      // Copied because Remove may change the map meanwhile; a finisher can therefore run after its
      // connection was removed.
      for (const auto& [key, finish] : open_) finishers.push_back(finish);
    }
  }
  for (const auto& finish : finishers) finish();
  if (call_now) call_now();
}

size_t ConnectionTracker::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_.size();
}

bool ConnectionTracker::draining() const {
  std::lock_guard<std::mutex> lock(mu_);
  return draining_;
}

}  // namespace route
