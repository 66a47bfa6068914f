#include "toolkit/soui/SHostWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <set>
#include <vector>

#include "toolkit/soui/Compositing.h"
#include "toolkit/soui/QtKeys.h"
#include "toolkit/soui/SAccessible.h"
#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SFocus.h"
#include "toolkit/soui/SListView.h"

namespace SOUI {
namespace {

// A host's side in pixels; larger layouts are refused rather than allocated.
constexpr int kMaxHostSide = 8192;

std::set<const SHostWnd*>& LiveHosts() {
  static std::set<const SHostWnd*> hosts;
  return hosts;
}

uint64_t& ShowCounter() {
  static uint64_t counter = 0;
  return counter;
}

// Keys that scroll a list; the list under the mouse takes them when the focus does not.
bool IsScrollKey(UINT vk) {
  return vk == VK_PRIOR || vk == VK_NEXT || vk == VK_UP || vk == VK_DOWN || vk == VK_HOME || vk == VK_END ||
         vk == VK_SPACE;
}

ModalHook& TheModalHook() {
  static ModalHook hook;
  return hook;
}

std::function<void(const std::wstring&, const std::wstring&)>& TheSysBoxHook() {
  static std::function<void(const std::wstring&, const std::wstring&)> hook;
  return hook;
}

LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

// Posted messages are Qt events delivered to one receiver on the UI thread.
class PostedMessage : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const int kind = QEvent::registerEventType();
    return static_cast<QEvent::Type>(kind);
  }
  explicit PostedMessage(MSG m) : QEvent(Kind()), msg(m) {}
  MSG msg;
};

class MessagePump : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != PostedMessage::Kind()) return QObject::event(e);
    const MSG m = static_cast<PostedMessage*>(e)->msg;
    if (m.message == WM_QUIT) {
      if (auto* app = SApplication::getSingletonPtr()) app->PostQuit(static_cast<int>(m.wParam));
      return true;
    }
    if (SHostWnd* h = SHostWnd::FromHwnd(m.hwnd)) h->SendMessage(m.message, m.wParam, m.lParam);
    return true;
  }
};

MessagePump* Pump() {
  static MessagePump* pump = new MessagePump();
  return pump;
}

CPoint Local(SWindow* w, CPoint pt) {
  ISwndContainer* c = w->GetContainer();
  const CPoint o = c ? c->GetContainerOrigin() : CPoint{};
  return {pt.x - o.x, pt.y - o.y};
}

// Up the tree; an item panel continues with its list view.
SWindow* NextUp(SWindow* w) {
  if (w->GetParent()) return w->GetParent();
  if (auto* panel = dynamic_cast<SItemPanel*>(w)) return panel->GetListView();
  return nullptr;
}

// Draws nothing: the dry run of a paint, finding which skin pictures the paint will need.
class ProbeTarget final : public TObjRefImpl<IRenderTarget> {
 public:
  explicit ProbeTarget(const QRect& area) { clips_.push_back({area, {}}); }
  void FillRect(const QRect&, const QColor&) override {}
  void DrawRectangle(const QRect&, const QColor&, int) override {}
  void DrawLine(QPoint, QPoint, const QColor&, int, Qt::PenStyle) override {}
  void DrawBitmap(const QRect&, IBitmap*, const QRect&, int) override {}
  void DrawBitmap9Patch(const QRect&, IBitmap*, const QRect&, const QMargins&, int) override {}
  void DrawText(const QRect&, const QString&, const QFont&, const QColor&, UINT) override {}
  QSize MeasureText(const QString&, const QFont&, int) override { return {0, 0}; }
  void PushClipRect(const QRect& r) override { clips_.push_back({clips_.back().box & r.translated(offset_), offset_}); }
  void PopClip() override {
    if (clips_.size() < 2) return;
    offset_ = clips_.back().offset;
    clips_.pop_back();
  }
  void Translate(int dx, int dy) override { offset_ += QPoint(dx, dy); }
  QRect GetClipBox() const override { return clips_.back().box.translated(-offset_); }

