// Tessaly: the catalog and installer window. Reads no command line; of the environment only
// the user's folders.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "catalog/TheCatalog.h"
#include "platform/Paths.h"
#include "shell/Host.h"
#include "shell/LiveServices.h"
#include "shell/QuitSignals.h"
#include "shell/StepWorker.h"
#include "shell/UserFolders.h"

namespace {

// The termination handlers go in before any library is initialised, so that a signal at any
// moment of the start ends the process as a close does, with code 0.
void EarlyStart(int, char**, char**) { (void)tessaly::InstallQuitSignals(); }
__attribute__((section(".preinit_array"), used)) void (*gEarlyStart)(int, char**, char**) = &EarlyStart;

// An icon fetch ends within about a second of the client's release, removing its unfinished
// file; the process waits that long at most before it ends without the exit-time cleanup.
constexpr auto kIconFetchEnd = std::chrono::seconds(3);

}  // namespace

int main() {
  (void)tessaly::InstallQuitSignals();  // where the loader ran no early start
  // Before any thread starts. A dozen threads, most of them waiting, would each get an arena of
  // their own; and a fixed mmap threshold gives the pictures' large buffers back when freed
  // instead of letting the threshold climb until they stay in the heap.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Pictures go beside the program; where it may not write, into the user's cache.
  tessaly::TheCatalog().SetImageFallbackFolder(tessaly::UserCacheFolder());
  const tessaly::ShellServices services = tessaly::LiveShellServices();
  const int code = tessaly::RunProgram(services, tessaly::platform::ExecutablePath().parent_path());
  // The store is a static made before the TLS library's exit cleanup was registered, so its
  // destructor would run after that cleanup, with its image thread perhaps mid-download.
  tessaly::TheCatalog().StopImageThread();
  (void)tessaly::TheCatalog().WaitForIconFetches(kIconFetchEnd);
  // A network step the window left behind may still wait on its peer: the exit-time cleanup
  // would free the store and the TLS library under it, so the process ends without it. The
  // reports went out and the engine stopped before the window was gone.
  if (!tessaly::EndAbandonedSteps()) {
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
