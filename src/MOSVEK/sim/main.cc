// mosvek-sim: the mathematicians' simulator. Plays base spins, their free
// series and bought bonuses through the server's own spin, mode-choice and
// purchase code on in-memory sessions, and reports the return to player
// with its interval, volatility, distribution and maximum win.
//
//   scripts/sim --spins 10M --seed 42 --json report.json --plot report.png
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/game/rtp/rtp.h"
#include "lib/slots/random/entropy.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/digest.h"
#include "src/MOSVEK/config/expected_rtp.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/sim/exact.h"
#include "src/MOSVEK/sim/options.h"
#include "src/MOSVEK/sim/par.h"
#include "src/MOSVEK/sim/plot_script.h"
#include "src/MOSVEK/sim/report.h"
#include "src/MOSVEK/sim/run.h"
#include "src/MOSVEK/test/simulation.h"

namespace {

namespace fs = std::filesystem;

// The shipped game files: config/mosvek two levels above the binary, which
// scripts/run and scripts/sim keep in build/bin; from another build folder,
// config/mosvek under the working directory (the repository's root).
std::string DefaultMaths() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path shipped =
        (exe.parent_path() / ".." / ".." / "config" / "mosvek")
            .lexically_normal();
    if (fs::is_directory(shipped, ec)) return shipped.string();
  }
  return "config/mosvek";
}

