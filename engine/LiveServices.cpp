// The engine's context in the running program: the process's store and the libraries.
#include "catalog/TheCatalog.h"
#include "engine/LiveLibraries.h"
#include "state/StateDb.h"

namespace tessaly {

EngineContext LiveEngineContext() {
  EngineContext context;
  context.catalog = &TheCatalog();
  BindLiveLibraries(context);
  // Workers make the first calls (the event loop's restore, the journal's writer, the install
  // thread), so the database never opens on the window's thread.
  context.journal = &UserState();
  context.history = &UserState();
  context.installLogFolder = DefaultInstallLogFolder();
  return context;
}

}  // namespace tessaly
