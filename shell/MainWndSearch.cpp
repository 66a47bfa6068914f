// The search box: its search, its suggestions and the one taken from them.
#include "shell/MainWnd.h"

#include <exception>

#include "common/Text.h"
#include "views/PopWndInvestigate.h"
#include "views/Suggestions.h"

namespace tessaly {

std::vector<AppInstallItem> CMainWnd::SearchStore(const std::wstring& keyword) const {
  std::vector<AppInstallItem> matches;
  try {
    catalog_.Search(ToNarrow(keyword), matches);
  } catch (const std::exception&) {
    matches.clear();  // a keyword that cannot be converted matches nothing
  }
  return matches;
}

void CMainWnd::Search() {
  // What the search shows is the answer: suggestions still to come would only cover it.
  if (auto* box = FindChildByID2<SOUI::SSearchDropdownList_1>(kSearchBoxId)) box->SearchRan();
  SOUI::SWindow* edit = FindChildByName(L"edit_input_1");
  const std::wstring keyword = edit ? edit->GetWindowText() : std::wstring();
  if (keyword.empty()) {
    ShowMessage(L"关键字不能为空!", MB_OK);
    return;
  }
  std::vector<AppInstallItem> matches = SearchStore(keyword);
  if (matches.size() > 1) {
    if (AppInstallTableInfoAdapter* adapter = RowAdapter(kSearchList)) {
      adapter->ClearRows();
      catalog_.ClearSearchResults();
      for (AppInstallItem& match : matches) {
        match.homeCategory = match.category;
        match.category = kSearchList;
        adapter->AddRow(match);
        catalog_.AddSearchResult(match);
      }
      adapter->notifyDataSetChanged();
    }
  }
  if (matches.empty()) {
    SelectPage(kNoResultPage);
  } else if (matches.size() == 1) {
    OpenDetails(matches[0].homeCategory, matches[0].category, matches[0]->id);
  } else {
    ShowPage(kSearchList);
  }
}

void CMainWnd::FillSuggestions(SOUI::EventFillSearchDropdownList_1* e) {
  tessaly::FillSuggestions(catalog_, e, this);
}

void CMainWnd::TakeSuggestion(SOUI::EventDropdownListSelected_1* e) {
  if (e->selection == -1 || e->dropDown == nullptr) return;
  // The drop-down is still there while its end is told; its list holds the suggestions.
  SOUI::SListView* list = e->dropDown->FindChildByName2<SOUI::SListView>(L"lv_dropdown_1");
  auto* adapter = list ? dynamic_cast<SOUI::SDriverSearchAdapter*>(list->GetAdapter()) : nullptr;
  SOUI::SStringW text;
  if (!adapter || !adapter->SuggestionAt(e->selection, &text)) return;
  if (SOUI::SWindow* edit = FindChildByName(L"edit_input_1")) edit->SetWindowText(text.c_str());
}

}  // namespace tessaly
