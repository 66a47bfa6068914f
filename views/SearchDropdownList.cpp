#include "views/SearchDropdownList.h"

namespace SOUI {

SDropdownList_1::SDropdownList_1(SSearchDropdownList_1* owner) : SDropDownWnd(owner), box_(owner) {}
SDropdownList_1::~SDropdownList_1() = default;
BOOL SDropdownList_1::Create(pugi::xml_node) { return FALSE; }
CSize SDropdownList_1::GetDesiredSize() { return {}; }
BOOL SDropdownList_1::PreTranslateMessage(MSG* pMsg) { return SDropDownWnd::PreTranslateMessage(pMsg); }

SSearchDropdownList_1::SSearchDropdownList_1() = default;
SSearchDropdownList_1::~SSearchDropdownList_1() = default;
BOOL SSearchDropdownList_1::CreateChildren(pugi::xml_node node) { return SWindow::CreateChildren(node); }
bool SSearchDropdownList_1::IsOwnChildElement(const char* tag) const { return std::string(tag) == "popupStyle_1"; }
bool SSearchDropdownList_1::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  if (name == "dropAlign" || name == "maxDropHeight") return true;
  return SWindow::SetAttribute(name, value, loading);
}
bool SSearchDropdownList_1::OnRelayEvent(EventArgs& e) { return SWindow::OnRelayEvent(e); }
void SSearchDropdownList_1::OnTimer(char) {}
void SSearchDropdownList_1::OnCreateDropDown(SDropDownWnd*) {}
void SSearchDropdownList_1::OnDestroyDropDown(SDropDownWnd*) { dropDown_ = nullptr; }
bool SSearchDropdownList_1::OnEditNotify(EventArgs*) { return false; }
void SSearchDropdownList_1::RequestFill() {}
void SSearchDropdownList_1::PlaceDropDown() {}

SDriverSearchAdapter::SDriverSearchAdapter(void* owner) : owner_(owner) {}
void SDriverSearchAdapter::AddSuggestion(const SStringW& text) { suggestions_.push_back(text); }
bool SDriverSearchAdapter::SuggestionAt(int index, SStringW* text) const {
  if (index < 0 || index >= static_cast<int>(suggestions_.size())) return false;
  *text = suggestions_[static_cast<size_t>(index)];
  return true;
}
int SDriverSearchAdapter::getCount() { return static_cast<int>(suggestions_.size()); }
void SDriverSearchAdapter::getView(int, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
}

}  // namespace SOUI
