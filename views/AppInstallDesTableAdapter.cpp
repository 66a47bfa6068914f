/*
 * Fills the detail page's item from stored application rows and turns two neighbouring screenshot
 * panes in step. getView writes a row's texts, icon, state page and pictures into the panel and
 * connects the two arrow controls; a click there moves both pane indexes and calls
 * notifyDataSetChanged so that the item is filled again with them. UpdateRow brings state changes
 * of an application into its rows without touching the carousel. The indexes belong to the
 * adapter, so ClearRows leaves them as they are.
 */
#include "views/AppInstallDesTableAdapter.h"

#include <string>

#include "toolkit/soui/SAccessible.h"
#include "views/AppInstallTableInfoAdapter.h"
#include "views/RowSpeech.h"

namespace tessaly {

using SOUI::EventArgs;
using SOUI::SWindow;

// requests_ gets a lookup instead of a row, so a request finds what is at that position when it is
// made, or null if the rows have been cleared since.
AppInstallDesTableAdapter::AppInstallDesTableAdapter(IAppRowOwner* owner)
    : owner_(owner), requests_(owner, [this](int position) { return RowAt(position); }) {}
AppInstallDesTableAdapter::~AppInstallDesTableAdapter() = default;

// The pointer leads into rows_ and is good only until a row is added or the rows are cleared.
const AppInstallItem* AppInstallDesTableAdapter::RowAt(int position) const {
  if (position < 0 || position >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(position)];
}

void AppInstallDesTableAdapter::AddRow(const AppInstallItem& item) { rows_.push_back(item); }
void AppInstallDesTableAdapter::ClearRows() { rows_.clear(); }

bool AppInstallDesTableAdapter::UpdateRow(int position, const AppInstallItem& item) {
  const AppInstallItem* target = RowAt(position);
  // The id is compared because the rows may have been replaced since the caller learned the
  // position; without it one application's state could land on another.
  if (!target || (*target)->id != item->id) return false;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i]->id != item->id) continue;
    CopyStateFields(rows_[i], item);
    notifyItemDataChanged(static_cast<int>(i));
  }
  return true;
}

// Both panes step together and wrap from 3 to 1, so they never show the same picture: (1,2),
// (2,3), (3,1), then (1,2) again.
void AppInstallDesTableAdapter::Next() {
  left_ = left_ < 3 ? left_ + 1 : 1;
  right_ = right_ < 3 ? right_ + 1 : 1;
  notifyDataSetChanged();
}

// The same round backwards: (1,2), (3,1), (2,3), (1,2).
void AppInstallDesTableAdapter::Previous() {
  left_ = left_ > 1 ? left_ - 1 : 3;
  right_ = right_ > 1 ? right_ - 1 : 3;
  notifyDataSetChanged();
}

bool AppInstallDesTableAdapter::OnNext(EventArgs*) {
  Next();
  return true;
}

bool AppInstallDesTableAdapter::OnPrevious(EventArgs*) {
  Previous();
  return true;
}

int AppInstallDesTableAdapter::getCount() { return static_cast<int>(rows_.size()); }

// `index` counts from 1 and imgFiles from 0, so it must be 1 to 3 here. The image is looked up
// inside its own tab control; without that control the pane is left alone.
void AppInstallDesTableAdapter::ShowPane(SWindow* panel, const AppInstallItem& r, const wchar_t* tab,
                                         const wchar_t* image, int index) {
  auto* pages = panel->FindChildByName2<SOUI::STabCtrl>(tab);
  if (!pages) return;
  ShowImageFile(pages->FindChildByName2<SOUI::SImageWnd>(image), r->imgFiles[static_cast<size_t>(index - 1)]);
  pages->SetCurSel(0);
}

void AppInstallDesTableAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
  const AppInstallItem* row = RowAt(position);
  if (!row) return;
  const AppInstallItem& r = *row;

  SetChildText(pItem, L"app_table_des_name", r->name);
  SetChildText(pItem, L"app_table_des_time", L"发布时间: " + r->updated_at);
  SetChildText(pItem, L"app_table_des_size", L"大小: " + r->sizeText);
  SetChildText(pItem, L"app_table_des_version", L"版本:" + r->version);
  // Beside the catalog's version, the one on this machine when it is older.
  const bool updatable = r.state == static_cast<std::int32_t>(AppState::Updatable);
  // When there is no update the text is set to empty rather than skipped, which clears what an
  // earlier fill left in the panel.
  SetChildText(pItem, L"app_table_des_installed_version",
               updatable ? L"已安装版本:" + r.installedVersion + L"，可更新" : std::wstring());
  SetChildText(pItem, L"app_table_des_name_full", r->des);
  SetChildText(pItem, L"app_table_des_name_info", r->info);
  ShowImageFile(pItem->FindChildByName2<SOUI::SImageWnd>(L"app_table_des_icon"), r->iconFile);
  ShowStatePage(pItem, r, nullptr, requests_);
  SOUI::SetAccessibleName(pItem, RowAccessibleName(r));

  ShowPane(pItem, r, L"tab_commercial_left", L"commercial_image_table_left_1", left_);
  ShowPane(pItem, r, L"tab_commercial_right", L"commercial_image_table_right_1", right_);
  if (SWindow* prev = pItem->FindChildByName(L"commercial_table_btn_left"))
    prev->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&AppInstallDesTableAdapter::OnPrevious, this));
  if (SWindow* next = pItem->FindChildByName(L"ommercial_table_btn_right"))
    next->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&AppInstallDesTableAdapter::OnNext, this));

  // The screenshot in neither pane has the grey dot.
  const int hidden = 6 - left_ - right_;
  for (int dot = 1; dot <= 3; ++dot) {
    const std::wstring name = L"commercial_image_table_dot_" + std::to_wstring(dot);
    if (SWindow* w = pItem->FindChildByName(name.c_str()))
      w->SetAttribute(L"skin", dot == hidden ? L"_skin.item.dot.gray" : L"_skin.item.dot.green", FALSE);
  }
}

}  // namespace tessaly
