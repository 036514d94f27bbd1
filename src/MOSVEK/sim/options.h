// The simulator's command line, parsed strictly: a value that is not
// exactly understood is refused with a message that says what is wanted.
//
//   sim::Parsed p = sim::ParseOptions(argc, argv);
//   if (!p.options) { std::cerr << p.message; return p.exitCode; }
#ifndef MOSVEK_SRC_MOSVEK_SIM_OPTIONS_H_
#define MOSVEK_SRC_MOSVEK_SIM_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/MOSVEK/sim/player.h"

namespace sim {

// A count written as digits (10000000), digits with a suffix k, M or G
// (10M, 2.5k) or a mantissa and a decimal exponent (1e7, 2.5e6), whose value
// is a whole number that fits in 63 bits. Anything else (signs, spaces,
// fractions of a spin, other suffixes) gives nullopt.
std::optional<int64_t> ParseCount(std::string_view text);

struct Options {
  int64_t spins = 1000000;
  int64_t buys = 0;
  int threads = 1;
  std::string maths;  // the game files' directory
  Choose choose = Choose::kRaining;
  std::optional<uint64_t> seed;  // drawn from the system when absent
  std::string json;              // write the JSON report here
  std::string plot;              // draw the plots into this PNG
  bool quiet = false;            // no progress bar
  // Also play the server's start-up simulation loop on the same model and
  // number of base spins and print its lines, to compare the two.
  bool startup = false;
  // Print the base game's exact figures (no simulation is played).
  bool exact = false;
  // Write the par sheet: Markdown to this file, JSON beside it (.json).
  std::string par;
  // Base spins the par sheet plays apart for each free mode `choose` does
  // not always take, with every won series in that mode (absent: `spins`).
  std::optional<int64_t> parSpins;
  // Write the measured return beside the maths (the file the server reports
  // as the model's expected return).
  bool record = false;
};

// The par sheet's JSON path: `par` with its extension replaced by .json.
std::string ParJsonPath(const std::string& par);

struct Parsed {
  std::optional<Options> options;  // absent: print `message`, exit
  std::string message;             // usage, help or the error
  int exitCode = 0;
};

// `defaultMaths` and `defaultThreads` fill the options not given.
Parsed ParseOptions(int argc, const char* const* argv,
                    const std::string& defaultMaths, int defaultThreads);

}  // namespace sim

#endif  // MOSVEK_SRC_MOSVEK_SIM_OPTIONS_H_
