// Rounds as the server writes them, and a producer that appends them to a
// stream, for the archiver's tests and its benchmark.
//
//   archiver::samples::Producer p(redis_port);
//   p.AddRounds("mosvek:rounds", 0, 1000);  // rounds 0..999, field "r"
//
// Objects are meant for one thread.
#ifndef MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_SAMPLES_H_
#define MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_SAMPLES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pb/slot/slot.pb.h"

struct redisContext;

namespace archiver::samples {

// Round `i`: every field set and differing between rounds, a shown result
// of about `shown` bytes and a start state of `start` bytes (by default
// larger than the server's: 1.5 KB and 0.8 KB), the draws holding any byte
// value.
slot::SpinLogData MakeRound(int i, size_t shown = 1480, size_t start = 800);

// Appends entries over one pipelined connection.
class Producer {
 public:
  explicit Producer(uint16_t port);
  ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  // Entries of (field, value) pairs; returns their ids (empty on failure).
  std::vector<std::string> Add(
      const std::string& stream,
      const std::vector<std::vector<std::string>>& entries);
  // Rounds first..first+count-1, serialized into the field "r".
  bool AddRounds(const std::string& stream, int first, int count,
                 size_t shown = 1480, size_t start = 800);

 private:
  redisContext* c_;
};

}  // namespace archiver::samples

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_SAMPLES_H_
