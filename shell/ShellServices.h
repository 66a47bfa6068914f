// Everything the shell calls outside itself: the two client libraries, the engine's context
// (store, queues, settings, counters, download engine), the instance check's process table,
// the clock and the folder picker. The program binds the real ones; tests bind servers of
// their own and recorders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Records.h"
#include "engine/EngineServices.h"
#include "runtime/InstallHistory.h"
#include "toolkit/soui/Win32Types.h"

namespace tessaly {

// The exports of the catalog service client that the shell calls.
struct CatalogClientApi {
  bool (*init)() = nullptr;
  bool (*release)() = nullptr;
  bool (*query)(CatalogSession** session) = nullptr;
  bool (*image)(ImageRequest* request) = nullptr;
  bool (*network)() = nullptr;
  bool (*operation)(std::vector<ReportItem>* items) = nullptr;
};

// The exports of the usage library.
struct UsageApi {
  std::int32_t (*versionGet)(ToolIdentity* identity) = nullptr;
  bool (*openDownloadPage)() = nullptr;
  bool (*openFeedback)(ToolIdentity* identity) = nullptr;
  bool (*report)(UsageReport* report) = nullptr;
};

struct ShellServices {
  CatalogClientApi net;
  UsageApi pulse;
  // The store, queues, settings and counters the shell shares with the engine.
  EngineContext engine;
  // Where the instance check reads the process table, and the per-user lock that one copy
  // holds for its life (empty: no lock, the process count alone decides).
  std::filesystem::path procRoot = "/proc";
  std::filesystem::path instanceLock;
  // Partial files left in the download folders that a later start may still continue; every
  // other unfinished file of the program there is removed at start. Empty: none is kept.
  std::function<bool(const std::filesystem::path& partial)> keepPartial;
  // Seconds since 1970 for the exit report.
  std::function<std::int64_t()> now;
  // The folder picker; false when nothing was chosen.
  std::function<bool(HWND owner, std::wstring* path)> pickFolder;
  // How long one tick of the UI pump may spend on queued events.
  std::chrono::milliseconds pumpBudget{4};
  // What the program remembers across restarts; null: nothing is (the window works the same).
  IInstallHistory* history = nullptr;
  ISettingsStore* settingsStore = nullptr;
  // Opens a file with the desktop's opener (an install's log); false when it could not start.
  std::function<bool(const std::string& file)> openFile;
};

// The shell's fixed identity towards the usage library.
ToolIdentity ShellToolIdentity();

// True when more than one process under `procRoot` of this process's real user runs an
// executable whose file name is exactly "Tessaly" (the caller counts itself), also one whose
// file was replaced since it started. Entries that cannot be read are skipped.
bool OtherInstanceRunning(const std::filesystem::path& procRoot);

// The system clock in seconds since 1970.
std::int64_t SystemSeconds();

}  // namespace tessaly
