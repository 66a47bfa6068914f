// The main window's keyboard commands besides Tab, Space and Return, which the toolkit handles.
#include <QWidget>

#include "shell/MainWnd.h"
#include "toolkit/soui/SFocus.h"

namespace tessaly {

namespace {

bool IsScrollKey(UINT key) { return key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_END; }

}  // namespace

bool CMainWnd::ReturnPressesFocus() {
  // Return typed into the search box searches; on a button the keyboard focused, it presses it.
  const bool fromEdit = !(Widget() && Widget()->hasFocus());
  return !fromEdit && FocusShownByKeyboard() && SOUI::PressesOnKey(GetFocus());
}

bool CMainWnd::TakeKeyboardCommand(UINT key) {
  const bool fromEdit = !(Widget() && Widget()->hasFocus());
  if (key == 'F' && SOUI::GetKeyState(SOUI::VK_CONTROL) < 0) {
    if (SOUI::SWindow* edit = FindChildByName(L"edit_input_1")) SetFocusFromKeyboard(edit);
    return true;
  }
  SOUI::STabCtrl* pages = Pages();
  const int page = pages ? pages->GetCurSel() : 0;
  const bool away = page == kSearchList || page == kNoResultPage || page == kDetailPage;
  const bool alt = SOUI::GetKeyState(SOUI::VK_MENU) < 0;
  if (away && ((key == VK_LEFT && alt) || (key == VK_BACK && !fromEdit))) {
    Back();
    return true;
  }
  // The detail page scrolls with the paging keys wherever the focus is, outside the edit.
  if (page == kDetailPage && !fromEdit && !alt && IsScrollKey(key)) {
    if (SOUI::SListView* detail = List(kDetailSlot)) detail->OnKeyDown(key);
    return true;
  }
  return false;
}

}  // namespace tessaly
