// Where a host window sits and how it shows: its default place, moves, shows and hides, and
// its translucency with the shadow band's mask where nothing composites.
#include "toolkit/soui/SHostWnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "toolkit/soui/Compositing.h"
#include "toolkit/soui/SHostParts.h"
#include "toolkit/soui/SHostWidget.h"

namespace SOUI {
namespace {

using hostwnd::kMaxHostSide;
using hostwnd::LiveHosts;

// Each show takes the next number, so a larger shownAt_ means a later show and 0 means never
// shown.
uint64_t& ShowCounter() {
  static uint64_t counter = 0;
  return counter;
}
}  // namespace

// The wish and the outcome are kept apart because UpdateShadowMask acts on the case where they
// differ. Both must be set before it is called.
void SHostWnd::ApplyTranslucency(bool wanted) {
  wantsTranslucent_ = wanted;
  translucent_ = wanted && DesktopComposites();
  if (widget_) widget_->setAttribute(Qt::WA_TranslucentBackground, translucent_);
  UpdateShadowMask();
}

// Depends on the size, the margin and both translucency flags, so it has to run again after a
// change to them.
void SHostWnd::UpdateShadowMask() {
  if (!widget_) return;
  const CRect& m = hostMargin_;
  const bool hasMargin = m.left > 0 || m.top > 0 || m.right > 0 || m.bottom > 0;
  // With a 400 by 300 window and margins of 10 on each side, the mask is the 380 by 280 rectangle
  // at 10,10. The lower bound of 1 keeps the mask from being empty when the margins are larger
  // than the window.
  if (wantsTranslucent_ && !translucent_ && hasMargin) {
    // Nothing composites the shadow band, which would show black: the window ends inside it.
    widget_->setMask(QRegion(m.left, m.top, std::max(1, width_ - m.left - m.right), std::max(1, height_ - m.top - m.bottom)));
  } else if (!widget_->mask().isEmpty()) {
    widget_->clearMask();
  }
}

CPoint SHostWnd::DefaultPosition(HWND owner) const {
  // A window can serve as anchor only while it is visible and not minimised. Popups that refuse
  // activation are passed over, as is this host itself.
  auto usable = [this](const SHostWnd* h) {
    return h && h != this && h->widget_ && h->widget_->isVisible() && !h->widget_->isMinimized() && !h->noActivate_;
  };
  const SHostWnd* anchor = FromHwnd(owner);
  if (!usable(anchor)) {
    // An ownerless dialog or message box belongs to the window in front: the active one, else
    // the one shown last.
    anchor = nullptr;
    QWidget* active = QApplication::activeWindow();
    for (const SHostWnd* h : LiveHosts()) {
      if (!usable(h)) continue;
      // The active window wins at once, whatever was found before it; otherwise the loop ends with
      // the highest shownAt_.
      if (h->widget_ == active) {
        anchor = h;
        break;
      }
      if (!anchor || h->shownAt_ > anchor->shownAt_) anchor = h;
    }
  }
  QScreen* screen = anchor ? anchor->widget_->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  const int w = std::max(width_, 1), h = std::max(height_, 1);
  // Without any screen the area is the window's own size at 0,0, so the sums below still give a
  // valid place.
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, w, h);
  const QRect around = anchor ? anchor->widget_->geometry() : avail;
  // Centres on the anchor, or on the available area without one: an anchor at x 100, 800 wide,
  // puts a window 400 wide at 100 + (800 - 400) / 2 = 300.
  int x = around.x() + (around.width() - w) / 2;
  int y = around.y() + (around.height() - h) / 2;
  // On the screen, its top-left corner first when it is larger.
  x = std::max(avail.left(), std::min(x, avail.left() + avail.width() - w));
  // The outer max wins when both limits conflict. For a window 1200 high in an area of 1040 from
  // 0, the inner min gives at most -160 and the max brings it back to 0.
  y = std::max(avail.top(), std::min(y, avail.top() + avail.height() - h));
  return {x, y};
}

// The return value tells whether the window was visible before the call, not whether the call
// worked; FALSE also stands for a host without a window.
BOOL SHostWnd::ShowWindow(int cmd) {
  if (!widget_) return FALSE;
  const bool was = widget_->isVisible();
  // Every command but SW_HIDE counts as a show, minimising included; DefaultPosition skips
  // minimised windows by itself.
  if (cmd != SW_HIDE) shownAt_ = ++ShowCounter();
  switch (cmd) {
    case SW_HIDE:
      widget_->hide();
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      widget_->showMinimized();
      break;
    case SW_SHOWNOACTIVATE:
      widget_->setAttribute(Qt::WA_ShowWithoutActivating);
      widget_->show();
      break;
    case SW_RESTORE:
      widget_->showNormal();
      break;
    default:
      widget_->showNormal();
      // Raising and activating are left out for popups that must not take the focus and on Qt's
      // offscreen platform.
      if (!noActivate_ && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        widget_->raise();
        widget_->activateWindow();
      }
      break;
  }
  return was ? TRUE : FALSE;
}

// Of the insertAfter values only HWND_TOPMOST has an effect, and nothing here takes the topmost
// state back.
BOOL SHostWnd::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!widget_) return FALSE;
  if (insertAfter == HWND_TOPMOST && !topmost_) {
    topmost_ = true;
    widget_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  if (!(flags & SWP_NOSIZE)) {
    // The stored size may be 0, but the widget gets at least 1 by 1. For example, cx of 9000 is
    // cut to 8192.
    width_ = std::clamp(cx, 0, kMaxHostSide);
    height_ = std::clamp(cy, 0, kMaxHostSide);
    widget_->setFixedSize(std::max(width_, 1), std::max(height_, 1));
    UpdateShadowMask();
    // Only marks the layout dirty and asks for a repaint; the tree is laid out by the next
    // EnsureLayout, at the latest when the widget paints.
    OnRelayout();
  }
  if (!(flags & SWP_NOMOVE)) widget_->move(x, y);
  if (flags & SWP_SHOWWINDOW) {
    shownAt_ = ++ShowCounter();
    if (flags & SWP_NOACTIVATE) widget_->setAttribute(Qt::WA_ShowWithoutActivating);
    widget_->show();
  }
  if (flags & SWP_HIDEWINDOW) widget_->hide();
  return TRUE;
}

BOOL SHostWnd::MoveWindow(int x, int y, int cx, int cy) { return SetWindowPos(nullptr, x, y, cx, cy, SWP_NOZORDER); }

CRect SHostWnd::GetWindowRectScreen() const {
  if (!widget_) return {};
  // Right and bottom are computed as left plus width and top plus height because QRect::right() is
  // one less: left 100 and width 300 give 400 here, not 399.
  const QRect g = widget_->geometry();
  return CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

CPoint SHostWnd::ClientToScreen(CPoint p) const {
  // Without a native window the point comes back unchanged.
  if (!widget_) return p;
  const QPoint g = widget_->mapToGlobal(QPoint(p.x, p.y));
  return {g.x(), g.y()};
}

CRect SHostWnd::GetMonitorRect() const {
  QScreen* screen = widget_ ? widget_->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect g = screen->geometry();
  return CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

bool SHostWnd::IsVisibleNative() const { return widget_ && widget_->isVisible(); }
bool SHostWnd::IsMinimized() const { return widget_ && widget_->isMinimized(); }

}  // namespace SOUI
