#include "shell/LiveServices.h"

#include "platform/Process.h"
#include "shell/LiveClients.h"
#include "shell/UserFolders.h"
#include "state/StateDb.h"
#include "tessaly/BuildSettings.h"
#include "toolkit/soui/SHostWnd.h"

namespace tessaly {

ShellServices LiveShellServices() {
  ShellServices services;
  BindLiveClients(services);
  services.engine = LiveEngineContext();
  // The start's worker asks for the settings before anything else, so it opens the database.
  services.history = &UserState();
  services.settingsStore = &UserState();
  services.now = &SystemSeconds;
  services.instanceLock = InstanceLockFile();
  services.pickFolder = &SOUI::PickFolder;
  // The path is one argument of the opener, never read by a shell.
  services.openFile = [](const std::string& file) { return platform::SpawnDetached({settings::kOpener, file}); };
  return services;
}

}  // namespace tessaly
