// Session values: the named, typed values a player session keeps (integers,
// money amounts and texts) and the store that owns them.
//
//   dbo::Dbo store{"MOSVEK", "100001"};
//   dbo::DboFloat balance = store.NewFloat("balance", 0, false);
//   balance.Add(100000);            // every write rounds to 9 decimals
//   double b = balance.Get();       // 100000
//
// Values have no lock of their own: a value may be read and written only
// while no other thread writes it (a session serialises this with its lock).
// Nothing allocates after creation except a DboString whose text grows.
#ifndef MOSVEK_LIB_GAME_DBO_DBO_H_
#define MOSVEK_LIB_GAME_DBO_DBO_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/utils/money.h"

namespace dbo {

class Dbo;

// The fixed text key of a value. Built only from string literals (checked at
// compile time), so a value holds one pointer instead of a copy of its key.
class Key {
 public:
  constexpr Key() = default;
  consteval Key(const char* text)
      : text_(text) {}  // NOLINT: implicit on purpose
  constexpr std::string_view view() const {
    return text_ == nullptr ? std::string_view() : std::string_view(text_);
  }

 private:
  const char* text_ = nullptr;
};

// An integer value. `k`, `dbo` and `isGL` describe the value and never change
// its behaviour.
class DboInt {
 public:
  DboInt() = default;

  int64_t Get() const { return v_; }
  // The argument names a newer source of the value; sessions live in memory
  // only, so it is ignored.
  int64_t GetNewest(std::string_view /*unused*/) const { return v_; }
  void Set(int64_t v) {
    if (v != v_) v_ = v;
  }
  // No bound: adding -1 to 0 gives -1.
  void Add(int64_t add) { Set(v_ + add); }

  std::string_view k() const { return k_.view(); }
  const Dbo* dbo() const { return dbo_; }
  bool isGL() const { return isGL_; }

 private:
  friend DboInt newInt(Dbo* d, Key k, int64_t v, bool isGL);
  Key k_;
  const Dbo* dbo_ = nullptr;
  int64_t v_ = 0;
  bool isGL_ = false;
};

// A money amount. Every write is rounded to 9 decimals so amounts read back
// never carry floating-point noise beyond that; the default given at creation
// is kept exactly. A not-a-number is stored like any other amount.
class DboFloat {
 public:
  DboFloat() = default;

  double Get() const { return v_; }
  double GetNewest() const { return v_; }
  void Set(double v) {
    double rounded = utils::ParseFloat64(v);
    // `!=` is true when either side is NaN, so a NaN is always stored.
    if (rounded != v_) v_ = rounded;
  }
  // The sum is rounded, not the addend.
  void Add(double add) { Set(add + v_); }

  std::string_view k() const { return k_.view(); }
  const Dbo* dbo() const { return dbo_; }
  bool isGL() const { return isGL_; }

 private:
  friend DboFloat newFloat(Dbo* d, Key k, double v, bool isGL);
  Key k_;
  const Dbo* dbo_ = nullptr;
  double v_ = 0;
  bool isGL_ = false;
};

// A text value.
class DboString {
 public:
  DboString() = default;

  const std::string& Get() const { return v_; }
  const std::string& GetNewest(std::string_view /*unused*/) const { return v_; }
  void Set(std::string_view v) {
    if (v != v_) v_.assign(v);
  }

  std::string_view k() const { return k_.view(); }
  const Dbo* dbo() const { return dbo_; }
  bool isGL() const { return isGL_; }

 private:
  friend DboString newString(Dbo* d, Key k, std::string_view v, bool isGL);
  Key k_;
  const Dbo* dbo_ = nullptr;
  std::string v_;
  bool isGL_ = false;
};

// Package-level constructors: fill the four fields.
DboInt newInt(Dbo* d, Key k, int64_t v, bool isGL);
DboFloat newFloat(Dbo* d, Key k, double v, bool isGL);
DboString newString(Dbo* d, Key k, std::string_view v, bool isGL);

// The value store of one session: which game and player it belongs to. The
// player and library data maps and the data version of other deployments are
// not kept: this server never loads or saves a session. Values refer back to
// their store, so a store must outlive its values and must not move while
// they exist (a session owns both).
class Dbo {
 public:
  Dbo() = default;
  Dbo(std::string_view game_type, std::string_view uid)
      : GameType(game_type), Uid(uid) {}
  Dbo(const Dbo&) = delete;
  Dbo& operator=(const Dbo&) = delete;

  // Argument order: key, default, flag. `k` must be a string literal.
  DboInt NewInt(Key k, int64_t v, bool isGL) {
    return newInt(this, k, v, isGL);
  }
  DboFloat NewFloat(Key k, double v, bool isGL) {
    return newFloat(this, k, v, isGL);
  }
  DboString NewString(Key k, std::string_view v, bool isGL) {
    return newString(this, k, v, isGL);
  }

  std::string GameType;
  std::string Uid;
};

}  // namespace dbo

#endif  // MOSVEK_LIB_GAME_DBO_DBO_H_
