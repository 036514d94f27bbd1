// The Redis side of the archive: one rounds stream read through a consumer
// group, and the settling of archived entries.
//
//   auto nodes = std::make_shared<store::RedisNodeMap>(address, timeout);
//   archiver::StreamClient redis(nodes, names, std::chrono::seconds(5));
//   if (redis.Connect().ok()) {
//     auto entries = redis.Read(">", 500, std::chrono::seconds(1));
//     ... store them ...
//     redis.Settle(ids, dead_letters);  // acknowledged and deleted at once
//   }
//
// Every call is bounded by the timeout (a blocking read by its block time
// more); a broken connection is dropped and made again by the next
// Connect. On a Redis Cluster the client talks to the primary that owns the
// stream's slot: a MOVED reply updates the node map and the command is sent
// once more to the new owner; an ASK reply sends ASKING and the command once
// to the node named. A reply saying the node is no longer the primary
// (READONLY, MASTERDOWN, CLUSTERDOWN, TRYAGAIN) or a lost connection makes
// the map forget what it knew and the call fail as unavailable: the caller
// retries later. Not thread-safe: one thread uses an object (the node map
// may be shared).
#ifndef MOSVEK_SRC_MOSVEK_ARCHIVER_STREAM_CLIENT_H_
#define MOSVEK_SRC_MOSVEK_ARCHIVER_STREAM_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/game/store/redis_store.h"
#include "lib/utils/status.h"

struct redisContext;

namespace archiver {

struct StreamNames {
  std::string stream;
  std::string dead;  // dead-letter stream
  std::string group;
  std::string consumer;
};

// One entry of the stream.
struct Entry {
  std::string id;
  // The value of the field "r"; nullopt when the entry has no such field.
  std::optional<std::string> record;
  // The entry is still pending but was deleted from the stream (its
  // content is gone).
  bool deleted = false;
};

// An entry that cannot be archived, on its way to the dead-letter stream.
struct DeadLetter {
  std::string id;
  std::string reason;
  std::string record;  // the entry's "r", or empty
};

class StreamClient {
 public:
  StreamClient(std::shared_ptr<store::RedisNodeMap> nodes, StreamNames names,
               std::chrono::milliseconds timeout);
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Connects when not connected and, with `ensure_group`, creates the
  // group (at the stream's start, with the stream when absent). Unavailable
  // when Redis cannot be reached; failed when a key holds something other
  // than a stream.
  utils::Status Connect(bool ensure_group = true);
  void Disconnect();

  const StreamNames& names() const { return names_; }

  // XREADGROUP from `after`: "0"-style ids re-read this consumer's pending
  // entries after that id; ">" reads new ones, waiting up to `block`.
  utils::Expected<std::vector<Entry>> Read(const std::string& after, int count,
                                           std::chrono::milliseconds block);

  struct Claimed {
    std::string next;  // where the next call starts; "0-0" after the last
    std::vector<Entry> entries;
  };
  // XAUTOCLAIM: takes over entries other consumers left pending for at
  // least `min_idle`, from `start`.
  utils::Expected<Claimed> AutoClaim(const std::string& start, int count,
                                     std::chrono::milliseconds min_idle);

  // In one atomic step: appends `dead` to the dead-letter stream (fields
  // "id", "reason", "r"), then acknowledges and deletes every id of `ids`.
  utils::Status Settle(const std::vector<std::string>& ids,
                       const std::vector<DeadLetter>& dead);

  struct Backlog {
    int64_t entries = 0;  // not yet archived (archived ones are deleted)
    // Milliseconds since the epoch of the oldest such entry, from its id;
    // 0 when there is none.
    int64_t oldest_ms = 0;
  };
  utils::Expected<Backlog> ReadBacklog();

  // --check: what Redis holds, one line each; problems go to `problems`.
  std::vector<std::string> Check(std::vector<std::string>& problems);

 private:
  class Reply;
  // Runs one command, following one MOVED or ASK redirection; a failure
  // when the connection broke (it is dropped) or Redis answered with an
  // error.
  utils::Expected<Reply> Command(const std::vector<std::string>& args,
                                 std::chrono::milliseconds extra = {});
  // Sends one command on `c` and waits for its reply (nullptr when the
  // connection broke).
  Reply Send(redisContext* c, const std::vector<std::string>& args,
             std::chrono::milliseconds extra);
  // ASKING then `args` on a connection of their own to `to`.
  utils::Expected<Reply> Asked(const store::HostPort& to,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds extra);
  // The reply as a result: an error reply is a failure, and one that says
  // the node no longer serves the stream makes the map forget.
  utils::Expected<Reply> Checked(Reply reply);
  utils::Status EnsureGroup();
  // A ready connection to the primary that serves the stream, or nullptr
  // with `why`.
  redisContext* DialStreamNode(std::string& why);

  const std::shared_ptr<store::RedisNodeMap> nodes_;
  const store::RedisAddress& address_;  // nodes_'s
  const StreamNames names_;
  const std::chrono::milliseconds timeout_;
  redisContext* c_ = nullptr;
};

// The milliseconds part of a stream id ("1700000000000-3" gives
// 1700000000000), or 0 when it is not one.
int64_t IdMilliseconds(const std::string& id);

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_STREAM_CLIENT_H_