 private:
  struct Clip {
    QRect box;
    QPoint offset;
  };
  std::vector<Clip> clips_;
  QPoint offset_;
};

}  // namespace

// ---------------------------------------------------------------- the Qt window

class HostWidget : public QWidget {
 public:
  HostWidget(SHostWnd* host, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), host_(host) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
  }
  void Detach() { host_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!host_) return;
    host_->EnsureLayout();
    // Only what was invalidated: a caret blink or one row's refresh redraws its own rectangle.
    // Drawn straight into the window's backing store, which keeps the rest.
    host_->RenderRegion(this, rect(), e->region() & rect());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (host_) host_->DispatchMouseMove(Pt(e));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!host_ || e->button() != Qt::LeftButton) return;
    if (auto* dd = dynamic_cast<SDropDownWnd*>(host_)) {
      if (!rect().contains(e->position().toPoint())) {
        dd->OnPressOutside();
        return;
      }
    }
    host_->DispatchLButtonDown(Pt(e));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (host_ && e->button() == Qt::LeftButton) host_->DispatchLButtonUp(Pt(e));
  }
  void leaveEvent(QEvent*) override {
    if (host_) host_->DispatchMouseLeave();
  }
  void wheelEvent(QWheelEvent* e) override {
    if (!host_) return;
    const QPoint p = e->position().toPoint();
    const int delta = e->angleDelta().y();
    const QPoint g = e->globalPosition().toPoint();
    MSG m{host_->m_hWnd, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint32_t>(delta & 0xFFFF) << 16),
          PackPoint(g.x(), g.y())};
    if (auto* app = SApplication::getSingletonPtr())
      if (app->FilterMessage(&m)) return;
    host_->DispatchWheel(delta, CPoint{p.x(), p.y()});
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, WM_KEYDOWN); }
  // Tab and Shift+Tab, from the window or from an edit in it, walk the windowless controls.
  bool focusNextPrevChild(bool next) override {
    if (host_) MoveFocus(host_, next);
    return true;
  }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, WM_KEYUP); }
  void closeEvent(QCloseEvent* e) override {
    // The program decides: WM_CLOSE goes to its message map and nothing closes by itself.
    e->ignore();
    if (host_) host_->SendMessage(WM_CLOSE);
  }
  void resizeEvent(QResizeEvent*) override {
    if (!host_) return;
    host_->width_ = width();
    host_->height_ = height();
    host_->UpdateShadowMask();
    host_->OnRelayout();
    host_->SendMessage(WM_SIZE, 0, PackPoint(width(), height()));
  }

 private:
  static CPoint Pt(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    return {p.x(), p.y()};
  }
  void Key(QKeyEvent* e, UINT message) {
    if (!host_) return;
    const UINT vk = VirtualKeyOfQtKey(e->key());
    if (vk == 0) return;
    MSG m{host_->m_hWnd, message, vk, 1};
    if (auto* app = SApplication::getSingletonPtr())
      if (app->FilterMessage(&m)) return;
    if (message == WM_KEYDOWN) host_->SendMessage(WM_KEYDOWN, vk, 1);
  }

  SHostWnd* host_;
};

// ---------------------------------------------------------------- host window

SHostWnd::SHostWnd(LPCTSTR layoutRes) : layoutRes_(layoutRes ? layoutRes : L"") {}

SHostWnd::~SHostWnd() {
  DestroyWindow();
  LiveHosts().erase(this);
}

SHostWnd* SHostWnd::FromHwnd(HWND h) {
  auto* host = reinterpret_cast<SHostWnd*>(h);
  return LiveHosts().count(host) ? host : nullptr;
}

SHostWnd* SHostWnd::FromWidget(const QObject* w) {
  if (!w) return nullptr;
  for (const SHostWnd* h : LiveHosts())
    if (h->widget_ == w) return const_cast<SHostWnd*>(h);
  return nullptr;
}

