/*
 * Reads, claims and settles entries of one Redis stream over a hiredis connection dialled to the
 * node that serves the stream's slot. Operations build an argument list and give it to Command,
 * which sends it, follows at most one redirection and leaves errors to Checked or Asked; ToEntry
 * and ToEntries then unpack the replies. Connect has to succeed before Read, AutoClaim, Settle or
 * ReadBacklog, because Command does not dial when there is no connection. A broken main connection
 * is dropped and the node map told to forget, so the next Connect looks the node up anew.
 */
#include "src/MOSVEK/archiver/stream_client.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <memory>
#include <utility>

namespace archiver {
namespace {

// tv_usec has to stay below one million, so whole seconds are split off: 1500 ms becomes 1 s and
// 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Null, nil and array replies give an empty string. Integers are printed, which Check needs for
// its counts. The length comes from the reply, since a record may hold zero bytes.
std::string Str(const redisReply* r) {
  if (r == nullptr) return "";
  if (r->type == REDIS_REPLY_INTEGER) return std::to_string(r->integer);
  if (r->str == nullptr) return "";
  return std::string(r->str, r->len);
}

// Settles a batch atomically. The dead letters are written first: a failed
// XADD ends the script before anything is acknowledged.
//   KEYS: stream, dead-letter stream; ARGV: group, number of dead letters,
//   (id, reason, record) per dead letter, then the ids to settle.
constexpr const char* kSettleScript = R"lua(
local n = tonumber(ARGV[2])
local i = 3
for _ = 1, n do
  redis.call('XADD', KEYS[2], '*', 'id', ARGV[i], 'reason', ARGV[i + 1],
             'r', ARGV[i + 2])
  i = i + 3
end
local ids = {}
for j = i, #ARGV do ids[#ids + 1] = ARGV[j] end
if #ids > 0 then
  redis.call('XACK', KEYS[1], ARGV[1], unpack(ids))
  redis.call('XDEL', KEYS[1], unpack(ids))
end
return #ids
)lua";

// [id, [field, value, ...] | nil] as an Entry.
Entry ToEntry(const redisReply* e) {
  Entry out;
  if (e->type != REDIS_REPLY_ARRAY || e->elements < 1) return out;
  out.id = Str(e->element[0]);
  const redisReply* fields = e->elements > 1 ? e->element[1] : nullptr;
  // A nil in place of the fields marks a pending entry whose content was deleted; the flag tells
  // it from an entry that merely lacks "r".
  if (fields == nullptr || fields->type != REDIS_REPLY_ARRAY) {
    out.deleted = true;
    return out;
  }
  // Names and values alternate in one flat array; testing i + 1 keeps an unpaired last name from
  // causing a read past the end. If "r" occurs twice, the later value wins.
  for (size_t i = 0; i + 1 < fields->elements; i += 2) {
    if (Str(fields->element[i]) == "r") {
      out.record = Str(fields->element[i + 1]);
    }
  }
  return out;
}

std::vector<Entry> ToEntries(const redisReply* list) {
  std::vector<Entry> out;
  if (list == nullptr || list->type != REDIS_REPLY_ARRAY) return out;
  out.reserve(list->elements);
  for (size_t i = 0; i < list->elements; ++i) {
    out.push_back(ToEntry(list->element[i]));
  }
  return out;
}

}  // namespace

// Copies share one hiredis reply, freed with the last of them. Raw pointers taken from get(), such
// as top in Read, are valid only while a copy lives.
class StreamClient::Reply {
 public:
  explicit Reply(redisReply* r) : r_(r, freeReplyObject) {}
  const redisReply* get() const { return r_.get(); }
  const redisReply* operator->() const { return r_.get(); }

 private:
  std::shared_ptr<redisReply> r_;
};

int64_t IdMilliseconds(const std::string& id) {
  int64_t ms = 0;
  const char* end = id.data() + id.size();
  auto [p, ec] = std::from_chars(id.data(), end, ms);
  // Parsing stops at the first non-digit, which must be the dash or the end: "17-3" gives 17,
  // while "17x", an empty id or an overflowing number gives 0. What follows the dash is not
  // checked.
  if (ec != std::errc() || (p != end && *p != '-')) return 0;
  return ms;
}

// nodes must not be null: address_ refers to what nodes_ returns, which works because nodes_ is
// declared, and so initialized, before address_. Nothing is dialled here.
StreamClient::StreamClient(std::shared_ptr<store::RedisNodeMap> nodes,
                           StreamNames names, std::chrono::milliseconds timeout)
    : nodes_(std::move(nodes)),
      address_(nodes_->address()),
      names_(std::move(names)),
      timeout_(timeout) {}

