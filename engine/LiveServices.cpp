// The engine's context in the running program: the process's store and the libraries.
#include "catalog/TheCatalog.h"
#include "engine/LiveLibraries.h"

namespace tessaly {

EngineContext LiveEngineContext() {
  EngineContext context;
  context.catalog = &TheCatalog();
  BindLiveLibraries(context);
  context.installLogFolder = DefaultInstallLogFolder();
  return context;
}

}  // namespace tessaly
