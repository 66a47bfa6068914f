// What the engine calls outside itself, gathered so that tests can stand in for any of it:
// the store, the queues, the process-wide values, the download engine, the reports, the
// package trust check and the install history.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/Records.h"
#include "fetch/Tessfetch.h"
#include "runtime/EventQueue.h"
#include "runtime/InstallHistory.h"
#include "runtime/ProcessValues.h"
#include "tessaly/BuildSettings.h"

namespace tessaly {

class CAppCatalog;

// The functions of the download engine. The last three may be missing (a download engine that
// cannot hand a transfer to a later process): downloads then start from zero after a restart.
struct FetchApi {
  int (*init)() = nullptr;
  void (*setProgressCallback)(TessfetchProgressCallback, int handle, void* context) = nullptr;
  void (*setStatusCallback)(TessfetchStatusCallback, int handle, void* context) = nullptr;
  int (*open)(int handle, const char* url, int urlLength, const wchar_t* target, int targetLength,
              std::int64_t expectedSize, int reserved) = nullptr;
  void (*pause)(int handle) = nullptr;
  void (*resume)(int handle) = nullptr;
  void (*cancel)(int handle) = nullptr;
  void (*release)(int handle) = nullptr;
  void (*setCheckpointCallback)(TessfetchCheckpointCallback, int handle, void* context) = nullptr;
  int (*keepPartial)(int handle, TessfetchResume* facts) = nullptr;
  int (*openResume)(int handle, const char* url, int urlLength, const wchar_t* target, int targetLength,
                    std::int64_t expectedSize, const TessfetchResume* facts) = nullptr;
};

// The two install reports of the catalog client; a null entry sends nothing.
struct ReportApi {
  bool (*setup)(std::string* id) = nullptr;
  bool (*install)(InstallReport* report) = nullptr;
};

// True when the package may run. The path names the package's open descriptor
// (/proc/self/fd/N): read through it, the check judges the very file that then runs, whatever
// the package's own name names by then.
using TrustCheck = std::function<bool(const std::filesystem::path& package)>;

// The workers wake for their work. pump, install and eventLoop are how long each holds the
// work it woke for before acting on it: none in the program; a test holds a worker with a
// long one and plays it itself.
struct EngineTiming {
  std::chrono::milliseconds pump{0};
  std::chrono::milliseconds install{0};
  // Before each attempt to delete an installed package, which its installer may still hold.
  std::chrono::milliseconds deleteRetry{2000};
  std::chrono::milliseconds eventLoop{0};
  // How long one installer may run before it is ended (TERM, then KILL after the runner's grace).
  std::chrono::milliseconds installTimeLimit{std::chrono::seconds(settings::kInstallTimeLimit)};
};

struct EngineContext {
  CAppCatalog* catalog = nullptr;
  CEventQueue* engineQueue = &EngineEventQueue();
  CEventQueue* uiQueue = &UiEventQueue();
  CSettings* settings = &Settings();
  EngineCounters* counters = &Counters();
  FetchApi fetch;
  ReportApi reports;
  TrustCheck trust;
  EngineTiming timing;
  // Records every install attempt; none: nothing is recorded.
  IInstallHistory* history = nullptr;
  // Keeps interrupted downloads for the next start and the packages downloaded; none: a
  // restart forgets both.
  IDownloadJournal* journal = nullptr;
  // Where each installer's output is kept, one file per attempt; empty: nowhere.
  std::filesystem::path installLogFolder;
};

// The process's own store, libraries, trust store and log folder. Built only where the
// libraries are.
EngineContext LiveEngineContext();

// $XDG_STATE_HOME/tessaly/logs, or ~/.local/state/tessaly/logs when it is unset or not absolute;
// empty when neither is known.
std::filesystem::path DefaultInstallLogFolder();

// Where a package lives now: the loaded package file re-rooted under the download folder,
// keeping its application folder and file name. Empty when packageFile has no such shape.
std::wstring PackagePathUnder(const std::wstring& packageFile, const std::wstring& downloadFolder);

}  // namespace tessaly
