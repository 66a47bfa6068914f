// What a main window needs around it: its own store, queues and values, bound into one set of
// services. The window tests, the start-up tests and the benchmark each own one.
#pragma once

#include <filesystem>
#include <memory>

#include "catalog/AppCatalog.h"
#include "shell/ShellServices.h"

namespace tessaly {

struct ShellWorld {
  // A store fetching images with `fetchImage` (may be null), its "Download" folder under
  // `programFolder`, and the engine's context pointed at the members.
  void BindWorld(ImageFetcher fetchImage, const std::filesystem::path& programFolder) {
    catalog = std::make_unique<CAppCatalog>(fetchImage, settings, programFolder);
    EngineContext& engine = services.engine;
    engine.catalog = catalog.get();
    engine.engineQueue = &engineEvents;
    engine.uiQueue = &uiEvents;
    engine.settings = &settings;
    engine.counters = &counters;
  }

  CSettings settings;
  EngineCounters counters;
  CEventQueue engineEvents;
  CEventQueue uiEvents;
  std::unique_ptr<CAppCatalog> catalog;
  ShellServices services;
};

}  // namespace tessaly
