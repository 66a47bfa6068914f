// Shared pieces of the engine tests: a store filled through loading, the queues drained into
// plain tuples, a recorder for the two install reports, temporary folders.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/AppCatalog.h"
#include "engine/EngineServices.h"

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

inline ReportApi RecordingReports() { return ReportApi{&Reports::Setup, &Reports::Install}; }

}  // namespace tessaly::testing
