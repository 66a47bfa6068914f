#include "shell/LiveServices.h"

#include "platform/Process.h"
#include "shell/LiveClients.h"
#include "shell/UserFolders.h"
#include "state/StateDb.h"
#include "tessaly/BuildSettings.h"
#include "toolkit/soui/SHostWnd.h"

namespace tessaly {
namespace {

// The user's database, opened by whichever thread first asks (the start's worker asks for the
// settings before anything else), never by the window's thread before the window shows.
class UserMemory final : public IInstallHistory, public ISettingsStore {
 public:
  std::int64_t BeginAttempt(const InstallAttempt& attempt) override { return UserStateDb().BeginAttempt(attempt); }
  bool EndAttempt(std::int64_t key, const InstallAttempt& attempt) override {
    return UserStateDb().EndAttempt(key, attempt);
  }
  std::vector<InstalledApp> InstalledApps() const override { return UserStateDb().InstalledApps(); }
  std::vector<InstallAttempt> History(std::size_t limit) const override { return UserStateDb().History(limit); }
  std::optional<StoredSettings> LoadSettings() const override { return UserStateDb().LoadSettings(); }
  bool SaveSettings(const StoredSettings& settings) override { return UserStateDb().SaveSettings(settings); }
};

UserMemory& TheUserMemory() {
  static UserMemory memory;
  return memory;
}

}  // namespace

ShellServices LiveShellServices() {
  ShellServices services;
  BindLiveClients(services);
  services.engine = LiveEngineContext();
  services.engine.history = &TheUserMemory();
  services.history = &TheUserMemory();
  services.settingsStore = &TheUserMemory();
  services.now = &SystemSeconds;
  services.instanceLock = InstanceLockFile();
  services.pickFolder = &SOUI::PickFolder;
  // The path is one argument of the opener, never read by a shell.
  services.openFile = [](const std::string& file) { return platform::SpawnDetached({settings::kOpener, file}); };
  return services;
}

}  // namespace tessaly
