#include "src/MOSVEK/sim/par.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace sim {
namespace {

constexpr const char* kModes[] = {"sticky", "raining"};
constexpr const char* kSets[] = {"normal", "freeSticky", "freeRain"};

std::string F(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string Pct(double v) { return F("%.4f %%", v * 100); }

std::string OneIn(double share) {
  return share > 0 ? F("1 in %.1f", 1 / share) : "never";
}

std::string Num(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

struct Interval {
  double low, high;
};

Interval Ci(double sum, double squares, double n, double scale) {
  if (n <= 0) return {0, 0};
  const double mean = sum / n;
  const double sd = std::sqrt(std::max(0.0, squares / n - mean * mean));
  const double half = kZ99 * sd / std::sqrt(n);
  return {(mean - half) / scale, (mean + half) / scale};
}

std::string Range(Interval i) { return Pct(i.low) + " – " + Pct(i.high); }

const config::ReelInfo& Set(const config::ReelConfig& c, size_t i) {
  return i == 0 ? c.Normal : i == 1 ? c.FreeSticky : c.FreeRain;
}

// Codes shown on any strip of the set, in order.
std::set<int64_t> Codes(const config::ReelInfo& r) {
  std::set<int64_t> codes;
  for (const auto& strip : r.Reel) codes.insert(strip.begin(), strip.end());
  return codes;
}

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
    for (int64_t c : codes) md += " " + std::to_string(count[c]) + " |";
    md += "\n";
  }
  bool weighted = false;
  for (const auto& w : r.ReelWeight) {
    for (int64_t v : w) weighted = weighted || v != 1;
  }
  std::string rows, wild;
  for (size_t k = 0; k < r.RowWeight.size(); ++k) {
    rows += (k ? ", " : "") + std::to_string(k + 2) + " rows " +
            std::to_string(r.RowWeight[k]);
  }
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

std::string ScatterRows(const ByScatter& by, double trials, double price,
                        const char* what) {
  std::string md;
  for (size_t c = 0; c < by.size(); ++c) {
    if (by[c].triggers == 0) continue;
    const double share = Ratio(static_cast<double>(by[c].triggers), trials);
    md += "| " + std::string(what) + " | " + std::to_string(c) + " | " +
          std::to_string(by[c].triggers) + " | " + OneIn(share) + " | " +
          Pct(Ratio(by[c].win, trials) / price) + " |\n";
  }
  return md;
}

}  // namespace

std::string ParMarkdown(const ParInput& in) {
  const config::Maths& m = in.maths;
  const Tally& t = in.result.total;
  const ExactBase& e = in.exact;
  const double n = static_cast<double>(t.stakes.n);
  std::string md;
  md += "# Par sheet\n\n";
  md += "| | |\n|---|---|\n";
  md += "| Maths files | `" + in.dir + "` |\n";
  md += "| Digest (SHA-256 of the four files in loading order) | `" +
        in.digest + "` |\n";
  md += "| Win cap | " +
        (m.game.MaxWin ? F("%g x bet per round", *m.game.MaxWin)
                       : std::string("none")) +
        " |\n";
  md += "| Return factor of live sessions | " + Num(e.uRtp) + " |\n";
  md += "| Simulation | seed " + std::to_string(in.info.seed) + ", " +
        std::to_string(t.stakes.n) + " base spins (series in " + in.choose +
        " mode), " + std::to_string(in.info.buys) + " purchases per mode |\n\n";

  md +=
      "## Return by source\n\n| Source | Return | 99 % interval | How "
      "known |\n|---|---|---|---|\n";
  md += "| Base game ways pays | " + Pct(static_cast<double>(e.rtp)) +
        " | – | exact |\n";
  if (n > 0) {
    md += "| Base game ways pays (simulated, for comparison) | " +
          Pct(t.baseWin / n) + " | " +
          Range(Ci(t.baseWin, t.baseWinSquares, n, 1)) + " | simulated |\n";
    for (size_t i = 0; i < t.free.size(); ++i) {
      if (t.free[i].series == 0) continue;
      md += std::string("| Free series, ") + kModes[i] + " | " +
            Pct(t.free[i].win / n) + " | – | simulated |\n";
    }
    md += "| **Total per base spin** | **" + Pct(t.stakes.Mean()) + "** | " +
          Range(Ci(t.stakes.win, t.stakes.winSquares, n, 1)) +
          " | simulated |\n";
  }
  for (size_t i = 0; i < t.buy.size(); ++i) {
    const WinTally& w = t.buy[i].wins;
    if (w.n == 0) continue;
    md += std::string("| Bought bonus, ") + kModes[i] +
          " (price 100 x bet) | " + Pct(w.Mean() / 100) + " | " +
          Range(Ci(w.win, w.winSquares, static_cast<double>(w.n), 100)) +
          " | simulated |\n";
  }
  if (m.game.MaxWin) {
    md += "| Removed by the cap, base rounds | " + Pct(Ratio(t.capped.cut, n)) +
          " | – | simulated (at least: the "
          "series' unplayed spins are not counted) |\n";
    for (size_t i = 0; i < t.buy.size(); ++i) {
      const BuyTally& b = t.buy[i];
      if (b.wins.n == 0) continue;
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
    const double hit = Ratio(static_cast<double>(t.hits), n);
    const double trig = Ratio(static_cast<double>(t.triggers), n);
    md += "| Round wins (base spin and its series) | " + Pct(hit) + " | " +
          OneIn(hit) + " | simulated |\n";
    md += "| Base spin triggers a series | " + Pct(trig) + " | " + OneIn(trig) +
          " | simulated |\n";
    if (m.game.MaxWin) {
      const double cap = Ratio(static_cast<double>(t.capped.rounds), n);
      md += "| Round reaches the cap | " + Pct(cap) + " | " + OneIn(cap) +
            " | simulated |\n";
    }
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
      "\n## Series by the trigger's scatter count (simulated)\n\n"
      "| Played | Scatters | Series | Frequency | Return (per bet or "
      "price) |\n|---|---|---|---|---|\n";
  md += ScatterRows(t.byScatter, n, 1, "base spins");
  for (size_t i = 0; i < t.buy.size(); ++i) {
    const BuyTally& b = t.buy[i];
    md += ScatterRows(b.byScatter, static_cast<double>(b.wins.n), 100,
                      i == 0 ? "bought sticky" : "bought raining");
  }
  md +=
      "\n## Free series (simulated)\n\n| Mode | Series | Mean length | "
      "Longest | Mean win (x bet) |\n|---|---|---|---|---|\n";
  for (size_t i = 0; i < t.free.size(); ++i) {
    const SeriesTally& s = t.free[i];
    if (s.series == 0) continue;
    const double series = static_cast<double>(s.series);
    md += std::string("| ") + kModes[i] + " | " + std::to_string(s.series) +
          " | " + F("%.2f", Ratio(static_cast<double>(s.spins), series)) +
          " | " + std::to_string(s.maxLength) + " | " +
          F("%.3f", Ratio(s.win, series)) + " |\n";
  }

  const double sd = t.stakes.Stdev();
  md += "\n## Volatility and wins (simulated, per base spin)\n\n";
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
  for (size_t f = 0; f < m.reels.size(); ++f) {
    const config::ReelConfig& c = *m.reels[f];
    for (size_t s = 0; s < 3; ++s) {
      md += std::string("### ") + config::kReelConfigFiles[f] + ", " +
            kSets[s] + "\n\n";
      StripTable(md, Set(c, s));
    }
    std::string buy;
    for (size_t i = 0; i < c.BuyFreeSpinScatterWeight.size(); ++i) {
      buy += (i ? ", " : "") + std::to_string(i + 3) + ": " +
             std::to_string(c.BuyFreeSpinScatterWeight[i]);
    }
    md += std::string("Bought trigger scatters by weight (") +
          config::kReelConfigFiles[f] + "): " + buy + ".\n\n";
  }
  return md;
}

std::string ParJson(const ParInput& in) {
  const config::Maths& m = in.maths;
  std::string j = "{\"digest\":\"" + in.digest + "\",\"maths\":\"";
  for (char c : in.dir) {
    if (c == '"' || c == '\\') j += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) j += c;
  }
  j += "\",\"cap\":" + (m.game.MaxWin ? Num(*m.game.MaxWin) : "null");
  j += ",\"pays\":{";
  bool first = true;
  for (const auto& [symbol, pays] : m.odds.Odds) {
    j += (first ? "\"" : ",\"") + std::to_string(symbol) + "\":{";
    first = false;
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
  std::string sim = JsonReport(in.info, in.result);
  while (!sim.empty() && sim.back() == '\n') sim.pop_back();
  j += "],\"exact\":" + ExactJson(in.exact) + ",\"simulation\":" + sim + "}\n";
  return j;
}

}  // namespace sim
