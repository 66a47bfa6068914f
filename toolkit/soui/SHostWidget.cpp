/*
 * Turns Qt's events for the native window into calls on its host: mouse moves and left clicks are
 * dispatched directly, while keys, closing and resizing go through SendMessage. Wheel and key
 * events are first offered to the application's message filter, which can end them there. Painting
 * lays the tree out first and then draws the invalid region. Handlers check host_, because the
 * widget outlives Detach until Qt deletes it.
 */
#include "toolkit/soui/SHostWidget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "toolkit/soui/QtKeys.h"
#include "toolkit/soui/SFocus.h"

namespace SOUI {
namespace {

// Each coordinate keeps its low 16 bits, x in the low word: -5 becomes 0xFFFB, so a reader must
// cast back to int16_t.
LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

CPoint Pt(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  return {p.x(), p.y()};
}

}  // namespace

HostWidget::HostWidget(SHostWnd* host, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), host_(host) {
  // Without tracking, Qt reports moves only while a button is down, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

void HostWidget::paintEvent(QPaintEvent* e) {
  if (!host_) return;
  host_->EnsureLayout();
  // Only what was invalidated: a caret blink or one row's refresh redraws its own rectangle.
  // Drawn straight into the window's backing store, which keeps the rest.
  host_->RenderRegion(this, rect(), e->region() & rect());
}

void HostWidget::mouseMoveEvent(QMouseEvent* e) {
  if (host_) host_->DispatchMouseMove(Pt(e));
}

void HostWidget::mousePressEvent(QMouseEvent* e) {
  if (!host_ || e->button() != Qt::LeftButton) return;
  if (auto* dd = dynamic_cast<SDropDownWnd*>(host_)) {
    // Such presses arrive while the drop-down holds the mouse; they go to OnPressOutside and not
    // to the tree.
    if (!rect().contains(e->position().toPoint())) {
      dd->OnPressOutside();
      return;
    }
  }
  host_->DispatchLButtonDown(Pt(e));
}

void HostWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (host_ && e->button() == Qt::LeftButton) host_->DispatchLButtonUp(Pt(e));
}

void HostWidget::leaveEvent(QEvent*) {
  if (host_) host_->DispatchMouseLeave();
}

void HostWidget::wheelEvent(QWheelEvent* e) {
  if (!host_) return;
  const QPoint p = e->position().toPoint();
  const int delta = e->angleDelta().y();
  const QPoint g = e->globalPosition().toPoint();
  // The filter sees global coordinates, as in a Windows wheel message, while the dispatch below
  // uses the widget's own.
  MSG m{host_->m_hWnd, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint32_t>(delta & 0xFFFF) << 16),
        PackPoint(g.x(), g.y())};
  if (auto* app = SApplication::getSingletonPtr())
    if (app->FilterMessage(&m)) return;
  host_->DispatchWheel(delta, CPoint{p.x(), p.y()});
}

void HostWidget::keyPressEvent(QKeyEvent* e) { Key(e, WM_KEYDOWN); }

bool HostWidget::focusNextPrevChild(bool next) {
  if (host_) MoveFocus(host_, next);
  // Returning true keeps Qt from moving the focus to another widget itself.
  return true;
}

void HostWidget::keyReleaseEvent(QKeyEvent* e) { Key(e, WM_KEYUP); }

void HostWidget::closeEvent(QCloseEvent* e) {
  // The program decides: WM_CLOSE goes to its message map and nothing closes by itself.
  e->ignore();
  if (host_) host_->SendMessage(WM_CLOSE);
}

void HostWidget::resizeEvent(QResizeEvent*) {
  if (!host_) return;
  // The new size is stored first, since the mask, the layout and WM_SIZE handlers all read it.
  host_->width_ = width();
  host_->height_ = height();
  host_->UpdateShadowMask();
  host_->OnRelayout();
  host_->SendMessage(WM_SIZE, 0, PackPoint(width(), height()));
}

void HostWidget::Key(QKeyEvent* e, UINT message) {
  if (!host_) return;
  const UINT vk = VirtualKeyOfQtKey(e->key());
  // Keys without a virtual key code stop here, before the filter.
  if (vk == 0) return;
  MSG m{host_->m_hWnd, message, vk, 1};
  if (auto* app = SApplication::getSingletonPtr())
    if (app->FilterMessage(&m)) return;
  // Key releases reach only the filter. A key press goes through the message map, then
  // DefWindowProc hands it to DispatchKeyDown.
  if (message == WM_KEYDOWN) host_->SendMessage(WM_KEYDOWN, vk, 1);
}

}  // namespace SOUI
