// Modal dialogs: their loop, their Return and Escape, and the hook tests drive them by.
#include "toolkit/soui/SHostWnd.h"

#include "toolkit/soui/SHostWidget.h"

namespace SOUI {
namespace {

ModalHook& TheModalHook() {
  static ModalHook hook;
  return hook;
}

}  // namespace

INT_PTR SHostDialog::DoModal(HWND owner) {
  ended_ = false;
  code_ = IDCANCEL;
  if (!Create(owner)) return IDCANCEL;
  SApplication* app = SApplication::getSingletonPtr();
  widget_->setWindowModality(Qt::ApplicationModal);
  SendMessage(WM_INITDIALOG, 0, 0);
  if (!ended_) {
    ShowWindow(SW_SHOWNORMAL);
    running_ = true;
    if (TheModalHook()) TheModalHook()(this);
    if (!ended_) app->RunLoop(&code_, &ended_);
    running_ = false;
  }
  const int code = ended_ ? code_ : IDCANCEL;
  DestroyWindow();
  return code;
}

void SHostDialog::EndDialog(INT_PTR code) {
  code_ = static_cast<int>(code);
  ended_ = true;
  if (widget_) widget_->hide();
}

LRESULT SHostDialog::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    EndDialog(IDCANCEL);
    return 0;
  }
  if (msg == WM_KEYDOWN) {
    if (SHostWnd::DefWindowProc(msg, wp, lp) == 0) return 0;
    return OnDialogKey(static_cast<UINT>(wp)) ? 0 : 1;
  }
  return SHostWnd::DefWindowProc(msg, wp, lp);
}

bool SHostDialog::OnDialogKey(UINT vk) {
  if (vk != VK_RETURN && vk != VK_ESCAPE) return false;
  SWindow* button = FindChildByID(vk == VK_RETURN ? IDOK : IDCANCEL);
  if (button && button->IsVisible(true) && !button->IsDisabled(true)) {
    button->OnClick();
    return true;
  }
  if (vk == VK_RETURN) return false;
  SendMessage(WM_CLOSE);
  return true;
}

void SetModalHook(ModalHook hook) { TheModalHook() = std::move(hook); }

}  // namespace SOUI
