// The message pump's emulation: sent messages run the message map then the defaults, posted
// ones are Qt events to one receiver on the UI thread; and the timers, which send WM_TIMER.
#include "toolkit/soui/SHostWnd.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

#include "toolkit/soui/SHostParts.h"
#include "toolkit/soui/SHostWidget.h"

namespace SOUI {
namespace {

using hostwnd::Local;
using hostwnd::NextUp;

// Posted messages are Qt events delivered to one receiver on the UI thread.
class PostedMessage : public QEvent {
 public:
  // The type number is registered on the first call and kept, so the posting side and
  // MessagePump::event compare the same value.
  static QEvent::Type Kind() {
    static const int kind = QEvent::registerEventType();
    return static_cast<QEvent::Type>(kind);
  }
  explicit PostedMessage(MSG m) : QEvent(Kind()), msg(m) {}
  MSG msg;
};

class MessagePump : public QObject {
 public:
  // The window is looked up at delivery, not at posting: a message whose host was destroyed in
  // between finds no live host and is dropped.
  bool event(QEvent* e) override {
    if (e->type() != PostedMessage::Kind()) return QObject::event(e);
    const MSG m = static_cast<PostedMessage*>(e)->msg;
    // WM_QUIT is handled before the lookup because it may be posted with a null window.
    if (m.message == WM_QUIT) {
      if (auto* app = SApplication::getSingletonPtr()) app->PostQuit(static_cast<int>(m.wParam));
      return true;
    }
    if (SHostWnd* h = SHostWnd::FromHwnd(m.hwnd)) h->SendMessage(m.message, m.wParam, m.lParam);
    return true;
  }
};
}  // namespace

QObject* hostwnd::Pump() {
  // Created on first use and never deleted. Qt delivers an object's events in the thread that
  // created it, so the first call must come from the UI thread.
  static MessagePump* pump = new MessagePump();
  return pump;
}

using hostwnd::Pump;

// Runs the message map at once, then the defaults when the map returns FALSE; in that case the
// result the map wrote is discarded. msgHandled_ is saved and put back because a handler may send
// another message, whose own SetMsgHandled calls must not change the answer of the outer one.
LRESULT SHostWnd::SendMessage(UINT msg, WPARAM wp, LPARAM lp) {
  const bool saved = msgHandled_;
  LRESULT result = 0;
  msgHandled_ = true;
  const BOOL handled = ProcessWindowMessage(m_hWnd, msg, wp, lp, result);
  msgHandled_ = saved;
  if (handled) return result;
  return DefWindowProc(msg, wp, lp);
}

BOOL SHostWnd::PostMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (!m_hWnd && msg != WM_QUIT) return FALSE;
  QCoreApplication::postEvent(Pump(), new PostedMessage(MSG{m_hWnd, msg, wp, lp}));
  return TRUE;
}

BOOL SHostWnd::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return FALSE; }

LRESULT SHostWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before the comparison, so 0xF063
      // still counts as SC_CLOSE (0xF060). Closing only sends WM_CLOSE; the message map decides
      // what follows.
      if ((wp & 0xFFF0) == SC_MINIMIZE && widget_) widget_->showMinimized();
      else if ((wp & 0xFFF0) == SC_RESTORE && widget_) widget_->showNormal();
      else if ((wp & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
      return 0;
    case WM_KEYDOWN:
      // 0 tells the sender that something used the key, 1 that nothing did.
      return DispatchKeyDown(static_cast<UINT>(wp)) ? 0 : 1;
    case WM_MOUSEWHEEL: {
      // The wheel step is the signed high word: -120 is packed as 0xFF88 and the cast to int16_t
      // brings back -120. The point in lp is unpacked the same way, since screens left of or above
      // the primary one have negative coordinates.
      const int delta = static_cast<int16_t>((wp >> 16) & 0xFFFF);
      CPoint pt{};
      if (widget_) {
        const QPoint local = widget_->mapFromGlobal(QPoint(static_cast<int16_t>(lp & 0xFFFF), static_cast<int16_t>((lp >> 16) & 0xFFFF)));
        pt = {local.x(), local.y()};
      }
      if (focus_) {
        // The point is converted afresh for each window, as windows on the way up can sit in
        // different containers. While a window has the focus the message ends with this walk,
        // taken or not; DispatchWheel is only for a host without focus.
        for (SWindow* w = focus_; w; w = NextUp(w))
          if (w->OnMouseWheel(delta, Local(w, pt))) return 0;
        return 0;
      }
      DispatchWheel(delta, pt);
      return 0;
    }
    case WM_QUIT:
      if (auto* app = SApplication::getSingletonPtr()) app->PostQuit(static_cast<int>(wp));
      return 0;
    default:
      return 0;
  }
}

// There is one timer per id: calling again with an id in use keeps its STimer and starts it with
// the new interval. The callback captures this, which holds because timers_ belongs to the host
// and DestroyWindow clears it.
UINT_PTR SHostWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
  if (!widget_) return 0;
  auto& t = timers_[id];
  if (!t) {
    t = std::make_unique<STimer>([this, id] {
      if (widget_) SendMessage(WM_TIMER, id, 0);
    });
  }
  // An interval of 0 is raised to 1 ms.
  t->Start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
  return id;
}

BOOL SHostWnd::KillTimer(UINT_PTR id) { return timers_.erase(id) ? TRUE : FALSE; }

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  SHostWnd* h = SHostWnd::FromHwnd(hwnd);
  return h ? h->SendMessage(msg, wp, lp) : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // This check only spares the queue; the pump looks the window up again on delivery.
  if (msg != WM_QUIT && !SHostWnd::FromHwnd(hwnd)) return FALSE;
  QCoreApplication::postEvent(Pump(), new PostedMessage(MSG{hwnd, msg, wp, lp}));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return SHostWnd::FromHwnd(hwnd) ? TRUE : FALSE; }

}  // namespace SOUI