StreamClient::~StreamClient() { Disconnect(); }

void StreamClient::Disconnect() {
  if (c_ != nullptr) redisFree(c_);
  c_ = nullptr;
}

redisContext* StreamClient::DialStreamNode(std::string& why) {
  // Only the stream's name chooses the node, yet Settle's script also writes the dead-letter
  // stream. On a cluster both names must therefore hash to the same slot, for example through a
  // common hash tag.
  const std::optional<store::HostPort> node =
      nodes_->NodeFor(store::KeySlot(names_.stream), why);
  if (!node) return nullptr;
  redisContext* c =
      store::Dial(*node, address_.password, address_.db, timeout_, why);
  if (c == nullptr) nodes_->Forget();
  return c;
}

utils::Status StreamClient::Connect(bool ensure_group) {
  // An open connection is taken as it is, so ensure_group has an effect only when this call dials.
  if (c_ != nullptr) return utils::Status::Ok();
  std::string why;
  c_ = DialStreamNode(why);
  if (c_ == nullptr) return utils::Status::Unavailable(why);
  if (!ensure_group) return utils::Status::Ok();
  if (utils::Status s = EnsureGroup(); !s.ok()) {
    // Keeping the connection would make the next Connect return early above, without trying the
    // group again.
    Disconnect();
    return s;
  }
  return utils::Status::Ok();
}

utils::Status StreamClient::EnsureGroup() {
  for (const std::string& key : {names_.stream, names_.dead}) {
    utils::Expected<Reply> t = Command({"TYPE", key});
    if (!t.ok()) return t.status();
    const std::string type = Str(t->get());
    if (type != "none" && type != "stream") {
      return utils::Status::Failed("the key " + key + " holds a " + type +
                                   ", not a stream");
    }
  }
  // Start id "0" lets a new group deliver entries already in the stream, where "$" would skip
  // them. BUSYGROUP means the group exists, which counts as success, so this can run at every
  // connect.
  utils::Expected<Reply> r = Command(
      {"XGROUP", "CREATE", names_.stream, names_.group, "0", "MKSTREAM"});
  if (!r.ok() && r.status().message().find("BUSYGROUP") == std::string::npos) {
    return r.status();
  }
  return utils::Status::Ok();
}

StreamClient::Reply StreamClient::Send(redisContext* c,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds extra) {
  // A blocking command may stay silent for extra, so the socket waits that much longer: a 5 s
  // timeout and a 1 s block give 6 s. Otherwise a long block would look like a lost connection.
  if (extra.count() > 0) redisSetTimeout(c, ToTimeval(timeout_ + extra));
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  Reply reply(static_cast<redisReply*>(redisCommandArgv(
      c, static_cast<int>(args.size()), argv.data(), lens.data())));
  // After a null reply the context is unusable and the callers free it, so its timeout is not
  // restored.
  if (reply.get() != nullptr && extra.count() > 0) {
    redisSetTimeout(c, ToTimeval(timeout_));
  }
  return reply;
}

utils::Expected<StreamClient::Reply> StreamClient::Checked(Reply reply) {
  if (reply.get() == nullptr) {
    // The text is copied first because Disconnect frees the context that holds errstr.
    std::string why =
        c_ != nullptr && c_->errstr[0] != '\0' ? c_->errstr : "connection lost";
    nodes_->Forget();
    Disconnect();
    return utils::Status::Unavailable(why);
  }
  if (reply->type != REDIS_REPLY_ERROR) return reply;
  const std::string error = Str(reply.get());
  if (store::IsNotPrimary(error) || store::ParseRedirect(error)) {
    // Not (or no longer) the node to ask: asked again at the next Connect.
    nodes_->Forget();
    Disconnect();
    return utils::Status::Unavailable(error);
  }
  return utils::Status::Failed(error);
}

// An ASK reply covers this command alone while a slot is moving, so c_ stays on its node and the
// temporary connection is closed on return.
utils::Expected<StreamClient::Reply> StreamClient::Asked(
    const store::HostPort& to, const std::vector<std::string>& args,
    std::chrono::milliseconds extra) {
  nodes_->NoteAsk();
  std::string why;
  redisContext* c =
      store::Dial(to, address_.password, address_.db, timeout_, why);
  if (c == nullptr) return utils::Status::Unavailable(to.Text() + ": " + why);
  std::unique_ptr<redisContext, void (*)(redisContext*)> owned(c, redisFree);
  // ASKING holds for just the next command on the same connection, so nothing may be sent between
  // it and args.
  Reply asking = Send(c, {"ASKING"}, {});
  if (asking.get() == nullptr || asking->type == REDIS_REPLY_ERROR) {
    return utils::Status::Unavailable(
        to.Text() + ": ASKING refused: " +
        (asking.get() == nullptr ? std::string(c->errstr) : Str(asking.get())));
  }
  Reply reply = Send(c, args, extra);
  if (reply.get() == nullptr) {
    return utils::Status::Unavailable(to.Text() + ": " + c->errstr);
  }
  if (reply->type != REDIS_REPLY_ERROR) return reply;
  const std::string error = Str(reply.get());
  if (store::IsNotPrimary(error) || store::ParseRedirect(error)) {
    nodes_->Forget();
    return utils::Status::Unavailable(error);
  }
  return utils::Status::Failed(error);
}

