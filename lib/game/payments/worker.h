// The wallet worker: finishes what sessions owe their operator's wallet
// when the request that made it could not (the wallet did not answer, the
// instance stopped or crashed), across every instance sharing the store:
// each pass claims the owing sessions that are due and settles them
// (payments::SettleOwed). It also counts what is owed for the metrics, logs
// what is older than the alert limit, and probes a wallet that stopped
// answering so /readyz sees it come back.
//
//   payments::Worker worker(store::DefaultStore());
//   worker.Start();   // a background thread
//   ...
//   worker.Stop();
//
// Thread safety: Start and Stop from one thread; RunOnce and Census may be
// called from tests without Start.
#ifndef MOSVEK_LIB_GAME_PAYMENTS_WORKER_H_
#define MOSVEK_LIB_GAME_PAYMENTS_WORKER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "lib/game/store/session_store.h"

namespace payments {

class Worker {
 public:
  explicit Worker(
      store::SessionStore& store,
      std::chrono::milliseconds pass = std::chrono::milliseconds(200));
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Start();
  void Stop();

  // Settles the owing sessions that are due now and that this worker
  // claims; returns how many it settled.
  size_t RunOnce();
  // Counts what is owed into the metrics and logs, at ERROR level, what is
  // older than the alert limit; returns the number of tasks owed.
  size_t Census();

 private:
  void loop();

  store::SessionStore& store_;
  const std::chrono::milliseconds pass_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace payments

#endif  // MOSVEK_LIB_GAME_PAYMENTS_WORKER_H_
