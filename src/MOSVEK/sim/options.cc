/*
 * Turns the command line into an Options value, or into a message and an exit code. Count texts
 * pass from ParseCount, which splits off a suffix or exponent, to ParseDecimal, which removes the
 * point, and to Scale, which shifts decimal digits so that no floating-point rounding can creep
 * in. ParseOptions registers callbacks that write into one local Options while CLI11 parses; the
 * checks that involve several options run after that, when all values are known.
 */
#include "src/MOSVEK/sim/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "src/MOSVEK/config/expected_rtp.h"

namespace sim {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one inner decimal point: "12", "2.5". Writes the
// digits without the point into `digits` and the number of decimals.
bool ParseDecimal(std::string_view s, std::string& digits, int& decimals) {
  digits.clear();
  decimals = 0;
  bool point = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // Refuses a second point and a point at either end: "1..5", ".5" and "5." all stop here.
      if (point || i == 0 || i + 1 == s.size()) return false;
      point = true;
    } else if (IsDigit(s[i])) {
      digits += s[i];
      if (point) ++decimals;
    } else {
      return false;
    }
  }
  // Empty input skips the loop and is refused here, as with "e7" or a lone "M", where nothing
  // stands before the exponent or suffix.
  return !digits.empty();
}

// digits x 10^(exponent - decimals), when it is a whole number below 2^63.
std::optional<int64_t> Scale(const std::string& digits, int decimals,
                             int exponent) {
  // "2.5k" arrives as "25", 1 decimal and exponent 3: the shift is 2 and two zeros make it "2500".
  int shift = exponent - decimals;
  std::string d = digits;
  // A negative shift divides by ten for each zero dropped from the end. "1.50e1" is "150" with
  // shift -1 and becomes "15"; "1.5e0" ends in a 5 and is refused.
  while (shift < 0) {
    if (d.empty() || d.back() != '0') return std::nullopt;  // a fraction
    d.pop_back();
    ++shift;
  }
  // A nonzero number followed by 20 zeros cannot fit, and the limit also keeps the padding below
  // short.
  if (shift > 19) return std::nullopt;
  d.append(static_cast<size_t>(shift), '0');
  // Leading zeros must not count towards the length limit: "007" becomes "7", and a text of zeros
  // alone is 0.
  size_t first = d.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  d = d.substr(first);
  if (d.size() > 19) return std::nullopt;
  // Nineteen digits can exceed INT64_MAX but not 128 bits, so the sum cannot wrap before it is
  // compared. "9.3e18" gets this far and is refused by the comparison.
  unsigned __int128 v = 0;
  for (char c : d) v = v * 10 + static_cast<unsigned>(c - '0');
  if (v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

std::optional<int64_t> ParseCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string digits;
  int decimals = 0;
  // The suffix is looked for before the exponent, so the two cannot be combined: in "1e6k" the
  // "1e6" left over goes to ParseDecimal, which refuses the letter. Only k may be lower case.
  const char last = text.back();
  int suffix = -1;
  if (last == 'k' || last == 'K') suffix = 3;
  if (last == 'M') suffix = 6;
  if (last == 'G') suffix = 9;
  if (suffix >= 0) {
    if (!ParseDecimal(text.substr(0, text.size() - 1), digits, decimals))
      return std::nullopt;
    return Scale(digits, decimals, suffix);
  }
  const size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    // At most two characters, each a digit, so std::stoi below can neither throw nor see a sign;
    // "1e-1" and "1e" are refused.
    if (exp.empty() || exp.size() > 2) return std::nullopt;
    for (char c : exp) {
      if (!IsDigit(c)) return std::nullopt;
    }
    if (!ParseDecimal(text.substr(0, e), digits, decimals)) return std::nullopt;
    return Scale(digits, decimals, std::stoi(std::string(exp)));
  }
  // A plain number may not have a point even when its value is whole: "5.0" is refused, though
  // "5.0e0" passes through Scale as 5.
  if (!ParseDecimal(text, digits, decimals) || decimals > 0)
    return std::nullopt;
  return Scale(digits, 0, 0);
}

