// Drop-downs: popups that end with an exit code and delete themselves once the loop turns.
#include "toolkit/soui/SHostWnd.h"

#include <QTimer>

#include "toolkit/soui/SHostParts.h"
#include "toolkit/soui/SHostWidget.h"

namespace SOUI {

using hostwnd::Pump;

SDropDownWnd::SDropDownWnd(ISDropDownOwner* owner) : owner_(owner) {}

SDropDownWnd::~SDropDownWnd() {
  if (auto* app = SApplication::getSingletonPtr()) app->RemoveMessageFilter(this);
}

HWND SDropDownWnd::CreateDropDown(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
  HWND h = CreateEx(owner, style | WS_POPUP, exStyle | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, x, y, cx, cy);
  if (!h) return nullptr;
  if (auto* app = SApplication::getSingletonPtr()) app->AddMessageFilter(this);
  if (owner_) owner_->OnCreateDropDown(this);
  return h;
}

void SDropDownWnd::EndDropDown(UINT code) {
  if (ended_) return;
  ended_ = true;
  exitCode_ = code;
  if (auto* app = SApplication::getSingletonPtr()) app->RemoveMessageFilter(this);
  if (widget_) {
    ReleaseCapture();
    widget_->hide();
  }
  // The end is often asked for from inside this window's own event handling: finish later.
  QTimer::singleShot(0, Pump(), [this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) Finish();
  });
}

void SDropDownWnd::Finish() {
  if (!ended_) {
    ended_ = true;
    exitCode_ = IDCANCEL;
    if (auto* app = SApplication::getSingletonPtr()) app->RemoveMessageFilter(this);
    ReleaseCapture();
  }
  if (owner_) owner_->OnDestroyDropDown(this);
  DestroyWindow();
  delete this;
}

BOOL SDropDownWnd::PreTranslateMessage(MSG*) { return FALSE; }

void SDropDownWnd::OnPressOutside() { EndDropDown(IDCANCEL); }

LRESULT SDropDownWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == VK_ESCAPE) {
    EndDropDown(IDCANCEL);
    return 0;
  }
  if (msg == WM_KEYUP) return 0;
  return SHostWnd::DefWindowProc(msg, wp, lp);
}

}  // namespace SOUI
