// The open connections of a server, so that a stop can drain them: every
// connection is told to finish, and the tracker reports when the last one
// has gone.
//
//   route::ConnectionTracker tracker;
//   tracker.Add(key, [weak] { /* post "finish" to the connection */ });
//   ...
//   tracker.Remove(key);                     // when the connection ends
//   tracker.Drain([&] { /* all gone */ });   // at stop
//
// A connection added after Drain is told to finish at once. Thread-safe;
// the callbacks run on the calling thread, with no lock held, so they
// should only post work.
#ifndef MOSVEK_SRC_MOSVEK_ROUTE_CONNECTION_TRACKER_H_
#define MOSVEK_SRC_MOSVEK_ROUTE_CONNECTION_TRACKER_H_

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace route {

class ConnectionTracker {
 public:
  // `finish` asks the connection to close once its current request (if any)
  // is answered.
  void Add(const void* key, const std::function<void()>& finish);
  void Remove(const void* key);

  // Tells every connection to finish and calls `on_empty` once none is left
  // (at once when there are none). Later calls do nothing.
  void Drain(std::function<void()> on_empty);

  size_t size() const;
  bool draining() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<const void*, std::function<void()>> open_;
  bool draining_ = false;
  std::function<void()> on_empty_;
};

}  // namespace route

#endif  // MOSVEK_SRC_MOSVEK_ROUTE_CONNECTION_TRACKER_H_
