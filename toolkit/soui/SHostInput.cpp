// Input: the mouse's hover, presses, drags and wheel, the capture, the keyboard's focus and the
// keys no control took.
#include "toolkit/soui/SHostWnd.h"

#include <QGuiApplication>

#include "toolkit/soui/SAccessible.h"
#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SFocus.h"
#include "toolkit/soui/SHostParts.h"
#include "toolkit/soui/SHostWidget.h"
#include "toolkit/soui/SListView.h"

namespace SOUI {
namespace {

using hostwnd::Local;
using hostwnd::NextUp;

// Keys that scroll a list; the list under the mouse takes them when the focus does not.
bool IsScrollKey(UINT vk) {
  return vk == VK_PRIOR || vk == VK_NEXT || vk == VK_UP || vk == VK_DOWN || vk == VK_HOME || vk == VK_END ||
         vk == VK_SPACE;
}

}  // namespace

void SHostWnd::SetCapture() {
  // The offscreen platform has no grab; presses outside still arrive in tests by hand.
  if (widget_ && QGuiApplication::platformName() != QLatin1String("offscreen")) widget_->grabMouse();
}

void SHostWnd::ReleaseCapture() {
  if (widget_ && QWidget::mouseGrabber() == widget_) widget_->releaseMouse();
}

void SHostWnd::OnSetCapture(SWindow* w) {
  capture_ = w;
  SetCapture();
}

void SHostWnd::OnReleaseCapture(SWindow* w) {
  if (capture_ != w) return;
  capture_ = nullptr;
  ReleaseCapture();
}

void SHostWnd::OnSetFocus(SWindow* w) {
  const bool byKey = focusingByKey_ && w;
  if (focus_ == w) {
    if (focusByKey_ != byKey && w) w->Invalidate();  // the ring comes or goes
    focusByKey_ = byKey;
    return;
  }
  SWindow* old = focus_;
  focus_ = w;
  focusByKey_ = byKey;
  if (old) old->Invalidate();
  if (w) w->Invalidate();
  if (byKey && widget_) {
    // The typing follows the keyboard's focus: into an edit, or back to the window.
    auto* edit = dynamic_cast<SEdit*>(w);
    if (edit && edit->NativeEdit()) edit->NativeEdit()->setFocus(Qt::TabFocusReason);
    else if (widget_->focusWidget() != widget_) widget_->setFocus(Qt::TabFocusReason);
  }
  AccessibleFocusChanged(w);
}

void SHostWnd::SetFocusFromKeyboard(SWindow* w) {
  focusingByKey_ = true;
  if (w) w->SetFocus();
  else OnSetFocus(nullptr);
  focusingByKey_ = false;
}

// ----- mouse and keys

SWindow* SHostWnd::HitTest(CPoint pt) {
  EnsureLayout();
  return root_ ? root_->HitTest(pt) : nullptr;
}

void SHostWnd::UpdateHover(SWindow* w) {
  if (w == hover_) return;
  SWindow* old = hover_;
  hover_ = w;
  SItemPanel* oldPanel = old ? SItemPanel::FromChild(old) : nullptr;
  SItemPanel* newPanel = w ? SItemPanel::FromChild(w) : nullptr;
  if (old) {
    old->ModifyState(0, WndState_Hover);
    old->OnMouseLeave();
  }
  if (oldPanel && (!newPanel || newPanel->GetListView() != oldPanel->GetListView()))
    oldPanel->GetListView()->PanelHovered(nullptr);
  if (w && hover_ == w) {
    if (!w->IsDisabled(true)) w->ModifyState(WndState_Hover, 0);
    w->OnMouseHover();
    if (widget_) {
      widget_->setToolTip(QString::fromStdWString(w->GetToolTipText()));
      widget_->setCursor(w->WantsHandCursor() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
  }
  if (newPanel && hover_ == w) newPanel->GetListView()->PanelHovered(newPanel);
}

bool SHostWnd::SimulateClick(SWindow* w) {
  if (!w || w->GetHostWnd() != this || !w->IsVisible(true)) return false;
  const CRect r = w->GetWindowRect();
  ISwndContainer* c = w->GetContainer();
  const CPoint o = c ? c->GetContainerOrigin() : CPoint{};
  const CPoint p{o.x + (r.left + r.right) / 2, o.y + (r.top + r.bottom) / 2};
  DispatchMouseMove(p);
  DispatchLButtonDown(p);
  DispatchLButtonUp(p);
  return true;
}

void SHostWnd::DispatchMouseMove(CPoint pt) {
  if (dragging_ && widget_) {
    const QPoint g = widget_->mapToGlobal(QPoint(pt.x, pt.y));
    widget_->move(dragStartRect_.left + g.x() - dragOrigin_.x, dragStartRect_.top + g.y() - dragOrigin_.y);
    return;
  }
  if (capture_) {
    capture_->OnMouseMove(Local(capture_, pt));
    return;
  }
  SWindow* hit = HitTest(pt);
  UpdateHover(hit);
  if (hit && hover_ == hit) hit->OnMouseMove(Local(hit, pt));
}

void SHostWnd::DispatchLButtonDown(CPoint pt) {
  SWindow* hit = HitTest(pt);
  UpdateHover(hit);
  if (!hit || hover_ != hit) return;
  if (hit->IsDragArea()) {
    if (widget_) {
      dragging_ = true;
      const QPoint g = widget_->mapToGlobal(QPoint(pt.x, pt.y));
      dragOrigin_ = {g.x(), g.y()};
      dragStartRect_ = GetWindowRectScreen();
    }
    return;
  }
  if (hit->IsFocusable()) OnSetFocus(hit);
  pressed_ = hit;
  hit->OnLButtonDown(Local(hit, pt));
}

void SHostWnd::DispatchLButtonUp(CPoint pt) {
  if (dragging_) {
    dragging_ = false;
    return;
  }
  SWindow* target = capture_ ? capture_ : pressed_;
  pressed_ = nullptr;
  if (target) target->OnLButtonUp(Local(target, pt));
}

void SHostWnd::DispatchWheel(int delta, CPoint pt) {
  for (SWindow* w = HitTest(pt); w; w = NextUp(w))
    if (w->OnMouseWheel(delta, Local(w, pt))) return;
}

void SHostWnd::DispatchMouseLeave() {
  if (!capture_) UpdateHover(nullptr);
}

bool SHostWnd::DispatchKeyDown(UINT vk) {
  if (FocusShownByKeyboard() && MoveFocusAcrossRows(this, vk)) return true;
  for (SWindow* w = focus_; w; w = NextUp(w))
    if (w->OnKeyDown(vk)) return true;
  if (!IsScrollKey(vk)) return false;
  for (SWindow* w = hover_; w; w = NextUp(w))
    if (w->OnKeyDown(vk)) return true;
  return false;
}

}  // namespace SOUI
