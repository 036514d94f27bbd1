#include "src/MOSVEK/admin/readiness.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace admin {

namespace {

struct State {
  std::mutex mu;
  std::vector<std::pair<std::string, ReadinessCheck>> checks;
  std::vector<std::pair<std::string, ReadinessCheck>> warnings;
  std::vector<std::function<void()>> scrape_hooks;
  std::atomic<bool> stopping{false};
};

State& Get() {
  static State* state = new State;  // used until the process exits
  return *state;
}

}  // namespace

void AddReadinessCheck(std::string name, ReadinessCheck check) {
  State& s = Get();
  std::lock_guard<std::mutex> lock(s.mu);
  s.checks.emplace_back(std::move(name), std::move(check));
}

void AddReadinessWarning(std::string name, ReadinessCheck check) {
  State& s = Get();
  std::lock_guard<std::mutex> lock(s.mu);
  s.warnings.emplace_back(std::move(name), std::move(check));
}

std::vector<std::string> ReadinessWarnings() {
  State& s = Get();
  std::vector<std::pair<std::string, ReadinessCheck>> checks;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    checks = s.warnings;
  }
  std::vector<std::string> out;
  for (const auto& [name, check] : checks) {
    if (std::optional<std::string> text = check())
      out.push_back("warning: " + name + ": " + *text);
  }
  return out;
}

void MarkStopping() { Get().stopping = true; }

std::vector<std::string> NotReadyReasons() {
  State& s = Get();
  std::vector<std::pair<std::string, ReadinessCheck>> checks;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    checks = s.checks;
  }
  std::vector<std::string> out;
  if (s.stopping) out.push_back("stopping");
  for (const auto& [name, check] : checks) {
    if (std::optional<std::string> reason = check())
      out.push_back(name + ": " + *reason);
  }
  return out;
}

void OnScrape(std::function<void()> refresh) {
  State& s = Get();
  std::lock_guard<std::mutex> lock(s.mu);
  s.scrape_hooks.push_back(std::move(refresh));
}

void RunScrapeHooks() {
  State& s = Get();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    hooks = s.scrape_hooks;
  }
  for (const auto& hook : hooks) hook();
}

}  // namespace admin
