/*
 * Turns a finished run into a JSON object or a plain-text report. Both start from Derive for the
 * headline figures and share Ratio for rates and Ci99 for intervals, so the two forms agree. Wins
 * are in multiples of the bet: figures for base stakes are divided by the number of stakes, and
 * returns on purchases also by the price of 100. The JSON goes through a small writer that places
 * its own commas, the text through a printf-style helper. Only the JSON carries the convergence
 * points.
 */
#include "src/MOSVEK/sim/report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace sim {
namespace {

// Indexed by the same mode index as `t.free` and `t.buy`, so the order here must match theirs.
constexpr const char* kModeNames[] = {"sticky", "raining"};

// The shortest text that reads back as `v`; null for a value JSON cannot
// carry.
std::string Num(double v) {
  if (!std::isfinite(v)) return "null";
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // the conversion always fits and `ec` needs no check.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// Field chooses between the two overloads by type. A plain int or size_t would be ambiguous, which
// is why callers cast such values to int64_t first.
std::string Num(int64_t v) { return std::to_string(v); }

// An empty tally reports 0 instead of a NaN, which Num would turn into null.
double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

struct Interval {
  double low = 0;
  double high = 0;
};

// The 99 % interval of a mean from its trials.
Interval Ci99(const WinTally& w, double scale) {
  // `scale` is the price of one trial in bets. With 10000 purchases, a mean win of 96 and a spread
  // of 500 at scale 100, the mean is 0.96 and the half width kZ99 * 500 / 100 / 100, or kZ99 *
  // 0.05. Without trials the half width is 0. The low end is not clamped, so a small sample can
  // put it below zero.
  const double mean = w.Mean() / scale;
  const double half =
      w.n == 0 ? 0
               : kZ99 * w.Stdev() / scale / std::sqrt(static_cast<double>(w.n));
  return {mean - half, mean + half};
}

// The figures derived from the tally.
struct Figures {
  // Rates and returns are fractions here; TextReport multiplies them by 100 when it prints
  // percentages.
  double rtp, stdev, hitRate, triggerRate, rtpBase, rtpFree, spinsPerSecond;
  Interval ci;
  double vi90, vi95, vi99;
};

// A stake's win is its base win plus its free win, so rtpBase and rtpFree add up to rtp apart from
// rounding. Over 1000 stakes, 600 won in base spins and 360 in series give 0.6 + 0.36 = 0.96.
Figures Derive(const RunResult& r) {
  const Tally& t = r.total;
  const double n = static_cast<double>(t.stakes.n);
  Figures f;
  f.rtp = t.stakes.Mean();
  f.stdev = t.stakes.Stdev();
  f.ci = Ci99(t.stakes, 1);
  // Volatility index: the two-sided normal quantile times the spread.
  f.vi90 = 1.6448536269514722 * f.stdev;
  f.vi95 = 1.959963984540054 * f.stdev;
  f.vi99 = kZ99 * f.stdev;
  f.hitRate = Ratio(static_cast<double>(t.hits), n);
  f.triggerRate = Ratio(static_cast<double>(t.triggers), n);
  f.rtpBase = Ratio(t.baseWin, n);
  f.rtpFree = Ratio(t.freeWin, n);
  f.spinsPerSecond = r.seconds > 0 ? n / r.seconds : 0;
  return f;
}

// Appends JSON text and tracks in `fresh_` whether the next item needs a comma before it.
// Open('{'), Field("a", 1), Field("b", 2), Close('}') yields {"a":1,"b":2}. Nesting is not
// checked: the caller must pair each Open with its Close and put a Key before every value inside
// an object.
class Json {
 public:
  // The key is copied without escaping, so it must hold no quotes, backslashes or control
  // characters. Setting `fresh_` afterwards stops the value from getting a comma after the colon.
  void Key(std::string_view k) {
    Sep();
    out_ += '"';
    out_ += k;
    out_ += "\":";
    fresh_ = true;
  }
  // `raw` must already be valid JSON, such as the output of Num.
  void Value(const std::string& raw) {
    Sep();
    out_ += raw;
  }
  void Open(char c) {
    Sep();
    out_ += c;
    fresh_ = true;
  }
  // Skips Sep so that no comma precedes the bracket, and clears `fresh_` because the closed
  // container is itself an item: its next sibling needs a comma.
  void Close(char c) {
    out_ += c;
    fresh_ = false;
  }
  template <class T>
  void Field(std::string_view k, T v) {
    Key(k);
    Value(Num(v));
  }
  // Moves the text out, so this is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  void Sep() {
    if (!fresh_) out_ += ',';
    fresh_ = false;
  }
  std::string out_;
  bool fresh_ = true;
};

void Pair(Json& j, std::string_view k, Interval i) {
  j.Key(k);
  j.Open('[');
  j.Value(Num(i.low));
  j.Value(Num(i.high));
  j.Close(']');
}

// The 99 % interval of the base spins' own return.
Interval Ci99Base(const Tally& t) {
  WinTally w;
  // PlayStake makes one base spin per stake, so the stake count is also the number of base trials.
  // The largest win stays unset because Ci99 uses just the mean and the spread.
  w.n = t.stakes.n;
  w.win = t.baseWin;
  w.winSquares = t.baseWinSquares;
  return Ci99(w, 1);
}

// Triggers by scatter count: how many, their share of the `trials` (base
// spins or purchases) and what their series returned per unit of `price`.
void ScatterJson(Json& j, const ByScatter& by, double trials, double price) {
  // The return is divided by all trials, not by the triggers of the row, so the rows add up to the
  // whole return from these wins. With 10000 stakes at price 1, 50 triggers that won 4000 give a
  // share of 0.005 and an rtp of 0.4. Scatter counts that never triggered are left out.
  j.Open('[');
  for (size_t c = 0; c < by.size(); ++c) {
    if (by[c].triggers == 0) continue;
    j.Open('{');
    j.Field("scatters", static_cast<int64_t>(c));
    j.Field("triggers", by[c].triggers);
    j.Field("share", Ratio(static_cast<double>(by[c].triggers), trials));
    j.Field("rtp", Ratio(by[c].win, trials) / price);
    j.Close('}');
  }
  j.Close(']');
}

// The cut is given as return lost per trial: 500 bets cut over 2000 purchases at price 100 make
// 500 / 2000 / 100 = 0.0025.
void CapJson(Json& j, const CapTally& c, double trials, double price) {
  j.Key("capped");
  j.Open('{');
  j.Field("rounds", c.rounds);
  j.Field("share", Ratio(static_cast<double>(c.rounds), trials));
  j.Field("cut_rtp", Ratio(c.cut, trials) / price);
  j.Close('}');
}

// The text form of ScatterJson, with the share turned into odds: 50 triggers in 10000 trials are a
// share of 0.005, printed as 1 in 200.0.
void ScatterLines(std::string& out, const ByScatter& by, double trials,
                  double price, const char* indent) {
  char buf[256];
  for (size_t c = 0; c < by.size(); ++c) {
    if (by[c].triggers == 0) continue;
    const double share = Ratio(static_cast<double>(by[c].triggers), trials);
    std::snprintf(buf, sizeof buf,
                  "%s%2zu scatters %10lld triggers (1 in %.1f), rtp %.4f%%\n",
                  indent, c, static_cast<long long>(by[c].triggers),
                  share > 0 ? 1 / share : 0.0,
                  Ratio(by[c].win, trials) / price * 100);
    out += buf;
  }
}

}  // namespace

