/*
 * Keeps one selected category and shows the categories as image check boxes in a list column. A
 * click reaches OnSelect, which finds the position through the box's panel, rewrites the
 * selection, has the list refill through getView, and then asks the owner for that page. After
 * construction OnSelect is the only writer of the selection array.
 */
#include "views/SoftUpgradeAdapter.h"

#include "catalog/AppCatalog.h"
#include "toolkit/soui/SAccessible.h"

namespace tessaly {

SoftUpgradeAdapter::SoftUpgradeAdapter(IAppRowOwner* owner) : owner_(owner) { selected_[0] = true; }
SoftUpgradeAdapter::~SoftUpgradeAdapter() = default;

int SoftUpgradeAdapter::Selected() const {
  for (size_t i = 0; i < selected_.size(); ++i)
    if (selected_[i]) return static_cast<int>(i);
  return -1;
}

int SoftUpgradeAdapter::getCount() { return static_cast<int>(selected_.size()); }

std::wstring SoftUpgradeAdapter::SkinOf(int index) {
  // Index 10 gives tb_11, index 11 gives tb_13 and the last one, 16, gives tb_18.
  return L"_skin.op.checkbox.tb_" + std::to_wstring(index <= 10 ? index + 1 : index + 2);
}

void SoftUpgradeAdapter::getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
  if (position < 0 || position >= getCount()) return;
  SOUI::SWindow* check = pItem->FindChildByName(L"item_op_checkbox");
  if (!check) return;
  check->SubscribeEvent(SOUI::EVT_STATECHANGED, SOUI::Subscriber(&SoftUpgradeAdapter::OnSelect, this));
  // Filling never runs the handler.
  check->GetEventSet()->setMutedState(true);
  // A SetCheck that reached OnSelect would change the selection and notify again in the middle of
  // this fill.
  check->SetCheck(selected_[static_cast<size_t>(position)] ? TRUE : FALSE);
  check->GetEventSet()->setMutedState(false);
  check->SetAttribute(L"skin", SkinOf(position).c_str(), FALSE);
  // The category's name is in its picture only: readers get it as a page tab.
  SOUI::SetAccessibleName(pItem, CategoryName(position));
  SOUI::SetAccessibleName(check, CategoryName(position));
  SOUI::SetAccessibleRole(check, QAccessible::PageTab);
}

bool SoftUpgradeAdapter::OnSelect(SOUI::EventArgs* e) {
  auto* change = static_cast<SOUI::EventSwndStateChanged*>(e);
  if (!change->CheckState(SOUI::WndState_Check)) return false;
  auto* sender = dynamic_cast<SOUI::SWindow*>(e->sender);
  SOUI::SItemPanel* panel = sender ? SOUI::SItemPanel::FromChild(sender) : nullptr;
  // The position is read from the panel when the event arrives; no index is stored with the
  // subscription.
  const int position = panel ? panel->GetItemIndex() : -1;
  if (position < 0 || position >= getCount()) return false;
  // Clearing all entries before setting one keeps exactly one box checked.
  selected_.fill(false);
  selected_[static_cast<size_t>(position)] = true;
  notifyDataSetChanged();
  // Clicking the selected box unchecks it; it is checked again above and asks again.
  if (owner_) owner_->RequestPage(position);
  return true;
}

}  // namespace tessaly
