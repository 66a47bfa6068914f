/*
 * Gives the one CSettings and the one EngineCounters that the process shares, and moves the folder
 * strings in and out under folderLock_ so that no reader meets a half-written one.
 */
#include "runtime/ProcessValues.h"

#include "common/Text.h"
#include "tessaly/BuildSettings.h"

namespace tessaly {

CSettings::CSettings() : installFolder_(ToWide(settings::kInstallFolder)) {}

std::wstring CSettings::InstallFolder() const {
  std::lock_guard guard(folderLock_);
  return installFolder_;
}

void CSettings::SetInstallFolder(const std::wstring& folder) {
  std::lock_guard guard(folderLock_);
  installFolder_ = folder;
}

std::wstring CSettings::DownloadFolder() const {
  std::lock_guard guard(folderLock_);
  return downloadFolder_;
}

void CSettings::SetDownloadFolder(const std::wstring& folder) {
  std::lock_guard guard(folderLock_);
  downloadFolder_ = folder;
}

CSettings& Settings() {
  // Built on the first call; C++ makes concurrent first callers wait for it.
  static CSettings settings;
  return settings;
}

EngineCounters& Counters() {
  static EngineCounters counters;
  return counters;
}

}  // namespace tessaly
