// The views fixture with the real adapters bound to the main window's lists, as the main
// window's catalog bring-up binds them, and helpers to move records through their states.
#pragma once

#include <array>
#include <string>

#include "views/AppInstallDesTableAdapter.h"
#include "views/AppInstallTableInfoAdapter.h"
#include "views/SoftUpgradeAdapter.h"
#include "views/tests/ViewsFixture.h"

namespace tessaly::views_test {

class AdaptersFixture : public ViewsFixture {
 protected:
  // The list view of page 0 to 17 ("lv_app_install_table_N", N skipping 11), or of page 20.
  static std::wstring ListName(int page);
  // Loads the default catalog, binds every adapter for `owner` (the recording owner unless
  // given) and fills lists 0 to 16 from the store.
  void BindAll() { BindAll(&owner_); }
  void BindAll(IAppRowOwner* owner);
  SOUI::SListView* List(int page);
  // Shows page `page` of "tab_main_op" and lays the window out.
  void ShowPage(int page);
  // The panel of row `row` of page `page` (shown first), or null.
  SOUI::SItemPanel* Panel(int page, int row);
  // The detail page opened for the record `id` of list `list`, as the main window opens it.
  void OpenDetail(int list, const std::string& id);
  // Writes the state fields into the store's copy in `list` and refreshes its row, as the
  // engine and the main window's pump do.
  void Refresh(int list, const std::string& id, AppState state, bool paused = false, int progress = 0,
               const std::wstring& progressText = L"0", const std::wstring& reason = L"");
  AppInstallItem Record(int list, const std::string& id);
  // The picture an image control shows, or null for its placeholder skin.
  static SOUI::IBitmap* Picture(SOUI::SWindow* image);
  // The colour in the middle of that picture (#rrggbb), or "" for the placeholder.
  static std::string PictureRgb(SOUI::SWindow* image);
  static std::string Rgb(const QColor& c);
  static std::string SkinName(SOUI::SWindow* w);

  std::array<AppInstallTableInfoAdapter*, 18> rows_{};
  AppInstallDesTableAdapter* detail_ = nullptr;
  SoftUpgradeAdapter* column_ = nullptr;
};

}  // namespace tessaly::views_test
