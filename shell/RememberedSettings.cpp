#include "shell/RememberedSettings.h"

namespace tessaly {

std::optional<std::wstring> RestoreSettings(const ISettingsStore* store, CSettings& settings) {
  if (!store) return std::nullopt;
  const std::optional<StoredSettings> saved = store->LoadSettings();
  if (!saved) return std::nullopt;
  if (!saved->installFolder.empty()) settings.SetInstallFolder(saved->installFolder);
  settings.SetDeletePackage(saved->deletePackage);
  if (saved->downloadFolder.empty()) return std::nullopt;
  settings.SetDownloadFolder(saved->downloadFolder);
  return saved->downloadFolder;
}

bool SaveSettings(ISettingsStore* store, const CSettings& settings) {
  if (!store) return false;
  return store->SaveSettings(StoredSettings{settings.InstallFolder(), settings.DownloadFolder(), settings.DeletePackage()});
}

}  // namespace tessaly
