// The host window itself: its lifetime, its creation from a layout, and its tree.
#include "toolkit/soui/SHostWnd.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <set>
#include <vector>

#include "toolkit/soui/SAccessible.h"
#include "toolkit/soui/SHostParts.h"
#include "toolkit/soui/SHostWidget.h"

namespace SOUI {

using hostwnd::kMaxHostSide;
using hostwnd::LiveHosts;

// Holds the hosts that have a native window: CreateEx adds them and DestroyWindow takes them out.
// FromHwnd relies on this to tell live handles from stale ones.
std::set<const SHostWnd*>& hostwnd::LiveHosts() {
  static std::set<const SHostWnd*> hosts;
  return hosts;
}

SHostWnd::SHostWnd(LPCTSTR layoutRes) : layoutRes_(layoutRes ? layoutRes : L"") {}

SHostWnd::~SHostWnd() {
  DestroyWindow();
  LiveHosts().erase(this);
}

// A handle is the host's own address. It is searched for as a plain value and never dereferenced,
// so a null or stale handle gives null.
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

// The node is copied, so the caller's document may go away afterwards. CreateEx reads the copy
// only when layoutRes_ is empty; an empty node just clears it.
void SHostWnd::SetLayoutNode(pugi::xml_node node) {
  nodeDoc_.reset();
  if (node) nodeDoc_.append_copy(node);
}

HWND SHostWnd::Create(HWND owner, int x, int y, int cx, int cy) { return CreateEx(owner, 0, 0, x, y, cx, cy); }

// The order matters: attributes settle the window flags before the widget exists, the tree is
// built before the size is final, and the size is needed for the default position. A second call
// while the window exists returns the same handle and changes nothing. Without an application
// object, or when the layout does not load, it returns null before anything native is made.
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
    // This may be an empty node; the host then gets a bare root, which InitFromXml can replace
    // later.
    node = nodeDoc_.first_child();
  }
  owner_ = owner;
  SHostWnd* ownerHost = FromHwnd(owner);
  QWidget* parent = ownerHost ? ownerHost->Widget() : nullptr;
  // Style bits only switch these on. The layout's toolwindow attribute is read afterwards and has
  // the last word on toolWindow_.
  if (exStyle & WS_EX_TOOLWINDOW) toolWindow_ = true;
  if (exStyle & WS_EX_TOPMOST) topmost_ = true;
  if (style & WS_POPUP) noActivate_ = true;
  if (node) {
    for (auto a : node.attributes()) {
      const std::string key = ToLowerAscii(a.name());
      const std::string v = a.value();
      // A value that does not parse is reported and leaves the field as it was.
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
  // Tool windows and popups that refuse activation come first, so appWnd_ matters only for the
  // rest: with a live owner and appWnd_ off the window is a dialog, otherwise a window of its own.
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
  // The handle and the registry entry are set before the tree is built, so FromHwnd already finds
  // this host while its controls are created.
  m_hWnd = reinterpret_cast<HWND>(this);
  LiveHosts().insert(this);
  root_ = std::make_unique<SWindow>();
  root_->SetContainer(this);
  if (node) BuildFromNode(node);
  if (cx > 0) width_ = std::min(cx, kMaxHostSide);
  if (cy > 0) height_ = std::min(cy, kMaxHostSide);
  // 0,0 stands for no place given, so a window cannot be asked for at exactly that point. Popups
  // with noActivate_ are exempt and stay where they were put. This follows the size lines because
  // DefaultPosition centres with width_ and height_.
  if (x == 0 && y == 0 && !noActivate_) {
    const CPoint at = DefaultPosition(owner);
    x = at.x;
    y = at.y;
  }
  widget_->setGeometry(x, y, std::max(width_, 1), std::max(height_, 1));
  if (!resizable_) widget_->setFixedSize(std::max(width_, 1), std::max(height_, 1));
  UpdateShadowMask();
  QIcon icon;
  // Both drawings go into the one icon, which lets Qt pick the better size.
  for (const std::string* ref : {&bigIcon_, &smallIcon_}) {
    if (ref->empty()) continue;
    // "LOGO:16" is ICON:LOGO_16 when the program has a drawing of that size, else ICON:LOGO.
    const size_t colon = ref->find(':');
    const std::string name = ref->substr(0, colon);
    IBitmap* bmp = colon == std::string::npos ? nullptr : app->LoadImageRes("ICON", name + "_" + ref->substr(colon + 1));
    if (!bmp) bmp = app->LoadImageRes("ICON", name);
    if (bmp) {
      // The pixels are turned into a pixmap before the bitmap's reference is given up.
      icon.addPixmap(QPixmap::fromImage(bmp->Pixels()));
      bmp->Release();
    } else {
      app->Report("missing icon ICON:" + name);
    }
  }
  if (!icon.isNull()) widget_->setWindowIcon(icon);
  // The layout is forced now, so OnNativeCreated and WM_CREATE handlers find the controls in their
  // places.
  layoutDirty_ = true;
  EnsureLayout();
  OnNativeCreated();
  SendMessage(WM_CREATE);
  return m_hWnd;
}

// Replaces the whole tree of an existing window. Returns FALSE without a window or a node, and
// also when a root element fails to build; in the last case the old tree is already gone.
BOOL SHostWnd::InitFromXml(pugi::xml_node node) {
  if (!widget_ || !node) return FALSE;
  for (auto a : node.attributes()) {
    const std::string key = ToLowerAscii(a.name());
    if (key == "translucent") {
      // A value that does not parse counts as false here, unlike in CreateEx, where it keeps the
      // field.
      ApplyTranslucency(ParseBool(a.value()).value_or(false));
    } else if (key != "resizable" && key != "sendwheel2hover" && key != "name" && key != "width" && key != "height") {
      if (auto* app = SApplication::getSingletonPtr()) app->Report("unknown attribute host." + std::string(a.name()));
    }
  }
  // These point into the old tree without owning anything, so they are cleared before the next
  // line frees it.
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

bool SHostWnd::BuildFromNode(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  bool ok = true;
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string tag = ToLowerAscii(c.name());
    if (tag == "root") {
      // The call stands left of the && so that a later root element is still built after an
      // earlier one failed.
      ok = root_->InitFromXml(c) && ok;
    } else if (tag != "buttontext") {
      if (app) app->Report("unknown element <" + std::string(c.name()) + "> in a host layout");
    }
  }
  return ok;
}

// Does nothing without a window, so the destructor can call it again. Owned windows end first,
// then WM_DESTROY runs while the tree and the widget still exist, so handlers can read their
// controls; only after that is anything freed.
void SHostWnd::DestroyWindow() {
  if (!widget_) return;
  // Owned windows go first, as on Windows: their native windows are children of this one's,
  // and a drop-down's owner lives in this window's tree.
  std::vector<SHostWnd*> owned;
  // The owned hosts are gathered first because destroying one erases it from LiveHosts, which
  // would break a loop running over the set.
  for (const SHostWnd* h : LiveHosts())
    if (h != this && h->owner_ == m_hWnd) owned.push_back(const_cast<SHostWnd*>(h));
  for (SHostWnd* h : owned) {
    if (auto* dd = dynamic_cast<SDropDownWnd*>(h)) {
      // Finish deletes the drop-down object, so h must not be touched after it.
      dd->Finish();
      continue;
    }
    // Ending the dialog first gives its modal loop a code, IDCANCEL, to return with.
    if (auto* dlg = dynamic_cast<SHostDialog*>(h)) dlg->EndDialog(IDCANCEL);
    h->DestroyWindow();
  }
  SendMessage(WM_DESTROY);
  // Timers go before the tree, so no WM_TIMER can reach handlers whose controls are gone.
  timers_.clear();
  focus_ = hover_ = capture_ = pressed_ = nullptr;
  root_.reset();
  HostWidget* w = widget_;
  widget_ = nullptr;
  // Detached before hiding, so events Qt still sends to the widget no longer reach the host.
  // deleteLater is used because this may run inside one of the widget's own event handlers, such
  // as closeEvent sending WM_CLOSE.
  w->Detach();
  w->hide();
  w->deleteLater();
  LiveHosts().erase(this);
  m_hWnd = nullptr;
  OnNativeDestroyed();
}

QWidget* SHostWnd::Widget() const { return widget_; }

// ----- tree

SWindow* SHostWnd::FindChildByName(LPCWSTR name, int depth) {
  if (!root_ || !name) return nullptr;
  // The root is compared here because the search below starts from it; depth does not affect this
  // check.
  if (root_->GetName() == std::wstring(name)) return root_.get();
  return root_->FindChildByName(name, depth);
}

SWindow* SHostWnd::FindChildByID(int id, int depth) {
  if (!root_) return nullptr;
  // An id of 0 never matches the root.
  if (root_->GetID() == id && id != 0) return root_.get();
  return root_->FindChildByID(id, depth);
}

// Lays out only when something marked the layout dirty. inLayout_ stops a nested call from
// starting a second pass, and layoutDirty_ is cleared at the end, so relayout requests raised by
// the pass itself do not leave another one pending.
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

void SHostWnd::OnRelayout() {
  layoutDirty_ = true;
  OnRedraw();
}

// The program's event map runs first; the event also counts as handled when its handled count is
// above zero.
bool SHostWnd::OnFireEvent(EventArgs& e) { return _HandleEvent(&e) || e.handled > 0; }

// The host keeps plain pointers to windows it does not own through them, so each one naming the
// vanishing window must be cleared or later input would go to freed memory. One window may fill
// several of these roles, hence four separate tests.
void SHostWnd::OnWindowGone(SWindow* w) {
  if (hover_ == w) hover_ = nullptr;
  if (capture_ == w) capture_ = nullptr;
  if (focus_ == w) focus_ = nullptr;
  if (pressed_ == w) pressed_ = nullptr;
}

}  // namespace SOUI
