// What a session keeps of its rounds and of the replies it may have to send
// again: the player's latest rounds (each an opaque record, newest last) and
// the first reply given under each of its latest idempotency keys.
//
//   logic::RoundLog log;
//   log.Add(record);                        // drops the oldest past 10
//   for (std::string_view r : log.Newest(3)) ...
//
//   logic::ReplyLog replies;
//   replies.Add({"k-1", fingerprint + reply_bytes});
//   const logic::KeptReply* kept = replies.Find("k-1");
//
// Plain values: whoever reads or writes them holds the session lock.
#ifndef MOSVEK_LIB_GAME_LOGIC_ROUND_LOG_H_
#define MOSVEK_LIB_GAME_LOGIC_ROUND_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace logic {

// Rounds a session keeps for recall.
inline constexpr size_t kKeptRounds = 10;
// Idempotency keys a session honours, the latest first.
inline constexpr size_t kKeptReplies = 32;
// Bytes of a kept reply's fingerprint (of its route and request).
inline constexpr size_t kReplyFingerprintBytes = 16;

// The latest rounds, kept as one buffer of length-prefixed records so that a
// session holds one allocation for all of them.
class RoundLog {
 public:
  void Add(std::string_view record);
  // The newest `n` records (all when fewer), newest first.
  std::vector<std::string_view> Newest(size_t n) const;
  size_t size() const { return count_; }
  void Clear() {
    buf_.clear();
    buf_.shrink_to_fit();
    count_ = 0;
  }
  // The records as stored, oldest first (for a stored copy of the session).
  const std::string& Encoded() const { return buf_; }
  // Replaces the records by an encoding read back; false (and nothing kept)
  // when it does not read.
  bool Decode(std::string_view encoded);

 private:
  std::string buf_;  // varint length + record, oldest first
  size_t count_ = 0;
};

// A reply kept under an idempotency key.
struct KeptReply {
  std::string key;
  // kReplyFingerprintBytes of fingerprint (of the route and the request),
  // then the reply's bytes.
  std::string value;
};

class ReplyLog {
 public:
  const KeptReply* Find(std::string_view key) const;
  // Keeps `r`, dropping the oldest past kKeptReplies. A key already kept
  // stays as it was.
  void Add(KeptReply r);
  size_t size() const { return replies_.size(); }
  void Clear() { replies_.clear(); }

 private:
  // Oldest first. A vector, not a deque: an empty one allocates nothing,
  // and most sessions never send a key.
  std::vector<KeptReply> replies_;
};

// What the current change adds to the session beside its values, committed
// with them or not at all: the round it settled and the reply to keep under
// the request's idempotency key.
struct PendingCommit {
  std::string round;      // the round as kept for recall (no shown result)
  std::string fullRound;  // the round with its shown result, for the archive
  // The request's idempotency key (empty: none), set whether or not the
  // change changes anything, so that a shared store can answer the reply
  // another instance kept under it.
  std::string replyKey;
  // What to keep under it when the change is committed (empty: nothing):
  // kReplyFingerprintBytes of fingerprint, then the reply's bytes.
  std::string replyValue;
  // Releases the texts' storage too: a kept session holds none of it.
  void Clear() { *this = PendingCommit{}; }
};

}  // namespace logic

#endif  // MOSVEK_LIB_GAME_LOGIC_ROUND_LOG_H_