std::string JsonReport(const RunInfo& info, const RunResult& r) {
  const Tally& t = r.total;
  const Figures f = Derive(r);
  Json j;
  j.Open('{');
  j.Key("seed");
  // The seed bypasses Num, whose overloads take only double and int64_t.
  j.Value(std::to_string(info.seed));
  j.Field("spins", t.stakes.n);
  j.Field("threads", static_cast<int64_t>(info.threads));
  j.Field("seconds", r.seconds);
  j.Field("spins_per_second", f.spinsPerSecond);
  j.Field("rtp", f.rtp);
  Pair(j, "rtp_ci99", f.ci);
  j.Field("stdev", f.stdev);
  j.Key("vi");
  j.Open('{');
  j.Field("90", f.vi90);
  j.Field("95", f.vi95);
  j.Field("99", f.vi99);
  j.Close('}');
  j.Field("hit_rate", f.hitRate);
  j.Field("free_trigger_rate", f.triggerRate);
  j.Field("rtp_base", f.rtpBase);
  j.Field("rtp_free", f.rtpFree);
  Pair(j, "rtp_base_ci99", Ci99Base(t));
  j.Field("base_hit_rate", Ratio(static_cast<double>(t.baseHits),
                                 static_cast<double>(t.stakes.n)));
  j.Key("by_scatter");
  ScatterJson(j, t.byScatter, static_cast<double>(t.stakes.n), 1);
  CapJson(j, t.capped, static_cast<double>(t.stakes.n), 1);
  j.Field("max_win", t.stakes.maxWin);
  j.Field("max_win_count", t.stakes.maxWinCount);
  j.Key("buckets");
  j.Open('[');
  for (size_t i = 0; i < t.buckets.size(); ++i) {
    j.Open('{');
    j.Field("from", kBucketFrom[i]);
    // An infinite upper bound comes out as null, since JSON has no infinity.
    j.Field("to", kBucketTo[i]);
    j.Field("count", t.buckets[i]);
    j.Close('}');
  }
  j.Close(']');
  j.Key("per_symbol");
  j.Open('{');
  for (size_t s = 0; s < t.perSymbol.size(); ++s) {
    // The key is the symbol's index and the value its wins per stake, free spins of won series
    // included. Symbols that paid nothing are omitted, so a reader must take a missing key as 0.
    if (t.perSymbol[s] == 0) continue;
    j.Field(std::to_string(s),
            Ratio(t.perSymbol[s], static_cast<double>(t.stakes.n)));
  }
  j.Close('}');
  j.Key("free");
  j.Open('{');
  for (size_t m = 0; m < t.free.size(); ++m) {
    const SeriesTally& s = t.free[m];
    const double series = static_cast<double>(s.series);
    j.Key(kModeNames[m]);
    j.Open('{');
    j.Field("series", s.series);
    j.Field("length_mean", Ratio(static_cast<double>(s.spins), series));
    j.Field("length_max", s.maxLength);
    j.Field("win_mean", Ratio(s.win, series));
    // Copies the series sums into a WinTally so that Ci99 can be reused. At scale 1 the interval
    // is in bets per series, not a return.
    WinTally w;
    w.n = s.series;
    w.win = s.win;
    w.winSquares = s.winSquares;
    Pair(j, "win_ci99", Ci99(w, 1));
    j.Close('}');
  }
  j.Close('}');
  // The whole key is absent when no purchases were asked for, so readers must not expect it.
  if (info.buys > 0) {
    j.Key("buy");
    j.Open('{');
    for (size_t m = 0; m < t.buy.size(); ++m) {
      const BuyTally& b = t.buy[m];
      j.Key(kModeNames[m]);
      j.Open('{');
      j.Field("buys", b.wins.n);
      // Only the return and its interval are divided by the price; `stdev` and `max_win` below
      // stay in multiples of the bet.
      j.Field("rtp", b.wins.Mean() / 100);
      Pair(j, "rtp_ci99", Ci99(b.wins, 100));
      j.Field("stdev", b.wins.Stdev());
      j.Field("max_win", b.wins.maxWin);
      j.Field("no_trigger_share", Ratio(static_cast<double>(b.hiddenTriggers),
                                        static_cast<double>(b.wins.n)));
      j.Key("by_scatter");
      ScatterJson(j, b.byScatter, static_cast<double>(b.wins.n), 100);
      CapJson(j, b.capped, static_cast<double>(b.wins.n), 100);
      j.Close('}');
    }
    j.Close('}');
  }
  j.Key("convergence");
  j.Open('[');
  // At most about 200 points, always the last one.
  const size_t step = r.convergence.size() / 200 + 1;
  for (size_t i = 0; i < r.convergence.size(); ++i) {
    if (i % step != 0 && i + 1 != r.convergence.size()) continue;
    const Checkpoint& c = r.convergence[i];
    WinTally w;
    w.n = c.spins;
    w.win = c.win;
    w.winSquares = c.winSquares;
    const Interval ci = Ci99(w, 1);
    // Each point is an array without keys, so its order is part of the format: spins, mean, low,
    // high.
    j.Open('[');
    j.Value(Num(c.spins));
    j.Value(Num(w.Mean()));
    j.Value(Num(ci.low));
    j.Value(Num(ci.high));
    j.Close(']');
  }
  j.Close(']');
  j.Close('}');
  return j.Take() + "\n";
}