void SHostWnd::SetLayoutNode(pugi::xml_node node) {
  nodeDoc_.reset();
  if (node) nodeDoc_.append_copy(node);
}

HWND SHostWnd::Create(HWND owner, int x, int y, int cx, int cy) { return CreateEx(owner, 0, 0, x, y, cx, cy); }

HWND SHostWnd::CreateEx(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
  if (widget_) return m_hWnd;
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return nullptr;
  pugi::xml_node node;
  if (!layoutRes_.empty()) {
    if (!app->LoadXmlByRef(layoutDoc_, WideToUtf8(layoutRes_))) {
      app->Report("missing layout " + WideToUtf8(layoutRes_));
      return nullptr;
    }
    node = layoutDoc_.child("SOUI");
    if (!node) node = layoutDoc_.document_element();
  } else {
    node = nodeDoc_.first_child();
  }
  owner_ = owner;
  SHostWnd* ownerHost = FromHwnd(owner);
  QWidget* parent = ownerHost ? ownerHost->Widget() : nullptr;
  if (exStyle & WS_EX_TOOLWINDOW) toolWindow_ = true;
  if (exStyle & WS_EX_TOPMOST) topmost_ = true;
  if (style & WS_POPUP) noActivate_ = true;
  if (node) {
    for (auto a : node.attributes()) {
      const std::string key = ToLowerAscii(a.name());
      const std::string v = a.value();
      auto flag = [&](bool* slot) {
        if (auto b = ParseBool(v)) *slot = *b;
        else app->Report("bad value for host." + key + ": \"" + v + "\"");
      };
      if (key == "name") hostName_ = Utf8ToWide(v);
      else if (key == "title") title_ = app->ResolveText(v);
      else if (key == "width" || key == "height") {
        auto n = ParseInt(v);
        if (!n || *n < 0 || *n > kMaxHostSide) app->Report("bad value for host." + key + ": \"" + v + "\"");
        else (key == "width" ? width_ : height_) = *n;
      }
      else if (key == "appwnd") flag(&appWnd_);
      else if (key == "translucent") flag(&wantsTranslucent_);
      else if (key == "resizable") flag(&resizable_);
      else if (key == "toolwindow") flag(&toolWindow_);
      else if (key == "margin") {
        if (auto m = ParseMargins(v)) hostMargin_ = CRect(m->left(), m->top(), m->right(), m->bottom());
      } else if (key == "bigicon") bigIcon_ = v;
      else if (key == "smallicon") smallIcon_ = v;
      else if (key == "minsize" || key == "framesize" || key == "trctx" || key == "sendwheel2hover" ||
               key == "alpha" || key == "cache") {
        // Kept for the layouts' sake; the mouse wheel always goes to what is under the mouse.
      } else {
        app->Report("unknown attribute SOUI." + std::string(a.name()));
      }
    }
  }
  Qt::WindowFlags flags = Qt::FramelessWindowHint;
  if (toolWindow_ || noActivate_) flags |= Qt::Tool;
  else if (!appWnd_ && parent) flags |= Qt::Dialog;  // rides on its owner's taskbar entry
  else flags |= Qt::Window;
  if (topmost_) flags |= Qt::WindowStaysOnTopHint;
  if (noActivate_) flags |= Qt::WindowDoesNotAcceptFocus;
  InstallAccessibleFactory();
  widget_ = new HostWidget(this, parent, flags);
  ApplyTranslucency(wantsTranslucent_);
  if (noActivate_) widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->setWindowTitle(QString::fromStdWString(GetWindowTitle()));
  m_hWnd = reinterpret_cast<HWND>(this);
  LiveHosts().insert(this);
  root_ = std::make_unique<SWindow>();
  root_->SetContainer(this);
  if (node) BuildFromNode(node);
  if (cx > 0) width_ = std::min(cx, kMaxHostSide);
  if (cy > 0) height_ = std::min(cy, kMaxHostSide);
  if (x == 0 && y == 0 && !noActivate_) {
    const CPoint at = DefaultPosition(owner);
    x = at.x;
    y = at.y;
  }
  widget_->setGeometry(x, y, std::max(width_, 1), std::max(height_, 1));
  if (!resizable_) widget_->setFixedSize(std::max(width_, 1), std::max(height_, 1));
  UpdateShadowMask();
  QIcon icon;
  for (const std::string* ref : {&bigIcon_, &smallIcon_}) {
    if (ref->empty()) continue;
    // "LOGO:16" is ICON:LOGO_16 when the program has a drawing of that size, else ICON:LOGO.
    const size_t colon = ref->find(':');
    const std::string name = ref->substr(0, colon);
    IBitmap* bmp = colon == std::string::npos ? nullptr : app->LoadImageRes("ICON", name + "_" + ref->substr(colon + 1));
    if (!bmp) bmp = app->LoadImageRes("ICON", name);
    if (bmp) {
      icon.addPixmap(QPixmap::fromImage(bmp->Pixels()));
      bmp->Release();
    } else {
      app->Report("missing icon ICON:" + name);
    }
  }
  if (!icon.isNull()) widget_->setWindowIcon(icon);
  layoutDirty_ = true;
  EnsureLayout();
  OnNativeCreated();
  SendMessage(WM_CREATE);
  return m_hWnd;
}

