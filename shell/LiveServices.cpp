#include "shell/LiveServices.h"

#include "shell/LiveClients.h"
#include "shell/UserFolders.h"
#include "toolkit/soui/SHostWnd.h"

namespace tessaly {

ShellServices LiveShellServices() {
  ShellServices services;
  BindLiveClients(services);
  services.engine = LiveEngineContext();
  services.now = &SystemSeconds;
  services.instanceLock = InstanceLockFile();
  services.pickFolder = &SOUI::PickFolder;
  return services;
}

}  // namespace tessaly
