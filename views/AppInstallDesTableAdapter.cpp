#include "views/AppInstallDesTableAdapter.h"

namespace tessaly {

AppInstallDesTableAdapter::AppInstallDesTableAdapter(IAppRowOwner* owner) : owner_(owner) {}
AppInstallDesTableAdapter::~AppInstallDesTableAdapter() = default;

void AppInstallDesTableAdapter::AddRow(const AppInstallItem& item) { rows_.push_back(item); }
void AppInstallDesTableAdapter::ClearRows() { rows_.clear(); }
bool AppInstallDesTableAdapter::UpdateRow(int position, const AppInstallItem& item) {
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
void AppInstallDesTableAdapter::Next() {
  left_ = left_ < 3 ? left_ + 1 : 1;
  right_ = right_ < 3 ? right_ + 1 : 1;
  notifyDataSetChanged();
}
void AppInstallDesTableAdapter::Previous() {
  left_ = left_ > 1 ? left_ - 1 : 3;
  right_ = right_ > 1 ? right_ - 1 : 3;
  notifyDataSetChanged();
}
int AppInstallDesTableAdapter::getCount() { return static_cast<int>(rows_.size()); }
void AppInstallDesTableAdapter::getView(int, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
}

}  // namespace tessaly
