// The random streams of one chunk of a simulation run: the server's
// generator (xoshiro256**) seeded from (run seed, domain, chunk number), with
// no lock, owned by the thread that plays the chunk. A run's figures then
// depend only on its seed and its counts, never on how chunks are spread
// over threads.
//
//   sim::ChunkStreams streams(seed, sim::kBaseDomain, chunk);
//   slots::random::ThreadGenerators use(streams.pro(), streams.order());
//   mosvek::PlaySpin(slot, req, uid, gt, streams, ret);
//
// Not thread-safe: one chunk, one thread.
#ifndef MOSVEK_SRC_MOSVEK_SIM_STREAMS_H_
#define MOSVEK_SRC_MOSVEK_SIM_STREAMS_H_

#include <cstdint>
#include <string_view>

#include "lib/slots/random/irandom.h"
#include "lib/slots/random/rand_item.h"

namespace sim {

// Kinds of chunk, so base spins and purchases of each mode draw from
// separate streams. The last two are base spins played apart with every
// won series in one mode (the par sheet's figures of a mode the run's own
// choice does not play).
inline constexpr uint64_t kBaseDomain = 0;
inline constexpr uint64_t kBuyStickyDomain = 1;
inline constexpr uint64_t kBuyRainingDomain = 2;
inline constexpr uint64_t kStickySeriesDomain = 3;
inline constexpr uint64_t kRainingSeriesDomain = 4;

// A 64-bit mix of the three numbers (splitmix64 finaliser chain): distinct
// inputs give unrelated seeds.
uint64_t ChunkSeed(uint64_t seed, uint64_t domain, uint64_t chunk);

class ChunkStreams : public slots::random::IRandom {
 public:
  ChunkStreams(uint64_t seed, uint64_t domain, uint64_t chunk);

  // Every key draws from the chunk's engine stream: the keys only choose a
  // stream among a server's operator streams, and one seeded stream per
  // chunk serves the same purpose here.
  int64_t Intn(int64_t n, std::string_view key) override;
  double Float64(std::string_view key) override { return engine_.Unit(); }

  // The stream of the keyed draws.
  slots::random::Xoshiro256& engine() { return engine_; }
  // The stream that stands in for randPro and the column permutations.
  slots::random::Xoshiro256& pro() { return pro_; }
  // The stream of the order draws (slots::random::OrderDraw).
  slots::random::Xoshiro256& order() { return order_; }

 private:
  slots::random::Xoshiro256 engine_;
  slots::random::Xoshiro256 pro_;
  slots::random::Xoshiro256 order_;
};

// A copy of one stream whose draws are all inline (Xoshiro256::Below's rare
// second draws too): a call would take the copy's address and keep it in
// memory.
struct StreamCopy {
  slots::random::Xoshiro256 gen;
  explicit StreamCopy(const slots::random::Xoshiro256& g) : gen(g) {}
  uint64_t Below(uint64_t bound) {
    auto m = static_cast<unsigned __int128>(gen()) * bound;
    if (static_cast<uint64_t>(m) < bound) [[unlikely]] {
      const uint64_t threshold = (0 - bound) % bound;
      while (static_cast<uint64_t>(m) < threshold) {
        m = static_cast<unsigned __int128>(gen()) * bound;
      }
    }
    return static_cast<uint64_t>(m >> 64);
  }
  double Unit() { return gen.Unit(); }
};

// A chunk's streams as the engine core draws from them: the same values,
// in the same order, as ChunkStreams with ThreadGenerators on its pro() and
// order() streams, without a virtual call or a thread-local lookup.
// REQUIRES: every bound n >= 1 (the core never asks for less).
class CoreDraws final {
 public:
  explicit CoreDraws(ChunkStreams& s)
      : engine_(s.engine()), pro_(s.pro()), order_(s.order()) {}
  int64_t Intn(int64_t n, std::string_view /*key*/) {
    return static_cast<int64_t>(engine_.Below(static_cast<uint64_t>(n)));
  }
  double Float64(std::string_view /*key*/) { return engine_.Unit(); }
  int64_t ProIntn(int64_t n) {
    return static_cast<int64_t>(pro_.Below(static_cast<uint64_t>(n)));
  }
  uint64_t OrderDraw(uint64_t n) { return order_.Below(n); }

  // Copies of the streams that a run of draws may keep in registers, each
  // written back by Keep (see engine/draws.h).
  class KeyedCopy {
   public:
    explicit KeyedCopy(const slots::random::Xoshiro256& gen) : gen_(gen) {}
    int64_t Intn(int64_t n, std::string_view /*key*/) {
      return static_cast<int64_t>(gen_.Below(static_cast<uint64_t>(n)));
    }
    double Float64(std::string_view /*key*/) { return gen_.Unit(); }

   private:
    friend class CoreDraws;
    StreamCopy gen_;
  };
  class HelperCopy {
   public:
    HelperCopy(const slots::random::Xoshiro256& pro,
               const slots::random::Xoshiro256& order)
        : pro_(pro), order_(order) {}
    int64_t ProIntn(int64_t n) {
      return static_cast<int64_t>(pro_.Below(static_cast<uint64_t>(n)));
    }
    uint64_t OrderDraw(uint64_t n) { return order_.Below(n); }

   private:
    friend class CoreDraws;
    StreamCopy pro_;
    StreamCopy order_;
  };
  KeyedCopy Keyed() const { return KeyedCopy(engine_); }
  void Keep(const KeyedCopy& k) { engine_ = k.gen_.gen; }
  HelperCopy Helpers() const { return {pro_, order_}; }
  void Keep(const HelperCopy& h) {
    pro_ = h.pro_.gen;
    order_ = h.order_.gen;
  }

 private:
  slots::random::Xoshiro256& engine_;
  slots::random::Xoshiro256& pro_;
  slots::random::Xoshiro256& order_;
};

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_STREAMS_H_
