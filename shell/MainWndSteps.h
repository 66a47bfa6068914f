// What the start's and the refresh's catalog steps share with the window, across the worker.
#pragma once

#include <mutex>

#include "shell/MainWnd.h"

namespace tessaly {

// What a catalog step found: whether the query delivered, and the loading when it did.
struct CMainWnd::CatalogAnswer {
  bool delivered = false;
  LoadedCatalog loaded;
};

// Guards the two flags; held only to read or set them.
struct CMainWnd::SessionUse {
  std::mutex lock;
  bool reading = false;       // a step is between DriverInfo_Init or the query and the loading's end
  bool releaseLater = false;  // the window went meanwhile: that step releases the client
};

}  // namespace tessaly