BOOL SHostWnd::InitFromXml(pugi::xml_node node) {
  if (!widget_ || !node) return FALSE;
  for (auto a : node.attributes()) {
    const std::string key = ToLowerAscii(a.name());
    if (key == "translucent") {
      ApplyTranslucency(ParseBool(a.value()).value_or(false));
    } else if (key != "resizable" && key != "sendwheel2hover" && key != "name" && key != "width" && key != "height") {
      if (auto* app = SApplication::getSingletonPtr()) app->Report("unknown attribute host." + std::string(a.name()));
    }
  }
  focus_ = hover_ = capture_ = pressed_ = nullptr;
  root_ = std::make_unique<SWindow>();
  root_->SetContainer(this);
  const bool ok = BuildFromNode(node);
  OnRelayout();
  return ok ? TRUE : FALSE;
}

std::wstring SHostWnd::GetWindowTitle() const {
  if (!title_.empty()) return title_;
  return QGuiApplication::applicationDisplayName().toStdWString();
}

void SHostWnd::ApplyTranslucency(bool wanted) {
  wantsTranslucent_ = wanted;
  translucent_ = wanted && DesktopComposites();
  if (widget_) widget_->setAttribute(Qt::WA_TranslucentBackground, translucent_);
  UpdateShadowMask();
}

void SHostWnd::UpdateShadowMask() {
  if (!widget_) return;
  const CRect& m = hostMargin_;
  const bool hasMargin = m.left > 0 || m.top > 0 || m.right > 0 || m.bottom > 0;
  if (wantsTranslucent_ && !translucent_ && hasMargin) {
    // Nothing composites the shadow band, which would show black: the window ends inside it.
    widget_->setMask(QRegion(m.left, m.top, std::max(1, width_ - m.left - m.right), std::max(1, height_ - m.top - m.bottom)));
  } else if (!widget_->mask().isEmpty()) {
    widget_->clearMask();
  }
}

CPoint SHostWnd::DefaultPosition(HWND owner) const {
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
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, w, h);
  const QRect around = anchor ? anchor->widget_->geometry() : avail;
  int x = around.x() + (around.width() - w) / 2;
  int y = around.y() + (around.height() - h) / 2;
  // On the screen, its top-left corner first when it is larger.
  x = std::max(avail.left(), std::min(x, avail.left() + avail.width() - w));
  y = std::max(avail.top(), std::min(y, avail.top() + avail.height() - h));
  return {x, y};
}