// A progress bar on standard error, redrawn a few times a second. Base
// spins and purchases are timed apart: a purchase plays a whole series, so
// it costs many base spins. Until purchases have been timed (they run after
// the base spins), one counts as `buyCost` base spins.
class ProgressBar {
 public:
  ProgressBar(int64_t spins, int64_t buys, double buyCost)
      : spins_(spins), buys_(buys), buyCost_(buyCost) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~ProgressBar() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
    Draw();
    std::fputc('\n', stderr);
  }
  void Set(int64_t spins, int64_t buys) {
    spinsDone_.store(spins, std::memory_order_relaxed);
    buysDone_.store(buys, std::memory_order_relaxed);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(250),
                         [this] { return stop_; })) {
      Draw();
    }
  }
  void Draw() {
    const int64_t spins = spinsDone_.load(std::memory_order_relaxed);
    const int64_t buys = buysDone_.load(std::memory_order_relaxed);
    const Clock::time_point now = Clock::now();
    if (spins < spins_) spinsEnd_ = now;
    const double spinSecs =
        std::chrono::duration<double>(spinsEnd_ - start_).count();
    const double buySecs =
        std::chrono::duration<double>(now - spinsEnd_).count();
    const double spinRate =
        spinSecs > 0 ? static_cast<double>(spins) / spinSecs : 0;
    // Purchases are timed once a few chunks of them are done.
    double buyRate = spinRate / buyCost_;
    if (buys >= 1000 && buySecs > 0)
      buyRate = static_cast<double>(buys) / buySecs;
    double left = 0;
    if (spins < spins_)
      left += spinRate > 0 ? static_cast<double>(spins_ - spins) / spinRate : 0;
    if (buys < 2 * buys_)
      left += buyRate > 0 ? static_cast<double>(2 * buys_ - buys) / buyRate : 0;
    const double work =
        static_cast<double>(spins_) + 2 * static_cast<double>(buys_) * buyCost_;
    const double share = work > 0 ? (static_cast<double>(spins) +
                                     static_cast<double>(buys) * buyCost_) /
                                        work
                                  : 1;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(std::min(1.0, share) * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    if (spins < spins_ || buys_ == 0) {
      std::fprintf(stderr, "\r[%s] %5.1f%%  %.2fM spins/s  %.0f s left   ",
                   bar.c_str(), share * 100, spinRate / 1e6, left);
    } else {
      std::fprintf(stderr, "\r[%s] %5.1f%%  %.0f buys/s  %.0f s left   ",
                   bar.c_str(), share * 100, buyRate, left);
    }
    std::fflush(stderr);
  }

  const int64_t spins_;
  const int64_t buys_;  // per mode
  const double buyCost_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point spinsEnd_ = start_;  // when the base spins were done
  std::atomic<int64_t> spinsDone_{0};
  std::atomic<int64_t> buysDone_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

// Whether `path` can be written, found before a long run rather than after
// it: the file is opened for appending (a file that was not there is removed
// again). Empty when it can, else the reason.
std::string CannotWrite(const std::string& path) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  if (existed && fs::is_directory(path, ec)) return "it is a directory";
  {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    if (!f) {
      const fs::path parent = fs::path(path).parent_path();
      if (!parent.empty() && !fs::is_directory(parent, ec)) {
        return "no directory " + parent.string();
      }
      return std::strerror(errno);
    }
  }
  if (!existed) fs::remove(path, ec);
  return "";
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Whether python3 can draw (matplotlib importable), asked before the run.
bool CanPlot() {
  const std::string cmd = std::string(sim::PlotPython()) +
                          " -c 'import matplotlib' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Draws the plots with python3 and matplotlib from the JSON at `json`.
// Empty when drawn, else the reason (the script's last error line).
std::string Plot(const std::string& json, const std::string& png) {
  const std::string stem = "mosvek-sim-plot-" + std::to_string(getpid());
  const fs::path script = fs::temp_directory_path() / (stem + ".py");
  const fs::path errors = fs::temp_directory_path() / (stem + ".err");
  if (!WriteFile(script.string(), sim::kPlotScript)) {
    return "cannot write " + script.string();
  }
  const std::string cmd = std::string(sim::PlotPython()) + " " +
                          Quote(script.string()) + " " + Quote(json) + " " +
                          Quote(png) + " 2>" + Quote(errors.string());
  const int rc = std::system(cmd.c_str());
  std::ifstream in(errors);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  std::error_code ec;
  fs::remove(script, ec);
  fs::remove(errors, ec);
  if (rc == 0) return "";
  return last.empty() ? "python3 exited with status " + std::to_string(rc)
                      : last;
}

const char* ChooseName(sim::Choose c) {
  switch (c) {
    case sim::Choose::kSticky:
      return "sticky";
    case sim::Choose::kRaining:
      return "raining";
    case sim::Choose::kAlternate:
      break;
  }
  return "alternate";
}

// A purchase's cost in base spins, for the progress estimate before
// purchases are timed: its trigger spin and the mean series of the tables.
double BuyCost() {
  double sum = 0;
  int64_t n = 0;
  for (const auto* table :
       {&config::GameConfigs.ScatterSticky, &config::GameConfigs.ScatterRain}) {
    for (const auto& [count, spins] : *table) {
      sum += static_cast<double>(spins);
      ++n;
    }
  }
  return 1 + (n > 0 ? sum / static_cast<double>(n) : 10);
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  sim::Parsed parsed =
      sim::ParseOptions(argc, argv, DefaultMaths(), cores > 0 ? cores : 1);
  if (!parsed.options) {
    std::cerr << parsed.message;
    return parsed.exitCode;
  }
  const sim::Options& o = *parsed.options;
  // Every file the run will write is checked before it starts.
  std::vector<std::pair<std::string, std::string>> outputs = {
      {"--json", o.json}, {"--plot", o.plot}, {"--par", o.par}};
  if (!o.par.empty()) outputs.push_back({"--par", sim::ParJsonPath(o.par)});
  if (o.record) {
    outputs.push_back(
        {"--record", (fs::path(o.maths) / config::kExpectedRtpFile).string()});
  }
  for (const auto& [flag, path] : outputs) {
    if (path.empty()) continue;
    if (const std::string why = CannotWrite(path); !why.empty()) {
      std::cerr << "mosvek-sim: " << flag << ": cannot write " << path << ": "
                << why << "\n";
      return 2;
    }
  }
  if (!o.plot.empty() && !CanPlot()) {
    std::cerr << "mosvek-sim: --plot needs python3 with matplotlib (Debian "
                 "python3-matplotlib), which cannot be imported\n";
    return 2;
  }
  // A file that does not read is printed on standard output; the run is
  // refused when what was read cannot be played.
  static_cast<void>(config::InitFromDir(o.maths));
  if (!config::EngineReady()) {
    std::cerr << "mosvek-sim: the game files in " << o.maths
              << " cannot be played:\n";
    for (const std::string& p : config::ConfigProblems())
      std::cerr << "  " << p << "\n";
    return 1;
  }
  const config::Maths maths = config::LoadedMaths();
  // Live sessions play at the default return factor.
  const sim::ExactBase exact = sim::ComputeExactBase(maths, rtp::defaultRtp);
  if (o.exact) {
    if (!exact.error.empty()) {
      std::cerr << "mosvek-sim: --exact: " << exact.error << "\n";
      return 1;
    }
    std::cout << sim::ExactText(exact, maths.game.MinScatter) << std::flush;
    return 0;
  }
  sim::RunSpec spec;
  spec.seed = o.seed ? *o.seed : slots::random::EntropyU64();
  spec.spins = o.spins;
  spec.buys = o.buys;
  spec.threads = o.threads;
  spec.choose = o.choose;
  if (!o.par.empty()) spec.modeSpins = o.parSpins ? *o.parSpins : o.spins;
  if (!o.quiet) std::cerr << "seed " << spec.seed << "\n";

  sim::RunResult result;
  try {
    std::unique_ptr<ProgressBar> bar;
    if (!o.quiet && isatty(STDERR_FILENO)) {
      bar = std::make_unique<ProgressBar>(sim::AllSpins(spec), spec.buys,
                                          BuyCost());
    }
    result = sim::Run(spec, [&bar](int64_t spins, int64_t buys) {
      if (bar) bar->Set(spins, buys);
    });
  } catch (const std::exception& e) {
    std::cerr << "mosvek-sim: " << e.what() << "\n";
    return 1;
  }
  const sim::RunInfo info{spec.seed, spec.threads, spec.buys};
  std::cout << sim::TextReport(info, result) << std::flush;
  int rc = 0;
  const std::string json = sim::JsonReport(info, result);
  std::string jsonPath = o.json;
  bool tempJson = false;
  if (jsonPath.empty() && !o.plot.empty()) {
    jsonPath = (fs::temp_directory_path() /
                ("mosvek-sim-" + std::to_string(getpid()) + ".json"))
                   .string();
    tempJson = true;
  }
  if (!jsonPath.empty() && !WriteFile(jsonPath, json)) {
    std::cerr << "mosvek-sim: cannot write " << jsonPath << "\n";
    return 1;
  }
  if (!o.plot.empty()) {
    if (const std::string why = Plot(jsonPath, o.plot); !why.empty()) {
      std::cerr << "mosvek-sim: the plot " << o.plot
                << " was not drawn: " << why << "\n";
      rc = 1;
    }
  }
  if (tempJson) fs::remove(jsonPath);
  if (!o.par.empty() || o.record) {
    const utils::Expected<std::string> digest = config::MathsDigest(o.maths);
    if (!digest.ok()) {
      std::cerr << "mosvek-sim: " << digest.status().message() << "\n";
      return 1;
    }
    if (o.record) {
      const sim::WinTally& w = result.total.stakes;
      const double half =
          sim::kZ99 * w.Stdev() / std::sqrt(static_cast<double>(w.n));
      config::ExpectedRtp e;
      e.digest = *digest;
      e.rtp = w.Mean();
      e.low = w.Mean() - half;
      e.high = w.Mean() + half;
      e.spins = w.n;
      e.seed = spec.seed;
      e.choose = ChooseName(o.choose);
      e.returnFactor = rtp::defaultRtp;
      const std::string path =
          (fs::path(o.maths) / config::kExpectedRtpFile).string();
      if (!WriteFile(path, config::ExpectedRtpJson(e))) {
        std::cerr << "mosvek-sim: cannot write " << path << "\n";
        return 1;
      }
      std::cout << "recorded           " << path << "\n";
    }
    if (!o.par.empty()) {
      if (!exact.error.empty()) {
        std::cerr << "mosvek-sim: --par: " << exact.error << "\n";
        return 1;
      }
      // The live-path return recorded beside these files (by this run or
      // a longer one) is the sheet's headline when there is one.
      config::ExpectedRtpRead recorded = config::ReadExpectedRtp(o.maths);
      const sim::ParInput par{maths,
                              *digest,
                              o.maths,
                              exact,
                              info,
                              result,
                              ChooseName(o.choose),
                              std::move(recorded.value)};
      const std::string md = o.par;
      const std::string js = sim::ParJsonPath(o.par);
      if (!WriteFile(md, sim::ParMarkdown(par)) ||
          !WriteFile(js, sim::ParJson(par))) {
        std::cerr << "mosvek-sim: cannot write the par sheet " << md << "\n";
        return 1;
      }
      std::cout << "par sheet          " << md << " and " << js << "\n";
    }
  }
  if (o.startup) {
    // The start-up loop as the server runs it: stake 1, raining mode, the
    // default operator's streams.
    slots::random::InitRandom(slots::random::kStartupKeys);
    slots::random::Random random(std::string(slots::random::kDefaultOps), true,
                                 true);
    std::cout << "start-up simulation loop\n";
    test::RunAndReport(
        random, {o.spins, 2, 0, 1.0}, std::cout,
        [](const std::string& line) { std::cout << "  " << line << "\n"; });
  }
  return rc;
}
