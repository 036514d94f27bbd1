/*
 * Keeps one process-wide registry of named checks, warnings, notes and scrape hooks, and evaluates
 * it on request. Registration appends under a mutex; evaluation copies the list under that mutex
 * and then calls the copies unlocked, so a slow callback does not hold up a registration.
 */
#include "src/MOSVEK/admin/readiness.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

namespace admin {

namespace {

using Checks = std::vector<std::pair<std::string, ReadinessCheck>>;

// mu guards the four lists; stopping is atomic and is read and set without it.
struct State {
  std::mutex mu;
  Checks checks;
  Checks warnings;
  Checks notes;
  std::vector<std::function<void()>> scrape_hooks;
  std::atomic<bool> stopping{false};
};

State& Get() {
  static State* state = new State;  // used until the process exits
  return *state;
}

// "<prefix><name>: <text>" for each check of `list` that returns a text, in
// registration order. The checks run outside the lock: they may take a
// round trip to the store.
std::vector<std::string> Run(Checks State::*list, std::string_view prefix) {
  State& s = Get();
  Checks checks;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Because the lock is gone before the calls, a check may itself register another; the addition
    // shows from the next run.
    checks = s.*list;
  }
  std::vector<std::string> out;
  for (const auto& [name, check] : checks) {
    // An empty text still counts as a finding; nullopt alone means nothing to report.
    if (std::optional<std::string> text = check()) {
      out.push_back(std::string(prefix) + name + ": " + *text);
    }
  }
  return out;
}

}  // namespace

// Names are not compared, so registering one twice yields two entries that both run.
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
  return Run(&State::warnings, "warning: ");
}

void AddReadinessNote(std::string name, ReadinessCheck check) {
  State& s = Get();
  std::lock_guard<std::mutex> lock(s.mu);
  s.notes.emplace_back(std::move(name), std::move(check));
}

std::vector<std::string> ReadinessNotes() { return Run(&State::notes, ""); }

void MarkStopping() { Get().stopping = true; }

std::vector<std::string> NotReadyReasons() {
  std::vector<std::string> out;
  // Stopping does not cut the evaluation short: the checks still run and their reasons follow.
  if (Get().stopping) out.push_back("stopping");
  for (std::string& r : Run(&State::checks, "")) out.push_back(std::move(r));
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
