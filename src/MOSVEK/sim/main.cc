// mosvek-sim: the mathematicians' simulator. Plays base spins, their free
// series and bought bonuses through the server's own spin, mode-choice and
// purchase code on in-memory sessions, and reports the return to player
// with its interval, volatility, distribution and maximum win.
//
//   scripts/sim --spins 10M --seed 42 --json report.json --plot report.png
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "lib/slots/random/entropy.h"
#include "lib/slots/random/random.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/sim/options.h"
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

// A progress bar on standard error, redrawn a few times a second.
class ProgressBar {
 public:
  explicit ProgressBar(int64_t total) : total_(total) {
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
  void Set(int64_t done) { done_.store(done, std::memory_order_relaxed); }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(250),
                         [this] { return stop_; })) {
      Draw();
    }
  }
  void Draw() {
    const int64_t done = done_.load(std::memory_order_relaxed);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
            .count();
    const double share =
        total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_)
                   : 1;
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    const double left =
        rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %5.1f%%  %.2fM/s  %.0f s left   ", bar.c_str(),
                 share * 100, rate / 1e6, left);
    std::fflush(stderr);
  }

  const int64_t total_;
  const std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
  std::atomic<int64_t> done_{0};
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

// Draws the plots with python3 and matplotlib from the JSON at `json`.
bool Plot(const std::string& json, const std::string& png) {
  const fs::path script =
      fs::temp_directory_path() /
      ("mosvek-sim-plot-" + std::to_string(getpid()) + ".py");
  if (!WriteFile(script.string(), sim::kPlotScript)) return false;
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  const std::string cmd = std::string(sim::PlotPython()) + " " +
                          quote(script.string()) + " " + quote(json) + " " +
                          quote(png);
  const int rc = std::system(cmd.c_str());
  fs::remove(script);
  return rc == 0;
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
  sim::RunSpec spec;
  spec.seed = o.seed ? *o.seed : slots::random::EntropyU64();
  spec.spins = o.spins;
  spec.buys = o.buys;
  spec.threads = o.threads;
  spec.choose = o.choose;
  if (!o.quiet) std::cerr << "seed " << spec.seed << "\n";

  sim::RunResult result;
  try {
    std::unique_ptr<ProgressBar> bar;
    if (!o.quiet && isatty(STDERR_FILENO)) {
      bar = std::make_unique<ProgressBar>(spec.spins + 2 * spec.buys);
    }
    result = sim::Run(spec, [&bar](int64_t done) {
      if (bar) bar->Set(done);
    });
  } catch (const std::exception& e) {
    std::cerr << "mosvek-sim: " << e.what() << "\n";
    return 1;
  }
  const sim::RunInfo info{spec.seed, spec.threads, spec.buys};
  std::cout << sim::TextReport(info, result) << std::flush;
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
  int rc = 0;
  if (!o.plot.empty() && !Plot(jsonPath, o.plot)) {
    std::cerr << "mosvek-sim: the plot failed (python3 with matplotlib, "
                 "Debian python3-matplotlib, draws it)\n";
    rc = 1;
  }
  if (tempJson) fs::remove(jsonPath);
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
