/*
 * Answers a fill request in one pass: search the catalog, build an adapter from the matches, hand
 * it to the drop-down's list. Each early return comes before showPopup is set, so it leaves the
 * flag as the caller had it.
 */
#include "views/Suggestions.h"

#include <exception>
#include <vector>

#include "common/Text.h"

namespace tessaly {

SOUI::SListView* FillSuggestions(const CAppCatalog& store, SOUI::EventFillSearchDropdownList_1* e, void* owner) {
  if (e->keyText.size() < 2) return nullptr;
  std::vector<AppInstallItem> matches;
  try {
    store.Search(ToNarrow(e->keyText), matches);
  } catch (const std::exception&) {
    return nullptr;  // a keyword that cannot be converted matches nothing
  }
  if (matches.empty() || e->dropDown == nullptr) return nullptr;
  auto* list = e->dropDown->FindChildByName2<SOUI::SListView>(L"lv_dropdown_1");
  if (!list) return nullptr;
  auto* adapter = new SOUI::SDriverSearchAdapter(owner);
  for (const AppInstallItem& match : matches) adapter->AddSuggestion(match->name);
  list->SetAdapter(adapter);
  // Gives up the reference from new; the list's own keeps the adapter alive for the calls below.
  adapter->Release();
  list->SetSel(0, FALSE);
  adapter->notifyDataSetChanged();
  e->showPopup = true;
  return list;
}

}  // namespace tessaly