bool SHostWnd::BuildFromNode(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  bool ok = true;
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string tag = ToLowerAscii(c.name());
    if (tag == "root") {
      ok = root_->InitFromXml(c) && ok;
    } else if (tag != "buttontext") {
      if (app) app->Report("unknown element <" + std::string(c.name()) + "> in a host layout");
    }
  }
  return ok;
}

void SHostWnd::DestroyWindow() {
  if (!widget_) return;
  // Owned windows go first, as on Windows: their native windows are children of this one's,
  // and a drop-down's owner lives in this window's tree.
  std::vector<SHostWnd*> owned;
  for (const SHostWnd* h : LiveHosts())
    if (h != this && h->owner_ == m_hWnd) owned.push_back(const_cast<SHostWnd*>(h));
  for (SHostWnd* h : owned) {
    if (auto* dd = dynamic_cast<SDropDownWnd*>(h)) {
      dd->Finish();
      continue;
    }
    if (auto* dlg = dynamic_cast<SHostDialog*>(h)) dlg->EndDialog(IDCANCEL);
    h->DestroyWindow();
  }
  SendMessage(WM_DESTROY);
  timers_.clear();
  focus_ = hover_ = capture_ = pressed_ = nullptr;
  root_.reset();
  HostWidget* w = widget_;
  widget_ = nullptr;
  w->Detach();
  w->hide();
  w->deleteLater();
  LiveHosts().erase(this);
  m_hWnd = nullptr;
  OnNativeDestroyed();
}

QWidget* SHostWnd::Widget() const { return widget_; }

void SHostWnd::SetCapture() {
  // The offscreen platform has no grab; presses outside still arrive in tests by hand.
  if (widget_ && QGuiApplication::platformName() != QLatin1String("offscreen")) widget_->grabMouse();
}

void SHostWnd::ReleaseCapture() {
  if (widget_ && QWidget::mouseGrabber() == widget_) widget_->releaseMouse();
}

