// The engine the main window drives: row actions become download requests, and the event
// loop applies every engine event to the store and asks the UI thread to redraw the rows.
#pragma once

#include <string>

#include "catalog/AppCatalog.h"
#include "engine/DownloadManager.h"
#include "engine/EngineServices.h"
#include "runtime/EventThread.h"
#include "runtime/OwnerWindow.h"

namespace tessaly {

class CAppEngine {
 public:
  CAppEngine(IOwnerWindow* owner, const EngineContext& context);
  CAppEngine(const CAppEngine&) = delete;
  CAppEngine& operator=(const CAppEngine&) = delete;
  ~CAppEngine();

  // Row operations with the row's (homeCategory, category, id); always true. A start on a row
  // whose install failed installs its package again while it is there; a cancel on a row
  // waiting to install removes its job, on an installing row it ends the installer.
  bool StartDownload(int homeCategory, int category, const std::string& id);
  bool PauseDownload(int homeCategory, int category, const std::string& id);
  bool ContinueDownload(int homeCategory, int category, const std::string& id);
  bool CancelDownload(int homeCategory, int category, const std::string& id);
  // Once the catalog is loaded (and again after each load): the downloads the last run left
  // show paused at their percent, for a Continue or a start to go on with. The journal is read
  // on the event loop thread; this returns at once.
  void RestoreInterruptedDownloads();

  // One pass of the event loop: waits for a post, then drains the engine queue.
  bool ProcessEvents();
  void HandleEvent(const EngineEvent& event);
  // Writes the changed item into every list that holds a copy of the application, the event's
  // list first, and asks for a redraw of each copy written.
  void PropagateItem(const EngineEvent& event, const AppInstallItem& item);

  CDownloadManager& Downloads() { return downloads_; }
  std::uint64_t EventLoopPasses() const { return eventLoop_.Passes(); }

 private:
  enum class RowAction { Start, Pause, Continue, Cancel };
  bool RowOperation(int homeCategory, int category, const std::string& id, RowAction action);
  // The package of a failed install is still in the download folder in force.
  bool PackageStillThere(const AppInstallItem& item) const;
  // The package this application downloaded last is still there, of the catalog's size and
  // from its address (its digest and signature are checked before it runs).
  bool KeptPackageThere(const AppInstallItem& item) const;
  // False when the list holds no copy; `home` is then untouched.
  bool WriteCopy(int list, const std::string& id, const AppInstallItem& changed, std::int32_t& home);
  void PostRowRefresh(int category, int homeCategory, const std::string& id);
  static bool EventLoopPass(void* context);

  EngineContext context_;
  IOwnerWindow* owner_;
  CDownloadManager downloads_;
  CEventThread eventLoop_;
};

}  // namespace tessaly
