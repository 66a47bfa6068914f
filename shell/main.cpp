// Tessaly: the catalog and installer window. Reads no command line and no environment.
#include "catalog/TheCatalog.h"
#include "platform/Paths.h"
#include "shell/Host.h"
#include "shell/LiveServices.h"

int main() {
  const tessaly::ShellServices services = tessaly::LiveShellServices();
  const int code = tessaly::RunProgram(services, tessaly::platform::ExecutablePath().parent_path());
  // The store is a static made before the TLS library's exit cleanup was registered, so its
  // destructor would run after that cleanup, with its image thread perhaps mid-download.
  tessaly::TheCatalog().StopImageThread();
  return code;
}
