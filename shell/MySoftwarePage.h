// The installed software page of the main window (page 21 of "tab_main_op", opened by the entry
// below the category column): its two lists, filled from the store and the remembered history
// each time it opens, and kept up with the engine's changes while the window runs.
#pragma once

#include <vector>

#include "shell/ShellServices.h"
#include "toolkit/soui/SHostWnd.h"
#include "views/MySoftwareAdapter.h"

namespace tessaly {

inline constexpr int kMySoftwarePage = 21;
// The newest attempts the history shows.
inline constexpr size_t kHistoryRows = 200;

class CMySoftwarePage {
 public:
  // `window` and `owner` (the main window) and `services` outlive the page.
  CMySoftwarePage(SOUI::SHostWnd& window, IAppRowOwner& owner, const ShellServices& services);

  // Gives the two lists their adapters, once the window's tree exists; a list the layout lacks
  // is skipped.
  void Bind();
  // The lists go with the window's tree: nothing is shown from now on.
  void Unbind() { installed_ = nullptr; history_ = nullptr; }
  // Reads the installed list and the newest history and fills both lists.
  void Fill();
  // The engine changed `item`: an installed row shows its new state.
  void RefreshRow(const AppInstallItem& item);

  // Every updatable application once, as its first copy in lists 0 to 16.
  static std::vector<AppInstallItem> Updatable(const CAppCatalog& store);

 private:
  // 全部更新 is usable while some row offers an update.
  void EnableUpdateAll();

  SOUI::SHostWnd& window_;
  IAppRowOwner& owner_;
  const ShellServices& services_;
  MySoftwareAdapter* installed_ = nullptr;  // owned by its list
  InstallHistoryAdapter* history_ = nullptr;
};

}  // namespace tessaly
