// A SweepPacer for tests and benchmarks: the sweeper runs one pause at a
// time. Each Pause records its length and blocks until the caller steps.
//
//   auto owned = std::make_unique<logic::ManualPacer>();
//   logic::ManualPacer* pacer = owned.get();
//   ... hand `owned` to the registry's sweeper ...
//   pacer->WaitForPauses(1);  // the first sweep has run
//   pacer->Step();            // the next sweep runs, then pauses again
//
// Thread-safe: the sweeper thread pauses while another thread steps.
#ifndef MOSVEK_LIB_GAME_LOGIC_MANUAL_PACER_H_
#define MOSVEK_LIB_GAME_LOGIC_MANUAL_PACER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/game/logic/registry.h"

namespace logic {

class ManualPacer : public SweepPacer {
 public:
  bool Pause(int64_t seconds) override {
    std::unique_lock<std::mutex> lock(mu_);
    pauses_.push_back(seconds);
    cv_.notify_all();
    cv_.wait(lock, [this] { return stopped_ || steps_ > 0; });
    if (stopped_) return false;
    --steps_;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Ends the current pause and waits until the sweeper is in the next one,
  // so whatever the sweeper does in between has finished.
  void Step() {
    std::unique_lock<std::mutex> lock(mu_);
    const size_t seen = pauses_.size();
    ++steps_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pauses_.size() > seen; });
  }
  void WaitForPauses(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return pauses_.size() >= n; });
  }
  // The lengths asked so far, in order.
  std::vector<int64_t> pauses() {
    std::lock_guard<std::mutex> lock(mu_);
    return pauses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int64_t> pauses_;
  int steps_ = 0;
  bool stopped_ = false;
};

}  // namespace logic

#endif  // MOSVEK_LIB_GAME_LOGIC_MANUAL_PACER_H_