// ----- messages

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
      if ((wp & 0xFFF0) == SC_MINIMIZE && widget_) widget_->showMinimized();
      else if ((wp & 0xFFF0) == SC_RESTORE && widget_) widget_->showNormal();
      else if ((wp & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
      return 0;
    case WM_KEYDOWN:
      return DispatchKeyDown(static_cast<UINT>(wp)) ? 0 : 1;
    case WM_MOUSEWHEEL: {
      const int delta = static_cast<int16_t>((wp >> 16) & 0xFFFF);
      CPoint pt{};
      if (widget_) {
        const QPoint local = widget_->mapFromGlobal(QPoint(static_cast<int16_t>(lp & 0xFFFF), static_cast<int16_t>((lp >> 16) & 0xFFFF)));
        pt = {local.x(), local.y()};
      }
      if (focus_) {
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

// ----- native window

BOOL SHostWnd::ShowWindow(int cmd) {
  if (!widget_) return FALSE;
  const bool was = widget_->isVisible();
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
      if (!noActivate_ && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        widget_->raise();
        widget_->activateWindow();
      }
      break;
  }
  return was ? TRUE : FALSE;
}

BOOL SHostWnd::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!widget_) return FALSE;
  if (insertAfter == HWND_TOPMOST && !topmost_) {
    topmost_ = true;
    widget_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  if (!(flags & SWP_NOSIZE)) {
    width_ = std::clamp(cx, 0, kMaxHostSide);
    height_ = std::clamp(cy, 0, kMaxHostSide);
    widget_->setFixedSize(std::max(width_, 1), std::max(height_, 1));
    UpdateShadowMask();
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
  const QRect g = widget_->geometry();
  return CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

CPoint SHostWnd::ClientToScreen(CPoint p) const {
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

UINT_PTR SHostWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
  if (!widget_) return 0;
  auto& t = timers_[id];
  if (!t) {
    t = std::make_unique<STimer>([this, id] {
      if (widget_) SendMessage(WM_TIMER, id, 0);
    });
  }
  t->Start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
  return id;
}

BOOL SHostWnd::KillTimer(UINT_PTR id) { return timers_.erase(id) ? TRUE : FALSE; }

QImage SHostWnd::Grab() {
  if (!widget_) return {};
  EnsureLayout();
  QImage image(widget_->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  widget_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
  return image;
}

void SHostWnd::RenderTo(QImage* image) { RenderRegion(image, QRegion(image->rect())); }

void SHostWnd::RenderRegion(QImage* image, const QRegion& region) { RenderRegion(image, image->rect(), region); }

void SHostWnd::RenderRegion(QPaintDevice* device, const QRect& bounds, const QRegion& region) {
  redrawPending_ = wholeRedrawPending_ = false;
  // Each rectangle costs a walk of the tree; many small ones are painted as their bounding box.
  constexpr int kMostRects = 8;
  std::vector<QRect> rects;
  if (region.rectCount() > kMostRects) rects.push_back(region.boundingRect() & bounds);
  else
    for (const QRect& r : region) rects.push_back(r & bounds);
  {
    QPainter clear(device);
    clear.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : rects) clear.fillRect(r, translucent_ ? QColor(0, 0, 0, 0) : QColor(255, 255, 255));
  }
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || !app->GetRenderFactory() || !root_) return;
  // Skin pictures are decoded when first drawn. A whole repaint (a first frame, another page)
  // finds the ones it needs by a dry run and decodes them side by side.
  if (rects.size() == 1 && rects.front() == bounds && app->GetSkinPictureStats().waiting > 0) {
    std::vector<SkinPicture::Need> needed;
    ProbeTarget probe(rects.front());
    SkinPicture::CollectInto(&needed);
    root_->Draw(&probe);
    SkinPicture::CollectInto(nullptr);
    SkinPicture::DecodeTogether(needed);
  }
  IRenderTarget* rt = nullptr;
  if (!app->GetRenderFactory()->CreateDeviceRenderTarget(device, bounds, &rt)) return;
  if (paintRecord_) SWindow::s_paintedLog = &paintRecord_->painted;
  for (const QRect& r : rects) {
    if (r.isEmpty()) continue;
    if (paintRecord_) paintRecord_->rects.push_back(r);
    rt->PushClipRect(r);
    root_->Draw(rt);
    rt->PopClip();
  }
  SWindow::s_paintedLog = nullptr;
  rt->Release();
}

// ----- tree

SWindow* SHostWnd::FindChildByName(LPCWSTR name, int depth) {
  if (!root_ || !name) return nullptr;
  if (root_->GetName() == std::wstring(name)) return root_.get();
  return root_->FindChildByName(name, depth);
}

SWindow* SHostWnd::FindChildByID(int id, int depth) {
  if (!root_) return nullptr;
  if (root_->GetID() == id && id != 0) return root_.get();
  return root_->FindChildByID(id, depth);
}

void SHostWnd::EnsureLayout() {
  if (!layoutDirty_ || inLayout_ || !root_) return;
  inLayout_ = true;
  root_->Move(CRect(0, 0, width_, height_));
  root_->UpdateChildrenPosition();
  root_->OnHostLayout(this);
  layoutDirty_ = false;
  inLayout_ = false;
}

// ----- container

void SHostWnd::OnRedraw() {
  if (!widget_) return;
  redrawPending_ = true;
  if (!wholeRedrawPending_) {
    wholeRedrawPending_ = true;
    widget_->update();
  }
}

void SHostWnd::OnRedrawRect(const CRect& r) {
  if (!widget_) return;
  redrawPending_ = true;
  // Qt gathers the rectangles into the next paint's region; a whole repaint covers them all.
  if (!wholeRedrawPending_) widget_->update(QRect(r.left, r.top, r.Width(), r.Height()));
}

void SHostWnd::OnRelayout() {
  layoutDirty_ = true;
  OnRedraw();
}

bool SHostWnd::OnFireEvent(EventArgs& e) { return _HandleEvent(&e) || e.handled > 0; }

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

void SHostWnd::OnWindowGone(SWindow* w) {
  if (hover_ == w) hover_ = nullptr;
  if (capture_ == w) capture_ = nullptr;
  if (focus_ == w) focus_ = nullptr;
  if (pressed_ == w) pressed_ = nullptr;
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

// ---------------------------------------------------------------- dialogs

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

void SetSystemMessageBoxHook(std::function<void(const std::wstring&, const std::wstring&)> hook) {
  TheSysBoxHook() = std::move(hook);
}

bool SystemMessageBoxHooked(const std::wstring& text, const std::wstring& caption) {
  if (!TheSysBoxHook()) return false;
  TheSysBoxHook()(text, caption);
  return true;
}

// ---------------------------------------------------------------- drop-down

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

// ---------------------------------------------------------------- message box

namespace {

// Used when neither the program nor the system resources give a template.
const char kFallbackMsgBox[] = R"(<SOUI width="309" height="181" translucent="0">
  <root colorBkgnd="#ffffff">
    <window pos="0,20,-0,-80"><text name="msgtext" pos="20,0,-20,-0" multiLines="1"/></window>
    <caption pos="0,0,-0,30"><text name="msgtitle" pos="10,5"/></caption>
    <tabctrl name="btnSwitch" pos="0,-70,-0,-0" tabHeight="0">
      <page><imgbtn name="button1st" pos="120,0,@68,@28" colorBkgnd="#dddddd"/></page>
      <page><imgbtn name="button1st" pos="65,0,@68,@28" colorBkgnd="#dddddd"/><imgbtn name="button2nd" pos="180,0,@68,@28" colorBkgnd="#dddddd"/></page>
      <page><imgbtn name="button1st" pos="35,0,@68,@28" colorBkgnd="#dddddd"/><imgbtn name="button2nd" pos="120,0,@68,@28" colorBkgnd="#dddddd"/><imgbtn name="button3rd" pos="205,0,@68,@28" colorBkgnd="#dddddd"/></page>
    </tabctrl>
  </root>
</SOUI>)";

class SMessageBoxDlg : public SHostDialog {
 public:
  SMessageBoxDlg(std::wstring text, std::wstring caption, UINT style)
      : text_(std::move(text)),
        caption_(std::move(caption)),
        style_(style & 0xF),
        defaultButton_(static_cast<size_t>((style & MB_DEFMASK) >> 8)) {}

  BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result, DWORD) override {
    if (msg == WM_INITDIALOG) {
      Setup();
      result = TRUE;
      return TRUE;
    }
    if (msg == WM_CLOSE && !ids_.empty()) {
      EndDialog(DismissId());
      result = 0;
      return TRUE;
    }
    return FALSE;
  }

 protected:
  bool OnDialogKey(UINT vk) override {
    if (ids_.empty() || (vk != VK_RETURN && vk != VK_ESCAPE)) return false;
    EndDialog(vk == VK_RETURN ? ids_[std::min(defaultButton_, ids_.size() - 1)] : DismissId());
    return true;
  }

  bool _HandleEvent(EventArgs* e) override {
    if (e->GetID() != EVT_CMD) return false;
    static const wchar_t* const names[] = {L"button1st", L"button2nd", L"button3rd"};
    for (size_t i = 0; i < ids_.size(); ++i) {
      if (e->nameFrom == names[i]) {
        EndDialog(ids_[i]);
        return true;
      }
    }
    return false;
  }

 private:
  void Setup() {
    struct Choice {
      int id;
      const char* key;
      const char* label;
    };
    static const Choice ok{IDOK, "ok", "确定"}, cancel{IDCANCEL, "cancel", "取消"}, yes{IDYES, "yes", "是"},
        no{IDNO, "no", "否"}, retry{IDRETRY, "retry", "重试"}, ignore{IDIGNORE, "ignore", "忽略"},
        abort{IDABORT, "abort", "中止"};
    std::vector<Choice> choices;
    switch (style_) {
      case MB_OKCANCEL: choices = {ok, cancel}; break;
      case MB_ABORTRETRYIGNORE: choices = {abort, retry, ignore}; break;
      case MB_YESNOCANCEL: choices = {yes, no, cancel}; break;
      case MB_YESNO: choices = {yes, no}; break;
      case MB_RETRYCANCEL: choices = {retry, cancel}; break;
      default: choices = {ok}; break;
    }
    pugi::xml_node labels = nodeDoc_.first_child().child("buttonText");
    if (SWindow* t = FindChildByName(L"msgtext")) t->SetWindowText(text_.c_str());
    if (!caption_.empty()) {
      if (SWindow* t = FindChildByName(L"msgtitle")) t->SetWindowText(caption_.c_str());
      // The window list shows the caption rather than the template's name.
      if (widget_) widget_->setWindowTitle(QString::fromStdWString(caption_));
    }
    auto* tabs = FindChildByName2<STabCtrl>(L"btnSwitch");
    if (!tabs) return;
    tabs->SetCurSel(static_cast<int>(choices.size()) - 1);
    STabPage* page = tabs->GetItem(static_cast<int>(choices.size()) - 1);
    static const wchar_t* const names[] = {L"button1st", L"button2nd", L"button3rd"};
    for (size_t i = 0; i < choices.size() && page; ++i) {
      ids_.push_back(choices[i].id);
      pugi::xml_attribute custom = labels.attribute(choices[i].key);
      const std::string label = custom ? custom.value() : choices[i].label;
      if (SWindow* b = page->FindChildByName(names[i])) b->SetWindowText(LayoutText(label).c_str());
    }
  }

  // Closing the box, or Escape, answers what leaves things as they are: Cancel, else No,
  // else the only button (OK), else Abort.
  int DismissId() const {
    for (int id : {IDCANCEL, IDNO, IDOK, IDABORT})
      if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return id;
    return ids_.back();
  }

  std::wstring text_, caption_;
  UINT style_;
  size_t defaultButton_;  // MB_DEFBUTTONn: the button Return takes
  std::vector<int> ids_;
};

}  // namespace

int SMessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT style, int /*reserved*/) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return 0;
  SMessageBoxDlg dlg(text ? text : L"", caption ? caption : L"", style);
  pugi::xml_node tpl = app->GetMsgTemplate();
  pugi::xml_document fallback;
  if (!tpl) {
    fallback.load_string(kFallbackMsgBox);
    tpl = fallback.first_child();
  }
  dlg.SetLayoutNode(tpl);
  return static_cast<int>(dlg.DoModal(owner));
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  SHostWnd* h = SHostWnd::FromHwnd(hwnd);
  return h ? h->SendMessage(msg, wp, lp) : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_QUIT && !SHostWnd::FromHwnd(hwnd)) return FALSE;
  QCoreApplication::postEvent(Pump(), new PostedMessage(MSG{hwnd, msg, wp, lp}));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return SHostWnd::FromHwnd(hwnd) ? TRUE : FALSE; }

bool PickFolder(HWND owner, std::wstring* path) {
  SHostWnd* h = SHostWnd::FromHwnd(owner);
  // The window speaks Chinese whatever the locale, and so do Qt's own texts of the picker. The
  // desktop's own picker is used where its platform theme offers one.
  QTranslator chinese;
  const bool translated =
      chinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(&chinese);
  const QString dir = QFileDialog::getExistingDirectory(h ? h->Widget() : nullptr);
  if (translated) QCoreApplication::removeTranslator(&chinese);
  if (dir.isEmpty()) return false;
  *path = dir.toStdWString();
  return true;
}

}  // namespace SOUI
