/*
 * Makes repeatable sample rounds and adds them to a Redis stream on the local machine. MakeRound
 * derives each field from the index, so the same arguments give the same round again. AddRounds
 * serializes such rounds and passes them in batches to Add, which sends a batch as a pipeline and
 * reports success only if each entry got an id.
 */
#include "src/MOSVEK/archiver/round_samples.h"

#include <hiredis/hiredis.h>

#include <cstdio>

namespace archiver::samples {

// For i = 7 the id starts with 1765000000002 and ends in 000007: three neighbours share the
// leading number, and the hex suffix keeps them apart.
slot::SpinLogData MakeRound(int i, size_t shown, size_t start) {
  static const char* kinds[] = {"base", "free", "bought"};
  slot::SpinLogData l;
  char id[40];
  std::snprintf(id, sizeof(id), "%013lld-0000abcd-%06x",
                1765000000000LL + i / 3, static_cast<unsigned>(i));
  l.set_roundid(id);
  l.set_gametype("MOSVEK");
  l.set_uid("10" + std::to_string(i % 17));
  l.set_timems(1765000000000LL + i);
  l.set_kind(kinds[i % 3]);
  l.set_bet(0.1 * (i % 5 + 1));
  // A "free" round costs nothing and a "bought" one costs 100 times its bet: i = 2 has a bet of
  // about 0.3 and a cost of about 30.
  l.set_cost(i % 3 == 1 ? 0 : 0.1 * (i % 5 + 1) * (i % 3 == 2 ? 100 : 1));
  l.set_win(i % 4 == 0 ? 0 : 1.0 / 3 * i);
  l.set_balance(1000000.123456789 - i);
  l.set_free(i % 9);
  l.set_mode(i % 3);
  l.set_maxwin(i % 11 == 0);
  l.set_bought(i % 13 == 0 ? 1 : 0);
  l.set_selected(i % 7 == 0 ? 1 : 0);
  l.set_orderid("10" + std::to_string(i % 17) + "abcdefghi");
  l.set_mathsdigest(std::string(64, 'c'));
  std::string grid = "{\"si\":[{\"n\":" + std::to_string(i) + ",\"g\":[";
  for (int c = 0; c < 36; ++c) grid += std::to_string((i + c) % 12) + ",";
  grid += "0],\"w\":[";
  // shown is a lower bound: whole items are added until it is reached, then the closing brackets
  // go on top.
  while (grid.size() < shown) {
    grid += "{\"s\":" + std::to_string(grid.size() % 12) +
            ",\"c\":[1,2,3],\"m\":2},";
  }
  l.set_spinlist(grid + "{}]}]}");
  std::string draws;
  for (int d = 0; d < 40; ++d) draws += static_cast<char>((i * 31 + d) & 255);
  l.set_draws(draws);  // NUL bytes included
  std::string state;
  // Exactly start bytes. A step of 7 passes through all 256 byte values before repeating.
  for (size_t s = 0; s < start; ++s) {
    state += static_cast<char>((static_cast<size_t>(i) + s * 7) & 255);
  }
  l.set_start(state);
  return l;
}

Producer::Producer(uint16_t port) : c_(redisConnect("127.0.0.1", port)) {}

Producer::~Producer() { redisFree(c_); }

std::vector<std::string> Producer::Add(
    const std::string& stream,
    const std::vector<std::vector<std::string>>& entries) {
  std::vector<std::string> ids;
  // redisConnect reports failure through a null context or its err field; both end here with no
  // ids.
  if (c_ == nullptr || c_->err) return ids;
  for (const auto& fields : entries) {
    std::vector<const char*> argv = {"XADD", stream.c_str(), "*"};
    std::vector<size_t> lens = {4, stream.size(), 1};
    for (const std::string& f : fields) {
      argv.push_back(f.data());
      lens.push_back(f.size());
    }
    // hiredis copies the command into its output buffer, so these pointers need not outlive the
    // pass. Explicit lengths let values contain NUL bytes.
    redisAppendCommandArgv(c_, static_cast<int>(argv.size()), argv.data(),
                           lens.data());
  }
  // Replies come back in the order of the commands, so ids[i] belongs to entries[i]. An error
  // reply adds no id, which makes the final size check fail. An empty list therefore does not
  // prove that nothing was added.
  for (size_t i = 0; i < entries.size(); ++i) {
    void* r = nullptr;
    if (redisGetReply(c_, &r) != REDIS_OK) return {};
    auto* reply = static_cast<redisReply*>(r);
    if (reply->type == REDIS_REPLY_STRING)
      ids.emplace_back(reply->str, reply->len);
    freeReplyObject(reply);
  }
  return ids.size() == entries.size() ? ids : std::vector<std::string>{};
}

bool Producer::AddRounds(const std::string& stream, int first, int count,
                         size_t shown, size_t start) {
  std::vector<std::vector<std::string>> batch;
  for (int i = first; i < first + count; ++i) {
    batch.push_back({"r", MakeRound(i, shown, start).SerializeAsString()});
    // 2500 rounds go out as 1000, 1000 and 500. Batches sent before a failure remain in the
    // stream.
    if (batch.size() == 1000 || i + 1 == first + count) {
      if (Add(stream, batch).size() != batch.size()) return false;
      batch.clear();
    }
  }
  return true;
}

}  // namespace archiver::samples
