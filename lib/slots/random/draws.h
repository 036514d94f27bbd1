// A round's random draws, recorded as it plays and played back to replay it.
//
//   std::string draws;
//   slots::random::DrawRecorder rec(streams, draws);
//   PlayRound(rec);                   // every draw goes through `rec`
//   ...
//   slots::random::DrawPlayer again(draws);
//   PlayRound(again);                 // the same draws, in the same order
//   bool same = again.Finished();     // every draw used, none missing
//
// The recorded form is compact: per draw one kind byte ('i' Intn, 'f'
// Float64, 'p' ProIntn, 'm' PermColumns, 'o' OrderDraw) and its value as a
// base-128 varint (a Float64 as its 8 bytes, a permutation as its length and
// entries). A base spin takes about 30 bytes.
//
// Thread safety: a recorder or player serves one round on one thread.
#ifndef MOSVEK_LIB_SLOTS_RANDOM_DRAWS_H_
#define MOSVEK_LIB_SLOTS_RANDOM_DRAWS_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/slots/random/irandom.h"

namespace slots::random {

// Passes every draw on to `inner` and appends it to `out`.
class DrawRecorder final : public IRandom {
 public:
  DrawRecorder(IRandom& inner, std::string& out) : inner_(inner), out_(out) {}

  int64_t Intn(int64_t n, std::string_view key) override;
  double Float64(std::string_view key) override;
  int64_t ProIntn(int64_t n) override;
  void PermColumns(int64_t n, std::vector<int64_t>& out) override;
  uint64_t OrderDraw(uint64_t n) override;

 private:
  IRandom& inner_;
  std::string& out_;
};

// Why recorded draws cannot be played back: the round asked a draw of
// another kind than recorded, a value outside its range, or more draws than
// recorded. Thrown out of the round, which may otherwise never end (a
// scatter placed again until it lands on a free cell).
class DrawsDoNotFit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Answers the draws recorded in `draws`, in order, and throws DrawsDoNotFit
// (after noting it: `Failed()`, `Problem()`) at the first that does not fit.
class DrawPlayer final : public IRandom {
 public:
  explicit DrawPlayer(std::string_view draws) : in_(draws) {}

  int64_t Intn(int64_t n, std::string_view key) override;
  double Float64(std::string_view key) override;
  int64_t ProIntn(int64_t n) override;
  void PermColumns(int64_t n, std::vector<int64_t>& out) override;
  uint64_t OrderDraw(uint64_t n) override;

  bool Failed() const { return !problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  // True when every recorded draw was used and none failed.
  bool Finished() const { return !Failed() && pos_ == in_.size(); }

 private:
  // The next draw, which must be of `kind`; false after noting why not.
  bool next(char kind, uint64_t& value);
  bool varint(uint64_t& value);
  bool fail(std::string why);

  std::string_view in_;
  size_t pos_ = 0;
  std::string problem_;
};

}  // namespace slots::random

#endif  // MOSVEK_LIB_SLOTS_RANDOM_DRAWS_H_