utils::Expected<StreamClient::Reply> StreamClient::Command(
    const std::vector<std::string>& args, std::chrono::milliseconds extra) {
  if (c_ == nullptr) return utils::Status::Unavailable("not connected");
  Reply reply = Send(c_, args, extra);
  if (reply.get() == nullptr || reply->type != REDIS_REPLY_ERROR) {
    return Checked(std::move(reply));
  }
  // A redirection means the command did not run: it is sent once more,
  // where the cluster says.
  const std::optional<store::Redirect> to =
      store::ParseRedirect(Str(reply.get()));
  if (!to) return Checked(std::move(reply));
  if (to->ask) return Asked(to->to, args, extra);
  // MOVED is lasting, unlike ASK: the map learns the new owner and c_ is replaced, so later
  // commands go there directly.
  nodes_->Moved(to->slot, to->to);
  Disconnect();
  std::string why;
  c_ = store::Dial(to->to, address_.password, address_.db, timeout_, why);
  if (c_ == nullptr) {
    nodes_->Forget();
    return utils::Status::Unavailable(to->to.Text() + ": " + why);
  }
  // Going straight to Checked ends a second redirection as unavailable, so nodes that point at
  // each other cannot cause a loop.
  return Checked(Send(c_, args, extra));
}

utils::Expected<std::vector<Entry>> StreamClient::Read(
    const std::string& after, int count, std::chrono::milliseconds block) {
  std::vector<std::string> args = {"XREADGROUP", "GROUP",
                                   names_.group, names_.consumer,
                                   "COUNT",      std::to_string(count)};
  // Redis takes BLOCK 0 as wait forever, so a zero block leaves the option out and the read
  // returns at once.
  if (block.count() > 0) {
    args.insert(args.end(), {"BLOCK", std::to_string(block.count())});
  }
  args.insert(args.end(), {"STREAMS", names_.stream, after});
  utils::Expected<Reply> r = Command(args, block);
  if (!r.ok()) return r.status();
  // nil after a block with nothing new; else [[stream, entries]].
  const redisReply* top = r->get();
  if (top->type != REDIS_REPLY_ARRAY || top->elements == 0) {
    return std::vector<Entry>{};
  }
  const redisReply* stream = top->element[0];
  if (stream->type != REDIS_REPLY_ARRAY || stream->elements < 2) {
    return std::vector<Entry>{};
  }
  return ToEntries(stream->element[1]);
}

utils::Expected<StreamClient::Claimed> StreamClient::AutoClaim(
    const std::string& start, int count, std::chrono::milliseconds min_idle) {
  utils::Expected<Reply> r =
      Command({"XAUTOCLAIM", names_.stream, names_.group, names_.consumer,
               std::to_string(min_idle.count()), start, "COUNT",
               std::to_string(count)});
  if (!r.ok()) return r.status();
  // [next start, entries, deleted ids]; the deleted ones leave the pending
  // list by themselves.
  const redisReply* top = r->get();
  if (top->type != REDIS_REPLY_ARRAY || top->elements < 2) {
    return utils::Status::Failed("unexpected XAUTOCLAIM answer");
  }
  Claimed c;
  c.next = Str(top->element[0]);
  c.entries = ToEntries(top->element[1]);
  if (top->elements > 2 && top->element[2]->type == REDIS_REPLY_ARRAY) {
    for (size_t i = 0; i < top->element[2]->elements; ++i) {
      Entry gone;
      gone.id = Str(top->element[2]->element[i]);
      gone.deleted = true;
      c.entries.push_back(std::move(gone));
    }
  }
  return c;
}

