// Tessaly: the catalog and installer window. Reads no command line and no environment.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "catalog/TheCatalog.h"
#include "platform/Paths.h"
#include "shell/Host.h"
#include "shell/LiveServices.h"
#include "shell/StepWorker.h"

int main() {
  // Before any thread starts. A dozen threads, most of them waiting, would each get an arena of
  // their own; and a fixed mmap threshold gives the pictures' large buffers back when freed
  // instead of letting the threshold climb until they stay in the heap.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const tessaly::ShellServices services = tessaly::LiveShellServices();
  const int code = tessaly::RunProgram(services, tessaly::platform::ExecutablePath().parent_path());
  // The store is a static made before the TLS library's exit cleanup was registered, so its
  // destructor would run after that cleanup, with its image thread perhaps mid-download.
  tessaly::TheCatalog().StopImageThread();
  // A network step the window left behind may still wait on its peer: the exit-time cleanup
  // would free the store and the TLS library under it, so the process ends without it. The
  // reports went out and the engine stopped before the window was gone.
  if (!tessaly::EndAbandonedSteps()) {
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
