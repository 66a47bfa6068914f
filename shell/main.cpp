// Tessaly: the catalog and installer window. Reads no command line and no environment.
#include "platform/Paths.h"
#include "shell/Host.h"
#include "shell/LiveServices.h"

int main() {
  const tessaly::ShellServices services = tessaly::LiveShellServices();
  return tessaly::RunProgram(services, tessaly::platform::ExecutablePath().parent_path());
}
