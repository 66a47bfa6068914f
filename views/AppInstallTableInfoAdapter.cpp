/*
 * Shows the application rows of a list page and carries ticks, hovering and state changes between
 * panels, rows and catalog. The rows are copies, so a tick made on screen is written both to the
 * row and to the store, and UpdateRow brings a changed record into the rows showing that
 * application. An index from application id to positions is filled and cleared together with the
 * rows. Handlers change the row first and then notify, and getView draws the panel from the row
 * again.
 */
#include "views/AppInstallTableInfoAdapter.h"

#include "toolkit/soui/SAccessible.h"
#include "views/RowSpeech.h"

namespace tessaly {

using SOUI::EventArgs;
using SOUI::SWindow;

// Name, texts, icon and the hover mark stay as the row has them. The tick is overwritten too, so
// the record passed in must carry the current one.
void CopyStateFields(AppInstallItem& row, const AppInstallItem& record) {
  row.checked = record.checked;
  row.paused = record.paused;
  row.progress = record.progress;
  row.state = record.state;
  row.progressText = record.progressText;
  row.sizeBytes = record.sizeBytes;
  row.reasonText = record.reasonText;
  row.installedVersion = record.installedVersion;
}

AppInstallTableInfoAdapter::AppInstallTableInfoAdapter(IAppRowOwner* owner, CAppCatalog* store)
    : owner_(owner), store_(store), requests_(owner, [this](int position) { return RowAt(position); }) {}
AppInstallTableInfoAdapter::~AppInstallTableInfoAdapter() = default;

// Handlers and updates pass positions through here first; null means the position is outside the
// rows. The pointer does not outlast a change to the number of rows.
const AppInstallItem* AppInstallTableInfoAdapter::RowAt(int position) const {
  if (position < 0 || position >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(position)];
}

void AppInstallTableInfoAdapter::AddRow(const AppInstallItem& item) {
  // The size before push_back is the position the new row will get, so this line has to come
  // first.
  positionsById_[item->id].push_back(static_cast<int>(rows_.size()));
  rows_.push_back(item);
  // The record may be a copy of a row that was highlighted; a new row starts without the mark.
  rows_.back().hovered = false;
}

// Both go together: positions left in the index would point past the end of the emptied rows in
// the next update.
void AppInstallTableInfoAdapter::ClearRows() {
  rows_.clear();
  positionsById_.clear();
}

// Touches only the copies in this list. It neither writes the store nor sends a notification, so
// panels already shown are not refilled from here.
void AppInstallTableInfoAdapter::CheckAll(bool checked) {
  for (auto& r : rows_) r.checked = checked;
}

bool AppInstallTableInfoAdapter::UpdateRow(int position, const AppInstallItem& item) {
  const AppInstallItem* target = RowAt(position);
  if (!target || (*target)->id != item->id) return false;
  // The row's own id is indexed. Filling a row (the notify) adds and clears no rows.
  const std::vector<int>& positions = positionsById_.find(item->id)->second;
  // An application listed at positions 2 and 7 gets both rows changed, whichever of the two the
  // caller named.
  for (int p : positions) {
    CopyStateFields(rows_[static_cast<size_t>(p)], item);
    notifyItemDataChanged(p);
  }
  return true;
}

int AppInstallTableInfoAdapter::getCount() { return static_cast<int>(rows_.size()); }

void AppInstallTableInfoAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
  pItem->SubscribeEvent(SOUI::EVT_ITEMPANEL_HOVER, SOUI::Subscriber(&AppInstallTableInfoAdapter::OnHover, this));
  const AppInstallItem* row = RowAt(position);
  if (!row) return;
  const AppInstallItem& r = *row;

  // Both skins are set explicitly, since the panel may still wear the highlight of the row it
  // showed before.
  if (SWindow* hover = pItem->FindChildByName(L"App_Selected_Hover"))
    hover->SetAttribute(L"skin", r.hovered ? L"_skin.item.hover.bk" : L"_skin.checkbox.focusskin.null", FALSE);
  SetChildText(pItem, L"app_install_name_top", r->name);
  SetChildText(pItem, L"app_install_name_bottom", r->info);
  SetChildText(pItem, L"app_install_size", r->sizeText);

  if (SWindow* check = pItem->FindChildByName(L"item_checkbox")) {
    check->SubscribeEvent(SOUI::EVT_STATECHANGED, SOUI::Subscriber(&AppInstallTableInfoAdapter::OnCheck, this));
    // Not muted: a change runs the check handler, which writes the same value back to this
    // row and the store (it adds or removes no rows, so `r` stays valid).
    check->SetCheck(r.checked ? TRUE : FALSE);
  }

  // The icon and both text buttons lead to the same details request.
  for (const wchar_t* name : {L"app_icon_button", L"button_app_install_name_top", L"button_app_install_name_bottom"})
    Subscribe(pItem, name, &RowRequests::OnDetails, requests_);
  ShowImageFile(pItem->FindChildByName2<SOUI::SImageWnd>(L"app_install_icon"), r->iconFile);
  ShowStatePage(pItem, r, pItem->FindChildByName2<SOUI::SProgress>(L"pro_download"), requests_);
  SOUI::SetAccessibleName(pItem, RowAccessibleName(r));
}

bool AppInstallTableInfoAdapter::OnCheck(EventArgs* e) {
  auto* change = static_cast<SOUI::EventSwndStateChanged*>(e);
  // The event also reports other state changes of the box; those without the check bit are none of
  // this handler's business.
  if (!change->CheckState(SOUI::WndState_Check)) return false;
  auto* sender = dynamic_cast<SWindow*>(e->sender);
  SOUI::SItemPanel* panel = sender ? SOUI::SItemPanel::FromChild(sender) : nullptr;
  // The position is read from the panel at the time of the event, since a panel can be filled for
  // another row after the handler was connected.
  if (!panel || !RowAt(panel->GetItemIndex())) return false;
  AppInstallItem& r = rows_[static_cast<size_t>(panel->GetItemIndex())];
  r.checked = (change->dwNewState & SOUI::WndState_Check) != 0;
  // The row's own category and id name the record in the store, so the list page's number is not
  // needed here.
  if (store_) store_->SetChecked(r.category, r->id, r.checked);
  return true;
}

bool AppInstallTableInfoAdapter::OnHover(EventArgs* e) {
  auto* panel = dynamic_cast<SOUI::SItemPanel*>(e->sender);
  if (!panel || !RowAt(panel->GetItemIndex())) return false;
  const int hovered = panel->GetItemIndex();
  // Nothing clears the highlight when the mouse leaves: the last row hovered keeps it.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const bool now = static_cast<int>(i) == hovered;
    // Rows whose mark does not change are not notified: moving from row 2 to row 5 refills those
    // two, and a repeated event on row 5 refills none.
    if (rows_[i].hovered == now) continue;
    rows_[i].hovered = now;
    notifyItemDataChanged(static_cast<int>(i));
  }
  return true;
}

}  // namespace tessaly