utils::Status StreamClient::Settle(const std::vector<std::string>& ids,
                                   const std::vector<DeadLetter>& dead) {
  if (ids.empty() && dead.empty()) return utils::Status::Ok();
  // The two keys follow their count, and the rest is ARGV. With one dead letter and ids a and b,
  // ARGV[2] is 1, the letter fills ARGV[3] to ARGV[5] and the ids start at ARGV[6]. A dead letter
  // is not acknowledged by itself: its id has to be in ids too.
  std::vector<std::string> args = {"EVAL",
                                   kSettleScript,
                                   "2",
                                   names_.stream,
                                   names_.dead,
                                   names_.group,
                                   std::to_string(dead.size())};
  args.reserve(args.size() + dead.size() * 3 + ids.size());
  for (const DeadLetter& d : dead) {
    args.insert(args.end(), {d.id, d.reason, d.record});
  }
  args.insert(args.end(), ids.begin(), ids.end());
  utils::Expected<Reply> r = Command(args);
  return r.ok() ? utils::Status::Ok() : r.status();
}

// Two separate commands are used, so entries and oldest_ms can belong to slightly different
// moments. Ids grow along the stream, so the first entry XRANGE returns is the oldest.
utils::Expected<StreamClient::Backlog> StreamClient::ReadBacklog() {
  Backlog b;
  utils::Expected<Reply> len = Command({"XLEN", names_.stream});
  if (!len.ok()) return len.status();
  b.entries = len->get()->integer;
  utils::Expected<Reply> first =
      Command({"XRANGE", names_.stream, "-", "+", "COUNT", "1"});
  if (!first.ok()) return first.status();
  if (first->get()->type == REDIS_REPLY_ARRAY && first->get()->elements > 0) {
    b.oldest_ms = IdMilliseconds(ToEntry(first->get()->element[0]).id);
  }
  return b;
}

// Dials by itself rather than through Connect, which would create the group: the commands used
// here only read. Lines gathered before a failure are still returned.
std::vector<std::string> StreamClient::Check(
    std::vector<std::string>& problems) {
  std::vector<std::string> lines;
  Disconnect();
  std::string why;
  c_ = DialStreamNode(why);
  if (c_ == nullptr) {
    problems.push_back("redis " + address_.Describe() +
                       ": cannot connect: " + why);
    return lines;
  }
  // Commands sent through run report a failure as a problem. CONFIG and XINFO go to Command
  // directly because their failure is tolerated: a server may refuse CONFIG, and XINFO GROUPS
  // fails when the stream is absent.
  auto run = [&](const std::vector<std::string>& args) {
    utils::Expected<Reply> r = Command(args);
    if (!r.ok()) {
      problems.push_back("redis " + address_.Describe() + ": " + args[0] +
                         " failed: " + r.status().message());
    }
    return r;
  };
  if (!run({"PING"}).ok()) return lines;
  lines.push_back("redis: connected to " + address_.Describe());
  if (auto aof = Command({"CONFIG", "GET", "appendonly"});
      aof.ok() && aof->get()->type == REDIS_REPLY_ARRAY &&
      aof->get()->elements == 2 && Str(aof->get()->element[1]) != "yes") {
    lines.push_back(
        "redis: warning: appendonly is off, so a restart of Redis can lose "
        "rounds not yet archived");
  }
  for (const std::string& key : {names_.stream, names_.dead}) {
    utils::Expected<Reply> t = run({"TYPE", key});
    if (!t.ok()) return lines;
    const std::string type = Str(t->get());
    if (type != "none" && type != "stream") {
      problems.push_back("redis: the key " + key + " holds a " + type +
                         ", not a stream");
      return lines;
    }
  }
  utils::Expected<Reply> len = run({"XLEN", names_.stream});
  if (!len.ok()) return lines;
  lines.push_back("redis: stream " + names_.stream + " holds " +
                  std::to_string(len->get()->integer) +
                  " entries not yet archived");
  utils::Expected<Reply> groups = Command({"XINFO", "GROUPS", names_.stream});
  bool found = false;
  if (groups.ok() && groups->get()->type == REDIS_REPLY_ARRAY) {
    for (size_t g = 0; g < groups->get()->elements; ++g) {
      const redisReply* info = groups->get()->element[g];
      std::string name, pending = "?", consumers = "?";
      for (size_t i = 0; i + 1 < info->elements; i += 2) {
        const std::string k = Str(info->element[i]);
        if (k == "name") name = Str(info->element[i + 1]);
        if (k == "pending") pending = Str(info->element[i + 1]);
        if (k == "consumers") consumers = Str(info->element[i + 1]);
      }
      if (name == names_.group) {
        found = true;
        lines.push_back("redis: group " + name + " exists on " + names_.stream +
                        ": " + consumers + " consumers, " + pending +
                        " entries pending");
      }
    }
  }
  if (!found) {
    lines.push_back("redis: group " + names_.group + " absent on " +
                    names_.stream + "; the archiver creates it at start");
  }
  Disconnect();
  return lines;
}

}  // namespace archiver
