#include "lib/game/logic/round_log.h"

#include <algorithm>

namespace logic {
namespace {

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads the varint at `pos`; false when the text ends inside it.
bool getVarint(std::string_view in, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && pos < in.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(in[pos++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

// The records of an encoding, oldest first; false when it does not read.
bool split(std::string_view in, std::vector<std::string_view>& out) {
  size_t pos = 0;
  while (pos < in.size()) {
    uint64_t len = 0;
    if (!getVarint(in, pos, len) || len > in.size() - pos) return false;
    out.push_back(in.substr(pos, len));
    pos += len;
  }
  return true;
}

}  // namespace

void RoundLog::Add(std::string_view record) {
  if (count_ == kKeptRounds) {
    size_t pos = 0;
    uint64_t len = 0;
    getVarint(buf_, pos, len);
    buf_.erase(0, pos + len);
    --count_;
  }
  putVarint(buf_, record.size());
  buf_.append(record);
  // Exactly as long as it needs: the growth room a string keeps would cost
  // each session more than a round.
  buf_.shrink_to_fit();
  ++count_;
}

std::vector<std::string_view> RoundLog::Newest(size_t n) const {
  std::vector<std::string_view> all;
  all.reserve(count_);
  split(buf_, all);
  std::reverse(all.begin(), all.end());
  if (all.size() > n) all.resize(n);
  return all;
}

bool RoundLog::Decode(std::string_view encoded) {
  std::vector<std::string_view> records;
  if (!split(encoded, records) || records.size() > kKeptRounds) return false;
  buf_.assign(encoded);
  count_ = records.size();
  return true;
}

const KeptReply* ReplyLog::Find(std::string_view key) const {
  for (const KeptReply& r : replies_) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

void ReplyLog::Add(KeptReply r) {
  if (Find(r.key) != nullptr) return;
  if (replies_.size() == kKeptReplies) replies_.erase(replies_.begin());
  replies_.push_back(std::move(r));
}

}  // namespace logic