std::string TextReport(const RunInfo& info, const RunResult& r) {
  const Tally& t = r.total;
  const Figures f = Derive(r);
  std::string out;
  // Formats into a fixed buffer, so a line longer than 255 characters would be cut short.
  // Arguments reach snprintf unconverted, hence the casts to long long that match %lld at the
  // calls.
  auto line = [&out](const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
    out += '\n';
  };
  line("seed               %llu", static_cast<unsigned long long>(info.seed));
  line("spins              %lld base spins on %d threads in %.2f s (%.0f/s)",
       static_cast<long long>(t.stakes.n), info.threads, r.seconds,
       f.spinsPerSecond);
  line("rtp                %.4f%%  (99%% interval %.4f%% .. %.4f%%)",
       f.rtp * 100, f.ci.low * 100, f.ci.high * 100);
  const Interval baseCi = Ci99Base(t);
  line("  base             %.4f%%  (99%% interval %.4f%% .. %.4f%%)",
       f.rtpBase * 100, baseCi.low * 100, baseCi.high * 100);
  line("  free series      %.4f%%", f.rtpFree * 100);
  line("stdev              %.4f x bet per spin", f.stdev);
  line("volatility index   90%% %.3f  95%% %.3f  99%% %.3f", f.vi90, f.vi95,
       f.vi99);
  line("hit rate           %.4f%% (1 in %.2f)", f.hitRate * 100,
       f.hitRate > 0 ? 1 / f.hitRate : 0.0);
  line("free trigger rate  %.6f (1 in %.1f)", f.triggerRate,
       f.triggerRate > 0 ? 1 / f.triggerRate : 0.0);
  line("max win            %.2f x bet (%lld times)", t.stakes.maxWin,
       static_cast<long long>(t.stakes.maxWinCount));
  const double baseHit =
      Ratio(static_cast<double>(t.baseHits), static_cast<double>(t.stakes.n));
  line("base spin hit rate %.4f%% (1 in %.2f; the spin's own win)",
       baseHit * 100, baseHit > 0 ? 1 / baseHit : 0.0);
  // The condition also keeps the odds below from dividing by zero rounds.
  if (t.capped.rounds > 0) {
    line("capped rounds      %lld (1 in %.0f), cut %.4f%% of the bet",
         static_cast<long long>(t.capped.rounds),
         static_cast<double>(t.stakes.n) / static_cast<double>(t.capped.rounds),
         Ratio(t.capped.cut, static_cast<double>(t.stakes.n)) * 100);
  }
  line("win distribution");
  const double n = static_cast<double>(t.stakes.n);
  for (size_t i = 0; i < t.buckets.size(); ++i) {
    char range[32];
    // The first two ranges are labelled by hand: zero wins have a row of their own, so the next
    // one must exclude 0 instead of starting with a closed bracket.
    if (i == 0) {
      std::snprintf(range, sizeof range, "0");
    } else if (i == 1) {
      std::snprintf(range, sizeof range, "(0, 1)");
    } else if (std::isinf(kBucketTo[i])) {
      std::snprintf(range, sizeof range, "[%g, inf)", kBucketFrom[i]);
    } else {
      // Ranges are half-open, so a win equal to a bound is shown in the row that starts with it.
      std::snprintf(range, sizeof range, "[%g, %g)", kBucketFrom[i],
                    kBucketTo[i]);
    }
    line("  %-14s %12lld  %9.5f%%", range, static_cast<long long>(t.buckets[i]),
         Ratio(static_cast<double>(t.buckets[i]), n) * 100);
  }
  line("rtp per symbol");
  for (size_t s = 0; s < t.perSymbol.size(); ++s) {
    if (t.perSymbol[s] == 0) continue;
    line("  %2zu               %.4f%%", s, Ratio(t.perSymbol[s], n) * 100);
  }
  line("free series");
  for (size_t m = 0; m < t.free.size(); ++m) {
    const SeriesTally& s = t.free[m];
    const double series = static_cast<double>(s.series);
    // The mean win is in multiples of the bet per series, and a mode with no series prints zeros
    // through Ratio.
    line("  %-8s %10lld series, length mean %.2f max %lld, win mean %.3f",
         kModeNames[m], static_cast<long long>(s.series),
         Ratio(static_cast<double>(s.spins), series),
         static_cast<long long>(s.maxLength), Ratio(s.win, series));
  }
  if (t.triggers > 0) {
    line("series by the trigger's scatter count");
    ScatterLines(out, t.byScatter, static_cast<double>(t.stakes.n), 1, "  ");
  }
  if (info.buys > 0) {
    line("bought bonus (price 100 x bet)");
    for (size_t m = 0; m < t.buy.size(); ++m) {
      const BuyTally& b = t.buy[m];
      const Interval ci = Ci99(b.wins, 100);
      // The division by 100 is the price and the multiplication by 100 the percentage: a mean win
      // of 96 bets prints as 96.0000%. Spread and largest win are printed in bets.
      line(
          "  %-8s %lld buys, rtp %.4f%% (99%% %.4f%% .. %.4f%%), stdev %.3f, "
          "max win %.2f, no visible trigger %.4f%%",
          kModeNames[m], static_cast<long long>(b.wins.n),
          b.wins.Mean() / 100 * 100, ci.low * 100, ci.high * 100,
          b.wins.Stdev(), b.wins.maxWin,
          Ratio(static_cast<double>(b.hiddenTriggers),
                static_cast<double>(b.wins.n)) *
              100);
      // Unlike the rows for won series, these wins include what the trigger spin paid, because
      // PlayBuy adds the purchase's full win.
      ScatterLines(out, b.byScatter, static_cast<double>(b.wins.n), 100,
                   "    ");
      if (b.capped.rounds > 0) {
        line("    capped %lld, cut %.4f%% of the price",
             static_cast<long long>(b.capped.rounds),
             Ratio(b.capped.cut, static_cast<double>(b.wins.n)) / 100 * 100);
      }
    }
  }
  return out;
}

}  // namespace sim
