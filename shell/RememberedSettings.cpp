/*
 * Copies settings between the stored record and the live object; loading skips empty folders,
 * saving writes them as they are.
 */
#include "shell/RememberedSettings.h"

namespace tessaly {

std::optional<std::wstring> ApplySettings(const std::optional<StoredSettings>& saved, CSettings& settings) {
  if (!saved) return std::nullopt;
  if (!saved->installFolder.empty()) settings.SetInstallFolder(saved->installFolder);
  settings.SetDeletePackage(saved->deletePackage);
  // The install folder and the delete choice have been applied by now, even when no download
  // folder is returned.
  if (saved->downloadFolder.empty()) return std::nullopt;
  settings.SetDownloadFolder(saved->downloadFolder);
  return saved->downloadFolder;
}

bool SaveSettings(ISettingsStore* store, const CSettings& settings) {
  if (!store) return false;
  return store->SaveSettings(StoredSettings{settings.InstallFolder(), settings.DownloadFolder(), settings.DeletePackage()});
}

}  // namespace tessaly
