/*
 * Checks the exact text Render produces, that a repeated name gives back the same family, that
 * concurrent updates are not lost, and that the server's metrics render in a form promtool
 * accepts. The first three tests each build their own Registry, so their values start at zero. The
 * last one works on the process-wide registry through Server() and AddProcessMetrics.
 */
#include "lib/metrics/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/metrics/server_metrics.h"

namespace metrics {
namespace {

using ::testing::HasSubstr;

// Runs `promtool check metrics` on `text`; empty when it accepts it, its
// complaint otherwise, nullopt when promtool is not installed.
std::optional<std::string> PromtoolComplaint(const std::string& text) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    return std::nullopt;
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::string dir = std::filesystem::temp_directory_path() /
                          ("metrics-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(dir + "/in.txt") << text;
  // std::system gives back only a status, so both output streams go to a file that is read before
  // the directory is removed.
  const int rc = std::system(
      ("promtool check metrics < " + dir + "/in.txt > " + dir + "/out.txt 2>&1")
          .c_str());
  std::ifstream in(dir + "/out.txt");
  std::string out((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return rc == 0 ? std::string() : "promtool: " + out;
}

TEST(MetricsTest, RendersTheTextFormat) {
  Registry r;
  auto& req = r.AddCounter("t_requests_total", "Requests.\nBy route.",
                           {"route", "result"});
  req.With({"/spin", "ok"}).Inc();
  // The same label values find the same child, so 1 and 2 add up to the 3 expected below.
  req.With({"/spin", "ok"}).Inc(2);
  req.With({"/odd", "say \"no\"\\\n"}).Inc();
  r.AddGauge("t_rtp", "RTP.").With({}).Set(0.965);
  auto& h = r.AddHistogram("t_seconds", "Latency.", {"route"}, {0.1, 1});
  // 0.05 and 0.1 fall within the first bound, 0.5 within the second and 7 only in +Inf, hence 2,
  // 3, 4 and the sum 7.65.
  for (double v : {0.05, 0.1, 0.5, 7.0}) h.With({"/spin"}).Observe(v);
  r.AddCounterFunc("t_cpu_seconds_total", "CPU.", [] { return 1.5; });

  EXPECT_EQ(
      r.Render(),
      "# HELP t_requests_total Requests.\\nBy route.\n"
      "# TYPE t_requests_total counter\n"
      "t_requests_total{route=\"/spin\",result=\"ok\"} 3\n"
      "t_requests_total{route=\"/odd\",result=\"say \\\"no\\\"\\\\\\n\"} 1\n"
      "# HELP t_rtp RTP.\n"
      "# TYPE t_rtp gauge\n"
      "t_rtp 0.965\n"
      "# HELP t_seconds Latency.\n"
      "# TYPE t_seconds histogram\n"
      "t_seconds_bucket{route=\"/spin\",le=\"0.1\"} 2\n"
      "t_seconds_bucket{route=\"/spin\",le=\"1\"} 3\n"
      "t_seconds_bucket{route=\"/spin\",le=\"+Inf\"} 4\n"
      "t_seconds_sum{route=\"/spin\"} 7.65\n"
      "t_seconds_count{route=\"/spin\"} 4\n"
      "# HELP t_cpu_seconds_total CPU.\n"
      "# TYPE t_cpu_seconds_total counter\n"
      "t_cpu_seconds_total 1.5\n");
}

TEST(MetricsTest, SameNameRegistersOnce) {
  Registry r;
  auto& a = r.AddCounter("t_total", "A.");
  auto& b = r.AddCounter("t_total", "B.");
  EXPECT_EQ(&a, &b);
  // Without labels, an empty value list names the family's single child.
  EXPECT_EQ(&a.With({}), &b.With({}));
}

TEST(MetricsTest, ConcurrentUpdatesAreAllCounted) {
  Registry r;
  auto& c = r.AddCounter("t_total", "T.", {"kind"});
  auto& h = r.AddHistogram("t_seconds", "T.", {}, {1});
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads race to create the same children.
      const char* kind = t % 2 == 0 ? "a" : "b";
      for (int i = 0; i < kEach; ++i) {
        c.With({kind}).Inc();
        h.With({}).Observe(i % 2);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.With({"a"}).Value() + c.With({"b"}).Value(), kThreads * kEach);
  // Four threads race for each kind, yet one child per kind may exist: this exercises the second
  // search under the lock in Find.
  EXPECT_EQ(c.Children().size(), 2u);
  const auto s = h.With({}).Read();
  EXPECT_EQ(s.cumulative.back(), static_cast<uint64_t>(kThreads * kEach));
  // i % 2 is 1 in half the rounds: 8 threads times 10000 ones make 80000.
  EXPECT_EQ(s.sum, kThreads * kEach / 2);
}

TEST(MetricsTest, ServerMetricsPassPromtool) {
  Server().requests.With({"/mosvek/slot/spin", "server.bz"}).Inc();
  Server().request_duration.With({"/mosvek/slot/spin"}).Observe(0.002);
  Server().spins.With({"base"}).Inc();
  Server().bet.Inc(0.2);
  AddProcessMetrics(Default());
  const std::string text = Default().Render();
  for (const char* name :
       {"mosvek_requests_total", "mosvek_request_duration_seconds",
        "mosvek_spins_total", "mosvek_bet_total", "mosvek_win_total",
        "mosvek_sessions", "mosvek_logins_total", "mosvek_logins_refused_total",
        "mosvek_connections_refused_total", "mosvek_store_errors_total",
        "mosvek_simulation_rtp", "mosvek_expected_rtp",
        "mosvek_idempotent_replays_total", "mosvek_rounds_total",
        "process_resident_memory_bytes", "process_open_fds",
        "process_start_time_seconds"}) {
    // The space after the name stops a longer name from matching. These checks come before the
    // promtool step, so they count even where the tool is not installed.
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + name + " ")) << name;
  }
  const auto complaint = PromtoolComplaint(text);
  if (!complaint)
    GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
  EXPECT_EQ(*complaint, "") << text;
}

}  // namespace
}  // namespace metrics
