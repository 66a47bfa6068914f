// The process-wide values that the shell owns and the workers read: the three settings, the
// current page index and the engine's counters. Held in memory only; every start begins afresh.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace tessaly {

class CSettings {
 public:
  CSettings();

  // Folders are copied whole in and out; nobody holds a reference into them.
  std::wstring InstallFolder() const;
  void SetInstallFolder(const std::wstring& folder);
  std::wstring DownloadFolder() const;
  void SetDownloadFolder(const std::wstring& folder);

  bool DeletePackage() const { return deletePackage_.load(std::memory_order_relaxed); }
  void SetDeletePackage(bool on) { deletePackage_.store(on, std::memory_order_relaxed); }
  int CurrentPage() const { return currentPage_.load(std::memory_order_relaxed); }
  void SetCurrentPage(int page) { currentPage_.store(page, std::memory_order_relaxed); }

 private:
  // Guards the two folders only. Last in every lock order: nothing else is taken under it.
  mutable std::mutex folderLock_;
  std::wstring installFolder_;
  std::wstring downloadFolder_;
  // Single words written by the UI thread and read by the workers as they are.
  std::atomic<bool> deletePackage_{true};
  std::atomic<int> currentPage_{0};
};

// Written by one worker, read by the main window's close rules without a lock.
struct EngineCounters {
  std::atomic<int> activeDownloads{0};   // changed under the download manager's lock
  std::atomic<int> installRunning{0};    // 1 while the install thread runs an installer
  std::atomic<int> completedInstalls{0};
};

CSettings& Settings();
EngineCounters& Counters();

}  // namespace tessaly
