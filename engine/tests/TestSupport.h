// Shared pieces of the engine tests: a store filled through loading, the queues drained into
// plain tuples, a recorder for the two install reports, temporary folders.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/AppCatalog.h"
#include "engine/EngineServices.h"
#include "runtime/InstallHistory.h"

namespace tessaly::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// (code, category, homeCategory, id)
using Ev = std::tuple<int, int, int, std::string>;

// Takes what is queued now, in order, and does not wait for more.
inline std::vector<Ev> Drain(CEventQueue& queue) {
  std::vector<Ev> out;
  EngineEvent event;
  while (queue.Pop(event)) out.emplace_back(event.code, event.category, event.homeCategory, event.id);
  return out;
}

// The process id keeps test programs running side by side apart; leftovers under the same name are
// removed first.
inline fs::path FreshDir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("tessaly-engine-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A missing file reads as empty text, so callers can poll for a file that does not exist yet or
// has gone.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// function returns.
inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Tests the predicate at least once, on the calling thread. The limit is checked between calls, so
// a slow predicate can overrun it.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline CatalogRecord Record(const std::string& id, std::vector<std::string> types) {
  CatalogRecord r;
  r.id = id;
  r.name = "名称-" + id;
  r.version = "2.0";
  // In bytes: the install report shows it as 1.5Kb, which is 1536 / 1024.
  r.size = "1536";
  r.url = "http://127.0.0.1:9/pkg/" + id + ".sh";
  r.args = "--silent";
  r.path = "--dir=";
  r.type = std::move(types);
  return r;
}

// Records the start and completion reports the install queue sends.
struct Reports {
  // ReportApi is filled with plain functions that carry no object, so the recorder is one shared
  // instance; tests clear it before counting.
  static Reports& Get() {
    static Reports reports;
    return reports;
  }
  static bool Setup(std::string* id) {
    std::lock_guard guard(Get().lock);
    Get().setups.push_back(*id);
    return true;
  }
  static bool Install(InstallReport* report) {
    std::lock_guard guard(Get().lock);
    Get().installs.push_back(*report);
    return true;
  }
  void Clear() {
    std::lock_guard guard(lock);
    setups.clear();
    installs.clear();
  }
  // Hands out a copy, so the install thread can go on adding while a test looks at it.
  std::vector<std::string> Setups() {
    std::lock_guard guard(lock);
    return setups;
  }
  std::vector<InstallReport> Installs() {
    std::lock_guard guard(lock);
    return installs;
  }
  std::mutex lock;  // guards the two lists
  std::vector<std::string> setups;
  std::vector<InstallReport> installs;
};

// Points a test's engine at its own store, queues, settings and counters, not the process's.
inline void UseLocal(EngineContext& context, CAppCatalog& catalog, CEventQueue& events, CEventQueue& ui,
                     CSettings& settings, EngineCounters& counters) {
  context.catalog = &catalog;
  context.engineQueue = &events;
  context.uiQueue = &ui;
  context.settings = &settings;
  context.counters = &counters;
}

inline ReportApi RecordingReports() { return ReportApi{&Reports::Setup, &Reports::Install}; }

// Every event with its text.
inline std::vector<EngineEvent> DrainEvents(CEventQueue& queue) {
  std::vector<EngineEvent> out;
  EngineEvent event;
  while (queue.Pop(event)) out.push_back(event);
  return out;
}

// The words a recording installer wrote, one after another, each ended by a zero byte.
inline std::vector<std::string> RecordedWords(const fs::path& record) {
  std::vector<std::string> words;
  const std::string text = ReadFile(record);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// An installer that writes the words it got to `record`, each ended by a zero byte.
inline std::string RecordingInstaller(const fs::path& record) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + "'\n";
}

// sha256sum's word on a file, to check the program's own digest against.
inline std::string Sha256Sum(const fs::path& file) {
  std::string out;
  if (FILE* pipe = popen(("sha256sum < '" + file.string() + "'").c_str(), "r")) {
    char buffer[128];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}

// Records the calls the install thread makes; keys count from 1.
class FakeHistory : public IInstallHistory {
 public:
  std::int64_t BeginAttempt(const InstallAttempt& attempt) override {
    std::lock_guard guard(lock_);
    begun_.push_back(attempt);
    return failWrites_ ? 0 : static_cast<std::int64_t>(begun_.size());
  }
  bool EndAttempt(std::int64_t key, const InstallAttempt& attempt) override {
    std::lock_guard guard(lock_);
    ended_.emplace_back(key, attempt);
    return !failWrites_;
  }
  std::vector<InstalledApp> InstalledApps() const override { return {}; }
  std::vector<InstallAttempt> History(std::size_t) const override { return {}; }

  void FailWrites(bool on) {
    std::lock_guard guard(lock_);
    failWrites_ = on;
  }
  std::vector<InstallAttempt> Begun() const {
    std::lock_guard guard(lock_);
    return begun_;
  }
  std::vector<std::pair<std::int64_t, InstallAttempt>> Ended() const {
    std::lock_guard guard(lock_);
    return ended_;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    begun_.clear();
    ended_.clear();
  }

 private:
  mutable std::mutex lock_;  // guards the members below
  bool failWrites_ = false;
  std::vector<InstallAttempt> begun_;
  std::vector<std::pair<std::int64_t, InstallAttempt>> ended_;
};

}  // namespace tessaly::testing
