/*
 * Renders the maths files, the exact base game figures and the simulation tallies as one par
 * sheet, in Markdown and in JSON. ParMarkdown and ParJson each append to a single string in
 * document order, and share the helpers for ratios, intervals and formatting so that both show the
 * same figures. The run's own stakes come from `result.total`; figures for a single free mode come
 * from `result.byMode`, where modes without stakes are left out. Both functions only return text.
 */
#include "src/MOSVEK/sim/par.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace sim {
namespace {

// The position is the mode's index in `byMode`, `free` and `buy`, and the text is compared with
// `choose`, so neither order nor spelling can change alone.
constexpr const char* kModes[] = {"sticky", "raining"};
// In the same order as the choices in Set; the loops over 0 to 2 use both together.
constexpr const char* kSets[] = {"normal", "freeSticky", "freeRain"};

// `fmt` must take exactly one double. The buffer cuts a result longer than 63 characters.
std::string F(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Takes a fraction, not a percentage: 0.96 becomes "96.0000 %".
std::string Pct(double v) { return F("%.4f %%", v * 100); }

// A share of 0.005 gives "1 in 200.0"; zero gives "never" in place of a division by zero.
std::string OneIn(double share) {
  return share > 0 ? F("1 in %.1f", 1 / share) : "never";
}

// The shortest digits that read back as the same double, whatever the locale. JSON has no infinity
// or NaN, so those become null.
std::string Num(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// An empty tally gives 0 rather than NaN, which lets callers pass counts that may be zero.
double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

struct Interval {
  double low, high;
};

// Normal 99 % interval of a mean, from the sum and the sum of squares of n samples, with both ends
// divided by `scale`. With sum 100, squares 400 and n 100 the mean is 1, the variance 4 - 1 = 3,
// and the half width kZ99 x 1.732 / 10. No samples give {0, 0}.
Interval Ci(double sum, double squares, double n, double scale) {
  if (n <= 0) return {0, 0};
  const double mean = sum / n;
  // When the samples are almost equal, rounding can push the variance just below zero, and the
  // square root would then be NaN.
  const double sd = std::sqrt(std::max(0.0, squares / n - mean * mean));
  const double half = kZ99 * sd / std::sqrt(n);
  return {(mean - half) / scale, (mean + half) / scale};
}

std::string Range(Interval i) { return Pct(i.low) + " – " + Pct(i.high); }

// Returns a reference into `c`, which must outlive it. Any index above 1 selects FreeRain.
const config::ReelInfo& Set(const config::ReelConfig& c, size_t i) {
  return i == 0 ? c.Normal : i == 1 ? c.FreeSticky : c.FreeRain;
}

// Codes shown on any strip of the set, in order.
std::set<int64_t> Codes(const config::ReelInfo& r) {
  std::set<int64_t> codes;
  // The set sorts the codes and merges repeats, which gives the strips of one table common
  // columns.
  for (const auto& strip : r.Reel) codes.insert(strip.begin(), strip.end());
  return codes;
}

// Appends one row per strip with the number of stops for each code, then a line on the weights.
// The columns come from the codes of the whole set, so strips can be compared downwards.
void StripTable(std::string& md, const config::ReelInfo& r) {
  const std::set<int64_t> codes = Codes(r);
  md += "| column | stops |";
  for (int64_t c : codes) md += " " + std::to_string(c) + " |";
  md += "\n|---|---|";
  for (size_t i = 0; i < codes.size(); ++i) md += "---|";
  md += "\n";
  for (size_t x = 0; x < r.Reel.size(); ++x) {
    std::map<int64_t, int64_t> count;
    for (int64_t c : r.Reel[x]) ++count[c];
    md += "| " + std::to_string(x + 1) + " | " +
          std::to_string(r.Reel[x].size()) + " |";
    // Indexing the map yields 0 for a code this strip lacks, which keeps the row as long as the
    // header.
    for (int64_t c : codes) md += " " + std::to_string(count[c]) + " |";
    md += "\n";
  }
  // One weight other than 1 on any strip is enough to change the closing remark.
  bool weighted = false;
  for (const auto& w : r.ReelWeight) {
    for (int64_t v : w) weighted = weighted || v != 1;
  }
  std::string rows, wild;
  for (size_t k = 0; k < r.RowWeight.size(); ++k) {
    // The first row weight belongs to 2 rows, the next to 3, and so on.
    rows += (k ? ", " : "") + std::to_string(k + 2) + " rows " +
            std::to_string(r.RowWeight[k]);
  }
  // Codes and weights are paired by position, up to the end of the shorter list.
  for (size_t k = 0; k < r.Wild.size() && k < r.WildWeight.size(); ++k) {
    wild += (k ? ", " : "") + std::to_string(r.Wild[k]) + ": " +
            std::to_string(r.WildWeight[k]);
  }
  md += "\nHit share " + Num(r.Hit) + "; row weights " + rows +
        "; wild marker codes by weight " + wild +
        (weighted ? "; stops carry unequal weights (see the file)"
                  : "; every stop weighs 1") +
        ".\n\n";
}

std::string X(double v) { return F("%.3f", v); }

// An interval of multiples of the bet.
std::string XRange(Interval i) { return X(i.low) + " – " + X(i.high); }

// Rows of the series by their trigger's scatter count: how many, how often
// among the `trials` (base spins or purchases), a series' mean win and what
// they return per unit of `price`, with 99 % intervals.
std::string ScatterRows(const ByScatter& by, double trials, double price,
                        const std::string& what) {
  std::string md;
  // The index is itself the scatter count. Counts that never triggered get no row.
  for (size_t c = 0; c < by.size(); ++c) {
    const ScatterTally& s = by[c];
    if (s.triggers == 0) continue;
    const double series = static_cast<double>(s.triggers);
    // Both intervals use the same sums but different sample counts. Trials without such a series
    // add zero to the sum and to the squares, so only n changes. Ten series winning 200 in 1000
    // base spins at price 1 show "1 in 100.0", a mean win of 20.000 and a return of 20.0000 %.
    md += "| " + what + " | " + std::to_string(c) + " | " +
          std::to_string(s.triggers) + " | " + OneIn(Ratio(series, trials)) +
          " | " + X(Ratio(s.win, series)) + " | " +
          XRange(Ci(s.win, s.winSquares, series, 1)) + " | " +
          Pct(Ratio(s.win, trials) / price) + " | " +
          Range(Ci(s.win, s.winSquares, trials, price)) + " |\n";
  }
  return md;
}

// Returns a std::string so that callers can join it to a literal with +, which two character
// pointers do not allow.
std::string ModeName(size_t mode) { return kModes[mode]; }

// The modes with stakes whose every won series was played in them.
std::vector<size_t> PlayedModes(const RunResult& r) {
  std::vector<size_t> modes;
  for (size_t i = 0; i < r.byMode.size(); ++i) {
    // A listed mode has at least one stake, so callers may divide by its stake count without a
    // check.
    if (r.byMode[i].stakes.n > 0) modes.push_back(i);
  }
  return modes;
}

// Where a mode's stakes come from: the run's own or played apart.
std::string Source(const ParInput& in, size_t mode) {
  // With "alternate" neither name matches, so both modes count as played apart.
  return in.choose == kModes[mode] ? "the run's stakes" : "stakes played apart";
}

// The JSON of one scatter count table (see ScatterRows).
std::string ScatterJson(const ByScatter& by, double trials, double price) {
  std::string j = "[";
  // A flag rather than the index decides on the comma, because skipped counts would otherwise
  // leave one at the front. With no series at all the result is "[]".
  bool first = true;
  for (size_t c = 0; c < by.size(); ++c) {
    const ScatterTally& s = by[c];
    if (s.triggers == 0) continue;
    const double series = static_cast<double>(s.triggers);
    // The first interval is per series, in multiples of the bet; the second is per trial and
    // divided by the price, as in ScatterRows.
    const Interval win = Ci(s.win, s.winSquares, series, 1);
    const Interval rtp = Ci(s.win, s.winSquares, trials, price);
    j += std::string(first ? "" : ",") + "{\"scatters\":" + std::to_string(c) +
         ",\"series\":" + std::to_string(s.triggers) +
         ",\"share\":" + Num(Ratio(series, trials)) +
         ",\"win_mean\":" + Num(Ratio(s.win, series)) + ",\"win_ci99\":[" +
         Num(win.low) + "," + Num(win.high) +
         "],\"rtp\":" + Num(Ratio(s.win, trials) / price) + ",\"rtp_ci99\":[" +
         Num(rtp.low) + "," + Num(rtp.high) + "]}";
    first = false;
  }
  return j + "]";
}

std::string PairJson(Interval i) {
  return "[" + Num(i.low) + "," + Num(i.high) + "]";
}

}  // namespace

std::string ParMarkdown(const ParInput& in) {
  const config::Maths& m = in.maths;
  const Tally& t = in.result.total;
  const ExactBase& e = in.exact;
  // Can be zero in a run of purchases only, so what is divided by it below stands behind a check
  // or goes through Ratio.
  const double n = static_cast<double>(t.stakes.n);
  std::string md;
  md += "# Par sheet\n\n";
  md += "| | |\n|---|---|\n";
  md += "| Maths files | `" + in.dir + "` |\n";
  md += "| Digest (SHA-256 of the four files in loading order) | `" +
        in.digest + "` |\n";
  // MaxWin is optional and is read only when set; an absent cap prints "none".
  md += "| Win cap | " +
        (m.game.MaxWin ? F("%g x bet per round", *m.game.MaxWin)
                       : std::string("none")) +
        " |\n";
  md += "| Return factor of live sessions | " + Num(e.uRtp) + " |\n";
  // The recorded mode goes before this run's mode, as the recorded return belongs to the mode it
  // was measured in.
  md +=
      "| Live path | a base spin and the series it wins, every series "
      "played in " +
      (in.recorded ? in.recorded->choose : in.choose) +
      " mode (the choice the recorded return and the drift alert assume; "
      "players who choose otherwise get the other mode's figures below) "
      "|\n";
  md += "| Simulation | seed " + std::to_string(in.info.seed) + ", " +
        std::to_string(t.stakes.n) + " base spins (series in " + in.choose +
        " mode)";
  for (size_t i : PlayedModes(in.result)) {
    // The run's own mode is already named with its spins above. An alternate run matches neither
    // name, so both modes are listed.
    if (in.choose == kModes[i]) continue;
    md += ", " + std::to_string(in.result.byMode[i].stakes.n) +
          " base spins played apart (series in " + ModeName(i) + " mode)";
  }
  md += ", " + std::to_string(in.info.buys) + " purchases per mode |\n\n";

  md +=
      "## Return by source\n\n| Source | Return | 99 % interval | How "
      "known |\n|---|---|---|---|\n";
  // This row is printed in bold as the headline return; without a record, the run's own total
  // below takes that place.
  if (in.recorded) {
    const config::ExpectedRtp& r = *in.recorded;
    md += "| **Live path, recorded** (`" +
          std::string(config::kExpectedRtpFile) + "`: series in " + r.choose +
          " mode, " + std::to_string(r.spins) + " base spins, seed " +
          std::to_string(r.seed) + ") | **" + Pct(r.rtp) + "** | " +
          Range({r.low, r.high}) + " | simulated |\n";
  }
  md += "| Base game ways pays | " + Pct(static_cast<double>(e.rtp)) +
        " | – | exact |\n";
  if (n > 0) {
    md += "| Base game ways pays (simulated, for comparison) | " +
          Pct(t.baseWin / n) + " | " +
          Range(Ci(t.baseWin, t.baseWinSquares, n, 1)) + " | simulated |\n";
  }
  for (size_t i : PlayedModes(in.result)) {
    const Tally& s = in.result.byMode[i];
    const double k = static_cast<double>(s.stakes.n);
    // Divides by all base spins, not by the series won, so that the figure can be added to the
    // base game's return.
    md += "| Free series won, " + ModeName(i) + " (per base spin) | " +
          Pct(s.freeWin / k) + " | " +
          Range(Ci(s.freeWin, s.freeWinSquares, k, 1)) + " | simulated, " +
          std::to_string(s.stakes.n) + " base spins |\n";
  }
  if (n > 0) {
    const std::string total =
        "Total per base spin, series in " + in.choose + " mode (this run)";
    // Only one total stands out: the bold marks go here when no recorded return was printed above.
    const std::string shown = in.recorded ? total : "**" + total + "**";
    md += "| " + shown + " | " +
          (in.recorded ? Pct(t.stakes.Mean())
                       : "**" + Pct(t.stakes.Mean()) + "**") +
          " | " + Range(Ci(t.stakes.win, t.stakes.winSquares, n, 1)) +
          " | simulated |\n";
  }
  for (size_t i : PlayedModes(in.result)) {
    // The run's own mode already has its total in the row above.
    if (in.choose == kModes[i]) continue;
    const WinTally& w = in.result.byMode[i].stakes;
    md += "| Total per base spin, series in " + ModeName(i) + " mode | " +
          Pct(w.Mean()) + " | " +
          Range(Ci(w.win, w.winSquares, static_cast<double>(w.n), 1)) +
          " | simulated, played apart |\n";
  }
  for (size_t i = 0; i < t.buy.size(); ++i) {
    const WinTally& w = t.buy[i].wins;
    if (w.n == 0) continue;
    // Wins are counted in bets and a purchase costs 100 of them, so a mean win of 96 is a return
    // of 96 %. The interval gets the same scale.
    md += std::string("| Bought bonus, ") + kModes[i] +
          " (price 100 x bet) | " + Pct(w.Mean() / 100) + " | " +
          Range(Ci(w.win, w.winSquares, static_cast<double>(w.n), 100)) +
          " | simulated |\n";
  }
  // Without a cap there is nothing to remove, so both groups of rows are left out.
  if (m.game.MaxWin) {
    for (size_t i : PlayedModes(in.result)) {
      const Tally& s = in.result.byMode[i];
      md += "| Removed by the cap, base rounds, series in " + ModeName(i) +
            " mode | " +
            Pct(Ratio(s.capped.cut, static_cast<double>(s.stakes.n))) +
            " | – | simulated (at least: the series' unplayed spins are not "
            "counted) |\n";
    }
    for (size_t i = 0; i < t.buy.size(); ++i) {
      const BuyTally& b = t.buy[i];
      if (b.wins.n == 0) continue;
      // Ratio gives the bets cut per purchase; the division by 100 turns them into a share of the
      // price.
      md += std::string("| Removed by the cap, bought ") + kModes[i] + " | " +
            Pct(Ratio(b.capped.cut, static_cast<double>(b.wins.n)) / 100) +
            " | – | simulated (at least) |\n";
    }
  }

  md += "\n## Base game, exact\n\n```\n" + ExactText(e, m.game.MinScatter) +
        "```\n\n";

  md +=
      "## Frequencies\n\n| Event | Share | Frequency | How known |\n"
      "|---|---|---|---|\n";
  md += "| Base spin wins (its own ways pays) | " +
        Pct(static_cast<double>(e.hitRate)) + " | " +
        OneIn(static_cast<double>(e.hitRate)) + " | exact |\n";
  md += "| Base spin triggers a series | " +
        Pct(static_cast<double>(e.triggerRate)) + " | " +
        OneIn(static_cast<double>(e.triggerRate)) + " | exact |\n";
  if (n > 0) {
    // Counts a round as a win if the spin or its series pays, so it is a different event from the
    // exact hit rate above.
    const double hit = Ratio(static_cast<double>(t.hits), n);
    const double trig = Ratio(static_cast<double>(t.triggers), n);
    md += "| Round wins (base spin and its series) | " + Pct(hit) + " | " +
          OneIn(hit) + " | simulated |\n";
    md += "| Base spin triggers a series | " + Pct(trig) + " | " + OneIn(trig) +
          " | simulated |\n";
    // An alternate run belongs to no single mode, so the loop below cannot show its cap rate and
    // it is taken from the total here.
    if (m.game.MaxWin && in.choose == "alternate") {
      const double cap = Ratio(static_cast<double>(t.capped.rounds), n);
      md += "| Round reaches the cap, series in alternate modes | " + Pct(cap) +
            " | " + OneIn(cap) + " | simulated |\n";
    }
  }
  for (size_t i : PlayedModes(in.result)) {
    // The cap is the same for all modes, so leaving the loop at once equals skipping each one.
    if (!m.game.MaxWin) break;
    const Tally& s = in.result.byMode[i];
    const double cap = Ratio(static_cast<double>(s.capped.rounds),
                             static_cast<double>(s.stakes.n));
    md += "| Round reaches the cap, series in " + ModeName(i) + " mode | " +
          Pct(cap) + " | " + OneIn(cap) + " | simulated |\n";
  }
  for (size_t i = 0; i < t.buy.size(); ++i) {
    const BuyTally& b = t.buy[i];
    if (b.wins.n == 0 || !m.game.MaxWin) continue;
    const double cap = Ratio(static_cast<double>(b.capped.rounds),
                             static_cast<double>(b.wins.n));
    md += std::string("| Bought ") + kModes[i] + " series reaches the cap | " +
          Pct(cap) + " | " + OneIn(cap) + " | simulated |\n";
  }

  md +=
      "\n## Free series won by base spins, by mode (simulated)\n\n"
      "Each mode's figures come from stakes whose every won series was "
      "played in that mode.\n\n"
      "| Mode | Base spins | Series | Frequency | Mean length | Longest | "
      "Mean win (x bet) | 99 % interval | Return per base spin | 99 % "
      "interval | From |\n|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (size_t i : PlayedModes(in.result)) {
    const Tally& s = in.result.byMode[i];
    // Entry i of the mode's own stakes holds tallies per series, while `s.freeWin` and its squares
    // are used per base spin. Each interval below therefore needs its own sum of squares and its
    // own n.
    const SeriesTally& f = s.free[i];
    const double k = static_cast<double>(s.stakes.n);
    const double series = static_cast<double>(f.series);
    md += "| " + ModeName(i) + " | " + std::to_string(s.stakes.n) + " | " +
          std::to_string(f.series) + " | " + OneIn(Ratio(series, k)) + " | " +
          F("%.2f", Ratio(static_cast<double>(f.spins), series)) + " | " +
          std::to_string(f.maxLength) + " | " + X(Ratio(f.win, series)) +
          " | " + XRange(Ci(f.win, f.winSquares, series, 1)) + " | " +
          Pct(s.freeWin / k) + " | " +
          Range(Ci(s.freeWin, s.freeWinSquares, k, 1)) + " | " + Source(in, i) +
          " |\n";
  }
  md +=
      "\n## Series by the trigger's scatter count (simulated)\n\n"
      "Won series per base spin of their mode's stakes; bought series per "
      "purchase, their return per price (100 x bet).\n\n"
      "| Played | Scatters | Series | Frequency | Mean win (x bet) | 99 % "
      "interval | Return (per bet or price) | 99 % interval |\n"
      "|---|---|---|---|---|---|---|---|\n";
  for (size_t i : PlayedModes(in.result)) {
    // A base spin costs one bet, hence the price 1; the bought series below use 100.
    const Tally& s = in.result.byMode[i];
    md += ScatterRows(s.byScatter, static_cast<double>(s.stakes.n), 1,
                      "won, " + ModeName(i));
  }
  // Modes without purchases need no check here, since ScatterRows prints nothing for counts
  // without triggers.
  for (size_t i = 0; i < t.buy.size(); ++i) {
    const BuyTally& b = t.buy[i];
    md += ScatterRows(b.byScatter, static_cast<double>(b.wins.n), 100,
                      "bought " + ModeName(i));
  }

  const double sd = t.stakes.Stdev();
  md += "\n## Volatility and wins (simulated, per base spin)\n\n";
  // The factors are two-sided normal quantiles. A deviation of 10 gives indices of 16.449 for 90 %
  // and 19.600 for 95 %.
  md += "Standard deviation " + F("%.4f", sd) +
        " x bet; volatility index (normal quantile x deviation) 90 % " +
        F("%.3f", 1.6448536269514722 * sd) + ", 95 % " +
        F("%.3f", 1.959963984540054 * sd) + ", 99 % " + F("%.3f", kZ99 * sd) +
        ".\n\n";
  md += "Largest win " + F("%.2f", t.stakes.maxWin) + " x bet (" +
        std::to_string(t.stakes.maxWinCount) + " times)";
  for (size_t i = 0; i < t.buy.size(); ++i) {
    if (t.buy[i].wins.n == 0) continue;
    md += std::string("; bought ") + kModes[i] + " " +
          F("%.2f", t.buy[i].wins.maxWin) + " x bet";
  }
  md += ".\n\n| Win (x bet) | Spins | Share |\n|---|---|---|\n";
  for (size_t i = 0; i < t.buckets.size(); ++i) {
    // The first two buckets are labelled by position: no win at all, and a win below the bet. The
    // others take their bounds from kBucketFrom and kBucketTo, lower end included, and an infinite
    // upper end prints as ∞. A change to the bucket layout must keep the first two in place.
    std::string range =
        i == 0   ? "0"
        : i == 1 ? "(0, 1)"
                 : (std::isinf(kBucketTo[i])
                        ? F("[%g, ∞)", kBucketFrom[i])
                        : F("[%g, ", kBucketFrom[i]) + F("%g)", kBucketTo[i]));
    md += "| " + range + " | " + std::to_string(t.buckets[i]) + " | " +
          Pct(Ratio(static_cast<double>(t.buckets[i]), n)) + " |\n";
  }

  md += "\n## Pay table (pay per way, divided by baseBet " +
        Num(m.odds.BaseBet) + ")\n\n| Symbol |";
  // Symbols may pay for different counts, so the columns are the union over all of them.
  std::set<int64_t> counts;
  for (const auto& [symbol, pays] : m.odds.Odds) {
    for (const auto& [count, pay] : pays) counts.insert(count);
  }
  for (int64_t c : counts) md += " " + std::to_string(c) + " |";
  md += "\n|---|";
  for (size_t i = 0; i < counts.size(); ++i) md += "---|";
  md += "\n";
  for (const auto& [symbol, pays] : m.odds.Odds) {
    md += "| " + std::to_string(symbol) +
          (config::IsScatter(symbol) ? " (scatter)" : "") + " |";
    for (int64_t c : counts) {
      // A missing pay prints a dash, which keeps it apart from a pay of 0. The cells are not yet
      // divided: with a baseBet of 20, a pay of 50 means 2.5 x bet.
      const auto it = pays.find(c);
      md += " " +
            (it == pays.end() ? std::string("–") : std::to_string(it->second)) +
            " |";
    }
    md += "\n";
  }
  std::string mul;
  for (size_t i = 0; i < m.game.WildMul.size(); ++i) {
    mul += (i ? ", " : "") + std::to_string(m.game.WildMul[i]);
  }
  md += "\nWild multipliers by position of a set's `wild` list: " + mul +
        ". Free spins per scatter count, sticky:";
  for (const auto& [c, s] : m.game.ScatterSticky) {
    md += " " + std::to_string(c) + "→" + std::to_string(s);
  }
  md += "; raining:";
  for (const auto& [c, s] : m.game.ScatterRain) {
    md += " " + std::to_string(c) + "→" + std::to_string(s);
  }
  md += "; a series needs " + std::to_string(m.game.MinScatter) +
        " scatters.\n\n## Reel strips\n\n";
  // The reel configurations and kReelConfigFiles are matched by index, so both must be in the same
  // order, and each pointer must be set.
  for (size_t f = 0; f < m.reels.size(); ++f) {
    const config::ReelConfig& c = *m.reels[f];
    for (size_t s = 0; s < 3; ++s) {
      md += std::string("### ") + config::kReelConfigFiles[f] + ", " +
            kSets[s] + "\n\n";
      StripTable(md, Set(c, s));
    }
    std::string buy;
    for (size_t i = 0; i < c.BuyFreeSpinScatterWeight.size(); ++i) {
      // The first weight belongs to 3 scatters, the next to 4, and so on.
      buy += (i ? ", " : "") + std::to_string(i + 3) + ": " +
             std::to_string(c.BuyFreeSpinScatterWeight[i]);
    }
    md += std::string("Bought trigger scatters by weight (") +
          config::kReelConfigFiles[f] + "): " + buy + ".\n\n";
  }
  return md;
}

// Builds the object by hand, so each loop must place its own commas and each section closes the
// one before it. Numbers go through Num, which writes null where a double has no JSON form.
std::string ParJson(const ParInput& in) {
  const config::Maths& m = in.maths;
  const Tally& t = in.result.total;
  std::string j = "{\"digest\":\"" + in.digest + "\",\"maths\":\"";
  for (char c : in.dir) {
    // A quote or backslash gets a backslash in front, and control characters are dropped, since a
    // JSON string may not hold them raw. The cast matters where char is signed: without it the
    // bytes of UTF-8 letters would be negative and be dropped too.
    if (c == '"' || c == '\\') j += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) j += c;
  }
  j += "\",\"cap\":" + (m.game.MaxWin ? Num(*m.game.MaxWin) : "null");
  j += ",\"pays\":{";
  bool first = true;
  for (const auto& [symbol, pays] : m.odds.Odds) {
    // Symbols and counts are written in quotes because JSON object keys must be strings.
    j += (first ? "\"" : ",\"") + std::to_string(symbol) + "\":{";
    first = false;
    // Starts anew for each symbol, as each has its own inner object; `first` spans the outer one.
    bool f2 = true;
    for (const auto& [count, pay] : pays) {
      j += (f2 ? "\"" : ",\"") + std::to_string(count) +
           "\":" + std::to_string(pay);
      f2 = false;
    }
    j += "}";
  }
  j += "},\"reels\":[";
  for (size_t f = 0; f < m.reels.size(); ++f) {
    j += (f ? ",{" : "{");
    j += std::string("\"file\":\"") + config::kReelConfigFiles[f] + "\"";
    for (size_t s = 0; s < 3; ++s) {
      const config::ReelInfo& r = Set(*m.reels[f], s);
      j += std::string(",\"") + kSets[s] + "\":[";
      for (size_t x = 0; x < r.Reel.size(); ++x) {
        std::map<int64_t, int64_t> count;
        // Only codes found on this strip are written, unlike in StripTable, which fills the gaps
        // with 0.
        for (int64_t c : r.Reel[x]) ++count[c];
        j += (x ? ",{" : "{");
        j += "\"stops\":" + std::to_string(r.Reel[x].size()) + ",\"counts\":{";
        bool f3 = true;
        for (const auto& [c, k] : count) {
          j += (f3 ? "\"" : ",\"") + std::to_string(c) +
               "\":" + std::to_string(k);
          f3 = false;
        }
        j += "}}";
      }
      j += "]";
    }
    j += "}";
  }
  // The report is already a JSON text and is inserted unquoted as the value of "simulation"; its
  // closing newlines are removed so that the sheet stays on one line there.
  std::string sim = JsonReport(in.info, in.result);
  while (!sim.empty() && sim.back() == '\n') sim.pop_back();
  j += "],\"exact\":" + ExactJson(in.exact);
  j += ",\"live_path\":{\"choose\":\"" +
       (in.recorded ? in.recorded->choose : in.choose) + "\",\"recorded\":";
  // "recorded" is present in either case, with null when there is no record, so a reader need not
  // test for the key.
  if (in.recorded) {
    const config::ExpectedRtp& r = *in.recorded;
    j += "{\"rtp\":" + Num(r.rtp) +
         ",\"rtp_ci99\":" + PairJson({r.low, r.high}) +
         ",\"spins\":" + std::to_string(r.spins) +
         ",\"seed\":" + std::to_string(r.seed) + ",\"choose\":\"" + r.choose +
         "\"}";
  } else {
    j += "null";
  }
  j += "},\"won_series\":{";
  // The index cannot decide on the comma: if only raining was played, the first entry has index 1.
  bool firstMode = true;
  for (size_t i : PlayedModes(in.result)) {
    const Tally& s = in.result.byMode[i];
    const SeriesTally& f = s.free[i];
    const double k = static_cast<double>(s.stakes.n);
    const double series = static_cast<double>(f.series);
    j += std::string(firstMode ? "\"" : ",\"") + kModes[i] + "\":{";
    firstMode = false;
    // "apart" is false only for the mode the run itself was played in; in an alternate run it is
    // true for both.
    j += "\"spins\":" + std::to_string(s.stakes.n) +
         ",\"apart\":" + (in.choose == kModes[i] ? "false" : "true") +
         ",\"series\":" + std::to_string(f.series) +
         ",\"share\":" + Num(Ratio(series, k)) + ",\"length_mean\":" +
         Num(Ratio(static_cast<double>(f.spins), series)) +
         ",\"length_max\":" + std::to_string(f.maxLength) +
         ",\"win_mean\":" + Num(Ratio(f.win, series)) +
         ",\"win_ci99\":" + PairJson(Ci(f.win, f.winSquares, series, 1)) +
         ",\"rtp\":" + Num(s.freeWin / k) +
         ",\"rtp_ci99\":" + PairJson(Ci(s.freeWin, s.freeWinSquares, k, 1)) +
         ",\"rtp_base\":" + Num(s.baseWin / k) +
         ",\"total_rtp\":" + Num(s.stakes.Mean()) + ",\"total_rtp_ci99\":" +
         PairJson(Ci(s.stakes.win, s.stakes.winSquares, k, 1)) +
         ",\"capped\":" + std::to_string(s.capped.rounds) +
         ",\"by_scatter\":" + ScatterJson(s.byScatter, k, 1) + "}";
  }
  j += "},\"bought\":{";
  for (size_t i = 0; i < t.buy.size(); ++i) {
    const BuyTally& b = t.buy[i];
    const double k = static_cast<double>(b.wins.n);
    // Unlike the won series, a mode without purchases is still written. Ratio and Ci turn its zero
    // count into zeros, and since no entry is skipped the index can place the comma.
    j += std::string(i ? ",\"" : "\"") + kModes[i] +
         "\":{\"buys\":" + std::to_string(b.wins.n) +
         ",\"rtp\":" + Num(Ratio(b.wins.win, k) / 100) + ",\"rtp_ci99\":" +
         PairJson(Ci(b.wins.win, b.wins.winSquares, k, 100)) +
         ",\"by_scatter\":" + ScatterJson(b.byScatter, k, 100) + "}";
  }
  j += "},\"simulation\":" + sim + "}\n";
  return j;
}

}  // namespace sim
