// The answer to the search box's fill request, shared by the main window and its stand-ins.
#pragma once

#include "catalog/AppCatalog.h"
#include "views/SearchDropdownList.h"

namespace tessaly {

// Fills the drop-down's "lv_dropdown_1" with the names the store's search finds for the box's
// text, selects row 0 and asks for the drop-down to be shown. Nothing for fewer than two
// characters, no match, or no drop-down. Returns the list it filled, or nullptr.
SOUI::SListView* FillSuggestions(const CAppCatalog& store, SOUI::EventFillSearchDropdownList_1* e, void* owner);

}  // namespace tessaly
