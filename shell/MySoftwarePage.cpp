/*
 * Shows the installed applications and the newest install attempts through two adapters that
 * belong to their lists. Bind must run first, since filling and refreshing skip an adapter pointer
 * that is still null. Fill and RefreshRow both end by working out again whether the update button
 * is enabled.
 */
#include "shell/MySoftwarePage.h"

#include <unordered_set>

namespace tessaly {

CMySoftwarePage::CMySoftwarePage(SOUI::SHostWnd& window, IAppRowOwner& owner, const ShellServices& services)
    : window_(window), owner_(owner), services_(services) {}

void CMySoftwarePage::Bind() {
  // One adapter in place is enough to end a second call, so no list has its adapter replaced;
  // Unbind clears both pointers.
  if (installed_ || history_) return;
  if (auto* list = window_.FindChildByName2<SOUI::SListView>(L"lv_my_software")) {
    installed_ = new MySoftwareAdapter(&owner_);
    list->SetAdapter(installed_);
    installed_->Release();
  }
  if (auto* list = window_.FindChildByName2<SOUI::SListView>(L"lv_my_history")) {
    history_ = new InstallHistoryAdapter([open = services_.openFile](const std::string& log) {
      if (open) (void)open(log);
    });
    list->SetAdapter(history_);
    history_->Release();
  }
}

void CMySoftwarePage::Fill() {
  IInstallHistory* remembered = services_.history;
  if (installed_ && services_.engine.catalog) {
    installed_->SetRows(InstalledRows(*services_.engine.catalog,
                                      remembered ? remembered->InstalledApps() : std::vector<InstalledApp>{}));
    installed_->notifyDataSetChanged();
  }
  if (history_) {
    history_->SetRows(remembered ? remembered->History(kHistoryRows) : std::vector<InstallAttempt>{});
    history_->notifyDataSetChanged();
  }
  EnableUpdateAll();
}

void CMySoftwarePage::RefreshRow(const AppInstallItem& item) {
  if (!installed_) return;
  installed_->UpdateRow(item);
  EnableUpdateAll();
}

void CMySoftwarePage::EnableUpdateAll() {
  SOUI::SWindow* button = window_.FindChildByName(L"app_install_btn_update_all");
  if (!button || !installed_) return;
  bool any = false;
  for (const InstalledRow& row : installed_->Rows())
    any = any || (row.listed && row.state == static_cast<std::int32_t>(AppState::Updatable));
  // Skips a button already in the right state: with an updatable row, an enabled button compares
  // false with false.
  if (button->IsDisabled() == !any) return;
  button->EnableWindow(any ? TRUE : FALSE, TRUE);
}

std::vector<AppInstallItem> CMySoftwarePage::Updatable(const CAppCatalog& store) {
  std::vector<AppInstallItem> updatable;
  std::unordered_set<std::string> taken;
  std::vector<AppInstallItem> items;
  for (int list = 0; list < kCategoryCount; ++list) {
    store.CopyList(list, items);
    for (const AppInstallItem& item : items) {
      // The state is tested before the id is taken: a copy in list 2 that is not updatable leaves
      // room for an updatable one in list 5, while a further updatable copy fails the insert.
      if (item.state == static_cast<std::int32_t>(AppState::Updatable) && taken.insert(item->id).second)
        updatable.push_back(item);
    }
  }
  return updatable;
}

}  // namespace tessaly