Parsed ParseOptions(int argc, const char* const* argv,
                    const std::string& defaultMaths, int defaultThreads) {
  // The callbacks below keep references into this object, so it has to outlive app.parse.
  Options o;
  o.maths = defaultMaths;
  o.threads = defaultThreads;
  CLI::App app{
      "mosvek-sim: plays the game's spins, free series and purchases "
      "on the engine core with the server's pricing and balance changes, and "
      "reports the return to player."};
  app.name("mosvek-sim");
  // Builds the callback for one count option. The target is written only after both checks pass; a
  // ValidationError is a CLI::ParseError, so it ends up in the catch below.
  auto count = [](const char* name, int64_t min, int64_t& target) {
    return [name, min, &target](const std::string& v) {
      std::optional<int64_t> n = ParseCount(v);
      if (!n) {
        throw CLI::ValidationError(
            name, "'" + v +
                      "' is not a count: write digits (10000000), a suffix "
                      "k, M or G (10M) or an exponent (1e7)");
      }
      if (*n < min) {
        throw CLI::ValidationError(
            name, "'" + v + "' is below " + std::to_string(min));
      }
      target = *n;
    };
  };
  app.add_option_function<std::string>(
      "--spins", count("--spins", 0, o.spins),
      "base spins (default 1M; 0 with --buys plays purchases only)");
  app.add_option_function<std::string>("--buys", count("--buys", 0, o.buys),
                                       "purchases per free mode (default 0)");
  // The check runs on a value given on the command line; defaultThreads does not pass through it,
  // and the same holds for defaultMaths and the directory check.
  app.add_option("--threads", o.threads, "worker threads (default: all cores)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--seed", o.seed,
                 "seed of the run (default: drawn from the system)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--maths", o.maths,
                 "directory of the game files (default: the shipped "
                 "config/mosvek)")
      ->check(CLI::ExistingDirectory);
  const std::map<std::string, Choose> modes = {
      {"sticky", Choose::kSticky},
      {"raining", Choose::kRaining},
      {"alternate", Choose::kAlternate}};
  app.add_option_function<std::string>(
      "--choose",
      [&modes, &o](const std::string& v) {
        std::string lower = v;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        const auto it = modes.find(lower);
        if (it == modes.end()) {
          throw CLI::ValidationError(
              "--choose", "'" + v +
                              "' is not a mode: write sticky, raining or "
                              "alternate");
        }
        o.choose = it->second;
      },
      "mode of every won series: sticky, raining (default) or alternate");
  app.add_option("--json", o.json, "also write the report as JSON to FILE");
  app.add_option("--plot", o.plot,
                 "draw the plots into FILE.png (needs python3-matplotlib)");
  app.add_flag("--quiet", o.quiet, "no progress bar");
  app.add_flag("--startup", o.startup,
               "also play the server's start-up simulation loop on the same "
               "model and base spins, and print its lines");
  app.add_flag("--exact", o.exact,
               "print the base game's exact return, hit rate and trigger "
               "rates (computed from the strips; nothing is played)");
  app.add_option("--par", o.par,
                 "write the par sheet: Markdown to FILE, JSON to FILE with "
                 "the extension .json");
  app.add_option_function<std::string>(
      "--par-spins",
      [&count, &o](const std::string& v) {
        // The count callback needs a plain int64_t to write to, while parSpins must stay absent
        // unless a valid value was given.
        int64_t n = 0;
        count("--par-spins", 0, n)(v);
        o.parSpins = n;
      },
      "base spins the par sheet plays apart for each free mode --choose "
      "does not always take, every won series in that mode (default: as "
      "many as --spins)");
  app.add_flag("--record", o.record,
               "write the measured return and its interval beside the maths "
               "(" +
                   std::string(config::kExpectedRtpFile) +
                   "), for the server's drift alert");
  Parsed p;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // --help prints the usage and succeeds; every refusal exits with 2.
    p.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
    p.message = out.str() + err.str();
    return p;
  }
  // Zero spins are accepted with purchases or with --exact, which needs no play.
  if (o.spins == 0 && o.buys == 0 && !o.exact) {
    p.exitCode = 2;
    p.message =
        "--spins 0 plays nothing: give --buys N for purchases only, or more "
        "spins\n";
    return p;
  }
  if (!o.par.empty() && ParJsonPath(o.par) == o.par) {
    p.exitCode = 2;
    p.message = "--par: '" + o.par +
                "' would be overwritten by its own JSON: give the Markdown a "
                "name ending in .md\n";
    return p;
  }
  if (o.parSpins && o.par.empty()) {
    p.exitCode = 2;
    p.message = "--par-spins is for the par sheet: give --par FILE too\n";
    return p;
  }
  if (o.record && o.spins == 0) {
    p.exitCode = 2;
    p.message = "--record needs base spins: it records their return\n";
    return p;
  }
  // Options are set only here, after every check, so their presence alone tells the caller that
  // the command line was accepted.
  p.options = o;
  return p;
}

std::string ParJsonPath(const std::string& par) {
  // Only the last extension is replaced, and a name without one gains it: "a.b.md" gives
  // "a.b.json" and "par" gives "par.json".
  return std::filesystem::path(par).replace_extension(".json").string();
}

}  // namespace sim
