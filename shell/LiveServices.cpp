#include "shell/LiveServices.h"

#include "platform/Process.h"
#include "shell/LiveClients.h"
#include "tessaly/BuildSettings.h"
#include "toolkit/soui/SHostWnd.h"

namespace tessaly {

ShellServices LiveShellServices() {
  ShellServices services;
  BindLiveClients(services);
  services.engine = LiveEngineContext();
  services.now = &SystemSeconds;
  services.pickFolder = &SOUI::PickFolder;
  // The path is one argument of the opener, never read by a shell.
  services.openFile = [](const std::string& file) { return platform::SpawnDetached({settings::kOpener, file}); };
  return services;
}

}  // namespace tessaly
