/*
 * Records random draws as a byte string and plays them back in the same order. The recorder passes
 * each call to inner_, then appends a kind letter and the result; the player checks that letter
 * and the value's range, and throws DrawsDoNotFit at the first mismatch. Bounds and keys are not
 * stored, so a replay has to ask for the same kinds of draw in the same sequence.
 */
#include "lib/slots/random/draws.h"

#include <cstring>
#include <numeric>

namespace slots::random {
namespace {

// Seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes AC 02,
// and 0 is one zero byte.
void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

int64_t DrawRecorder::Intn(int64_t n, std::string_view key) {
  const int64_t v = inner_.Intn(n, key);
  out_.push_back('i');
  putVarint(out_, static_cast<uint64_t>(v));
  return v;
}

double DrawRecorder::Float64(std::string_view key) {
  const double v = inner_.Float64(key);
  uint64_t bits;
  // Stores the exact bits, so replay returns the identical double; the shifts below fix the byte
  // order whatever the machine's own.
  std::memcpy(&bits, &v, sizeof bits);
  out_.push_back('f');
  for (int i = 0; i < 8; ++i)
    out_.push_back(static_cast<char>(bits >> (8 * i)));
  return v;
}

int64_t DrawRecorder::ProIntn(int64_t n) {
  const int64_t v = inner_.ProIntn(n);
  out_.push_back('p');
  putVarint(out_, static_cast<uint64_t>(v));
  return v;
}

void DrawRecorder::PermColumns(int64_t n, std::vector<int64_t>& out) {
  inner_.PermColumns(n, out);
  out_.push_back('m');
  putVarint(out_, out.size());
  for (int64_t v : out) putVarint(out_, static_cast<uint64_t>(v));
}

uint64_t DrawRecorder::OrderDraw(uint64_t n) {
  const uint64_t v = inner_.OrderDraw(n);
  out_.push_back('o');
  putVarint(out_, v);
  return v;
}

// Keeps the first reason and always throws; the bool return type just lets callers write `return
// fail(...)`.
bool DrawPlayer::fail(std::string why) {
  if (problem_.empty()) problem_ = std::move(why);
  throw DrawsDoNotFit(problem_);
}

bool DrawPlayer::varint(uint64_t& value) {
  value = 0;
  // Shifts run 0, 7, ... 63, so at most ten bytes are read.
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= in_.size()) return fail("recorded draws end inside a value");
    const auto b = static_cast<unsigned char>(in_[pos_++]);
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return fail("a recorded value is longer than 64 bits");
}

bool DrawPlayer::next(char kind, uint64_t& value) {
  if (Failed()) return false;
  if (pos_ >= in_.size()) return fail("more draws asked than recorded");
  // Checked before pos_ moves, so a mismatch leaves it on the recorded letter. For 'm' the value
  // read is the element count.
  if (in_[pos_] != kind) {
    return fail(std::string("draw '") + kind + "' asked where '" + in_[pos_] +
                "' was recorded");
  }
  ++pos_;
  if (kind != 'f') return varint(value);
  if (in_.size() - pos_ < 8) return fail("recorded draws end inside a value");
  value = 0;
  for (int i = 0; i < 8; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(in_[pos_ + i]))
             << (8 * i);
  }
  pos_ += 8;
  return true;
}

int64_t DrawPlayer::Intn(int64_t n, std::string_view /*key*/) {
  uint64_t v = 0;
  if (!next('i', v)) return 0;
  if (v >= static_cast<uint64_t>(n)) {
    fail("recorded draw " + std::to_string(v) + " outside [0, " +
         std::to_string(n) + ")");
    return 0;
  }
  return static_cast<int64_t>(v);
}

double DrawPlayer::Float64(std::string_view /*key*/) {
  uint64_t bits = 0;
  if (!next('f', bits)) return 0;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  // Written as a negation so that NaN is rejected too.
  if (!(v >= 0 && v < 1)) {
    fail("recorded draw outside [0, 1)");
    return 0;
  }
  return v;
}

int64_t DrawPlayer::ProIntn(int64_t n) {
  uint64_t v = 0;
  if (!next('p', v)) return 0;
  if (v >= static_cast<uint64_t>(n)) {
    fail("recorded draw " + std::to_string(v) + " outside [0, " +
         std::to_string(n) + ")");
    return 0;
  }
  return static_cast<int64_t>(v);
}

uint64_t DrawPlayer::OrderDraw(uint64_t n) {
  uint64_t v = 0;
  if (!next('o', v)) return 0;
  if (v >= n) {
    fail("recorded draw " + std::to_string(v) + " outside [0, " +
         std::to_string(n) + ")");
    return 0;
  }
  return v;
}

void DrawPlayer::PermColumns(int64_t n, std::vector<int64_t>& out) {
  auto identity = [&] {
    out.resize(static_cast<size_t>(n));
    std::iota(out.begin(), out.end(), 0);
  };
  uint64_t size = 0;
  if (!next('m', size)) return identity();
  // Compared before anything is sized; the count comes from the recorded data.
  if (size != static_cast<uint64_t>(n)) {
    fail("recorded permutation of " + std::to_string(size) + " where " +
         std::to_string(n) + " was asked");
    return identity();
  }
  std::vector<bool> seen(static_cast<size_t>(n), false);
  out.assign(static_cast<size_t>(n), 0);
  for (int64_t& e : out) {
    uint64_t v = 0;
    if (!varint(v)) return identity();
    // The range test must come first, as seen[v] is unchecked. n distinct values below n form a
    // permutation; for n = 3, 2 0 2 fails at the third.
    if (v >= static_cast<uint64_t>(n) || seen[v]) {
      fail("recorded permutation is not one of 0.." + std::to_string(n - 1));
      return identity();
    }
    seen[v] = true;
    e = static_cast<int64_t>(v);
  }
}

}  // namespace slots::random
