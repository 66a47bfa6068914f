#include "views/AppInstallTableInfoAdapter.h"

namespace tessaly {

AppInstallTableInfoAdapter::AppInstallTableInfoAdapter(IAppRowOwner* owner, CAppCatalog* store)
    : owner_(owner), store_(store) {}
AppInstallTableInfoAdapter::~AppInstallTableInfoAdapter() = default;

void AppInstallTableInfoAdapter::AddRow(const AppInstallItem& item) {
  rows_.push_back(item);
  rows_.back().hovered = false;
}
void AppInstallTableInfoAdapter::ClearRows() { rows_.clear(); }
void AppInstallTableInfoAdapter::CheckAll(bool checked) {
  for (auto& r : rows_) r.checked = checked;
}
bool AppInstallTableInfoAdapter::UpdateRow(int position, const AppInstallItem& item) {
  if (position < 0 || position >= static_cast<int>(rows_.size())) return false;
  AppInstallItem& r = rows_[static_cast<size_t>(position)];
  r.checked = item.checked;
  r.paused = item.paused;
  r.progress = item.progress;
  r.state = item.state;
  r.progressText = item.progressText;
  r.sizeBytes = item.sizeBytes;
  return true;
}
int AppInstallTableInfoAdapter::getCount() { return static_cast<int>(rows_.size()); }
void AppInstallTableInfoAdapter::getView(int, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
}

}  // namespace tessaly
