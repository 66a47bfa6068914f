/*
 * Builds a tree of windows from XML, places it, paints it, and passes events and input through it.
 * A window deletes its children when it goes, and it reaches its container by climbing to the
 * nearest window that holds one; relayout, redraw, focus and capture requests go there and do
 * nothing while there is none. Attributes are set before children are built, and text or state
 * changes ask for the repaint or relayout they need. Layout writes each child's rect_ from its
 * parent's rect_, in the same coordinates, and Draw and HitTest then work on those rectangles.
 */
#include "toolkit/soui/SWindow.h"

#include <algorithm>

#include "toolkit/soui/SAccessible.h"
#include "toolkit/soui/SApp.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SSkin.h"

namespace SOUI {

// ---------------------------------------------------------------- events

EventArgs::EventArgs(SObject* pSender) : sender(pSender), idFrom(0) {
  // Only a window gives its id and name; for a null sender or another kind of object idFrom stays
  // 0.
  if (auto* w = dynamic_cast<SWindow*>(pSender)) {
    idFrom = w->GetID();
    nameFrom = w->GetName();
  }
}

bool SEventSet::subscribeEvent(int id, const Subscriber& s) {
  auto& list = subs_[id];
  // An equal subscriber is refused, so one handler is not called twice for the same event.
  if (std::find(list.begin(), list.end(), s) != list.end()) return false;
  list.push_back(s);
  return true;
}

bool SEventSet::unsubscribeEvent(int id, const Subscriber& s) {
  auto it = subs_.find(id);
  if (it == subs_.end()) return false;
  auto pos = std::find(it->second.begin(), it->second.end(), s);
  if (pos == it->second.end()) return false;
  it->second.erase(pos);
  return true;
}

void SEventSet::FireEvent(EventArgs& e) {
  if (muted_) return;
  auto it = subs_.find(e.GetID());
  if (it == subs_.end()) return;
  // A handler may subscribe or unsubscribe while the event runs: call a copy.
  const std::vector<Subscriber> calls = it->second;
  // Because of the copy, a handler added during the event is first called at the next one, and a
  // handler removed during it still gets this call. One that returns true does not stop the
  // others; `handled` counts them.
  for (const auto& s : calls)
    if (s(&e)) ++e.handled;
}

size_t SEventSet::SubscriberCount(int id) const {
  auto it = subs_.find(id);
  return it == subs_.end() ? 0 : it->second.size();
}

// ---------------------------------------------------------------- the window

SWindow::SWindow() { font_ = QFont(); }

SWindow::~SWindow() {
  AccessibleWindowGone(this);
  // The timers go before the children and the rest of the window, as their handlers call OnTimer
  // on it.
  timers_.clear();
  ISwndContainer* c = GetContainer();
  if (c) c->OnWindowGone(this);
  for (SWindow* child : children_) {
    // The child is cut off from this half-destroyed window, so its own destructor does not climb
    // into it. It gets the container directly instead, and can still report itself gone there.
    child->parent_ = nullptr;
    child->container_ = c;
    delete child;
  }
  children_.clear();
}

void SWindow::ReportBadValue(const std::string& name, const std::string& value) {
  if (auto* app = SApplication::getSingletonPtr())
    app->Report("bad value for " + WideToUtf8(GetObjectClass()) + "." + name + ": \"" + value + "\"");
}

// Later settings win: first the defaults for the tag, then the class, then the node's own
// attributes. The class is taken out of turn, so it cannot override an attribute written before
// it. Returns FALSE for an empty node or when a child failed to build its children.
BOOL SWindow::InitFromXml(pugi::xml_node node) {
  if (!node) return FALSE;
  SApplication* app = SApplication::getSingletonPtr();
  const std::string tag = ToLowerAscii(node.name());
  if (app) {
    if (pugi::xml_node def = app->GetObjectDefault(tag))
      for (auto a : def.attributes()) SetAttribute(a.name(), a.value(), true);
  }
  if (pugi::xml_attribute cls = node.attribute("class")) SetAttribute("class", cls.value(), true);
  for (auto a : node.attributes()) {
    if (ToLowerAscii(a.name()) == "class") continue;
    SetAttribute(a.name(), a.value(), true);
  }
  // A text attribute, even an empty one, wins over text written inside the element.
  if (!node.attribute("text")) {
    std::string inner;
    for (auto c : node.children())
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) inner += c.value();
    if (!inner.empty()) {
      // Texts in the layouts are written on one line; surrounding blanks are formatting.
      size_t a = inner.find_first_not_of(" \t\r\n"), b = inner.find_last_not_of(" \t\r\n");
      // "\n  OK \n" becomes "OK"; for blanks alone `a` is npos and the text is left as it was.
      if (a != std::string::npos) SetWindowText(LayoutText(inner.substr(a, b - a + 1)).c_str());
    }
  }
  return CreateChildren(node);
}

SWindow* SWindow::CreateChildFromXml(pugi::xml_node node, bool* built) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return nullptr;
  SWindow* w = app->CreateWindowByName(ToLowerAscii(node.name()));
  if (!w) {
    app->Report(std::string("unknown element <") + node.name() + ">");
    return nullptr;
  }
  // Inserted before its attributes are read, so that while loading it can already reach the
  // container and its parents. It stays in the tree even when InitFromXml fails.
  InsertChild(w);
  const bool ok = w->InitFromXml(node) != FALSE;
  // Not reached for an unknown element: `built` keeps the caller's value, so CreateChildren
  // reports such an element but does not fail because of it.
  if (built) *built = ok;
  return w;
}

BOOL SWindow::CreateChildren(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  // A child that fails to build its own children fails this window's too; the rest is built.
  bool ok = true;
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string tag = ToLowerAscii(c.name());
    if (IsOwnChildElement(c.name())) continue;
    if (tag == "include") {
      // Counts the includes open on this thread across the nested calls, so that a layout that
      // includes itself comes to an end: 16 may be open at once, and the next is reported and
      // skipped. Each increment needs its decrement, since the count outlives the call.
      static thread_local int depth = 0;
      if (depth >= 16 || !app) {
        if (app) app->Report("includes nested too deep");
        continue;
      }
      for (auto a : c.attributes())
        if (ToLowerAscii(a.name()) != "src") app->Report(std::string("unknown attribute include.") + a.name());
      auto doc = std::make_shared<pugi::xml_document>();
      if (!app->LoadXmlByRef(*doc, c.attribute("src").value())) {
        app->Report(std::string("missing layout ") + c.attribute("src").value());
        continue;
      }
      ++depth;
      // The elements under the included document's root become children of this window. The root
      // itself makes no window, and its attributes are not read.
      if (!CreateChildren(doc->document_element())) ok = false;
      --depth;
      continue;
    }
    bool built = true;
    CreateChildFromXml(c, &built);
    if (!built) ok = false;
  }
  RequestRelayout();
  return ok ? TRUE : FALSE;
}

bool SWindow::SetAttribute(LPCWSTR name, LPCWSTR value, BOOL loading) {
  return SetAttribute(WideToUtf8(name ? name : L""), WideToUtf8(value ? value : L""), loading != FALSE);
}

bool SWindow::SetAttribute(const std::string& name, const std::string& value, bool /*loading*/) {
  const std::string key = ToLowerAscii(name);
  // False means that the key is unknown. A known key with a bad value was already reported by
  // SetWindowAttribute and returns true, so it is not reported twice.
  if (SetWindowAttribute(key, value)) return true;
  if (auto* app = SApplication::getSingletonPtr())
    app->Report("unknown attribute " + WideToUtf8(GetObjectClass()) + "." + name);
  return false;
}

bool SWindow::SetWindowAttribute(const std::string& key, const std::string& value) {
  SApplication* app = SApplication::getSingletonPtr();
  // An empty value takes the skin away, and so does an unknown name, after a report.
  auto skinFor = [&](ISkinObj** slot) {
    if (value.empty()) {
      *slot = nullptr;
    } else {
      ISkinObj* s = app ? app->GetSkin(value) : nullptr;
      if (!s && app) app->Report("unknown skin " + value);
      *slot = s;
    }
    Invalidate();
    // Only a window sized by its skin moves anything.
    if (layout_.count == 2 && (layout_.width < 0 || layout_.height < 0)) RequestRelayout();
    return true;
  };
  auto colorFor = [&](QColor* slot) {
    auto c = ParseColor(value);
    if (!c) {
      ReportBadValue(key, value);
      return true;
    }
    *slot = *c;
    Invalidate();
    return true;
  };
  // A bad value is reported and leaves the slot as it was. The callers that pass a local choose
  // its start value for this case: bad text for "show" or "enable" counts as true, for
  // "multilines" or "singleline" as false.
  auto boolFor = [&](bool* slot) {
    auto b = ParseBool(value);
    if (!b) ReportBadValue(key, value);
    else *slot = *b;
    return true;
  };
  auto flag = [&](UINT bits, bool on) { textMode_ = on ? (textMode_ | bits) : (textMode_ & ~bits); };

  if (key == "name") {
    name_ = Utf8ToWide(value);
  } else if (key == "id") {
    if (auto n = ParseInt(value)) id_ = *n;
    else ReportBadValue(key, value);
  } else if (key == "pos") {
    if (!layout_.ParsePos(value)) ReportBadValue(key, value);
    RequestRelayout();
  } else if (key == "size") {
    // "80,20" reads as left and right 80, top and bottom 20, so the width is 80 and the height 20.
    // Four values such as "1,2,3,4" are refused, since 1 and 3 differ.
    auto parts = ParseMargins(value);
    if (!parts || parts->left() != parts->right() || parts->top() != parts->bottom()) {
      // "w,h" reads as two values; ParseMargins repeats them.
      ReportBadValue(key, value);
    } else {
      layout_.width = parts->left();
      layout_.height = parts->top();
    }
    RequestRelayout();
  } else if (key == "offset") {
    if (!layout_.ParseOffset(value)) ReportBadValue(key, value);
    RequestRelayout();
  } else if (key == "class") {
    if (app) {
      // The style's attributes go through SetAttribute like written ones, so a style may use
      // whatever this kind of window accepts. Its "name" is the style's own and must not rename
      // the window.
      pugi::xml_node style = app->GetStyle(value);
      if (!style) app->Report("unknown class " + value);
      for (auto a : style.attributes())
        if (ToLowerAscii(a.name()) != "name") SetAttribute(a.name(), a.value(), true);
    }
  } else if (key == "show" || key == "visible") {
    bool v = true;
    boolFor(&v);
    SetVisible(v, TRUE);
  } else if (key == "enable") {
    bool v = true;
    boolFor(&v);
    EnableWindow(v, TRUE);
  } else if (key == "skin") {
    return skinFor(&skin_);
  } else if (key == "focusskin") {
    return skinFor(&focusSkin_);
  } else if (key == "sbskin") {
    // Scrolling kinds read it; plain windows keep it only for their object defaults.
    return true;
  } else if (key == "colorbkgnd") {
    return colorFor(&colorBkgnd_);
  } else if (key == "colorborder") {
    return colorFor(&colorBorder_);
  } else if (key == "colortext") {
    return colorFor(&colorText_);
  } else if (key == "colortexthover") {
    return colorFor(&colorTextHover_);
  } else if (key == "colortextpush") {
    return colorFor(&colorTextPush_);
  } else if (key == "colortextdisable") {
    return colorFor(&colorTextDisable_);
  } else if (key == "margin") {
    auto m = ParseMargins(value);
    if (!m) ReportBadValue(key, value);
    else margin_ = CRect(m->left(), m->top(), m->right(), m->bottom());
    RequestRelayout();
  } else if (key == "font") {
    auto f = ParseFont(value, app ? app->GetDefaultFont() : QFont());
    if (!f) ReportBadValue(key, value);
    else {
      // hasFont_ makes this font count for the window and for the descendants without one of their
      // own; see GetFont.
      font_ = *f;
      hasFont_ = true;
    }
    Invalidate();
    RequestRelayout();
  } else if (key == "align") {
    // Both bits are cleared first, so "left" needs no bit of its own, and an unknown value is
    // reported and ends up as left. "valign" works the same way, ending at top.
    textMode_ &= ~(DT_CENTER | DT_RIGHT);
    if (value == "center") textMode_ |= DT_CENTER;
    else if (value == "right") textMode_ |= DT_RIGHT;
    else if (value != "left") ReportBadValue(key, value);
  } else if (key == "valign") {
    textMode_ &= ~(DT_VCENTER | DT_BOTTOM);
    if (value == "middle" || value == "center") textMode_ |= DT_VCENTER;
    else if (value == "bottom") textMode_ |= DT_BOTTOM;
    else if (value != "top") ReportBadValue(key, value);
  } else if (key == "textmode") {
    // Replaces all the flags at once: what "align", "valign" or "multilines" set before it is
    // lost, and what follows builds on it. The order of the attributes therefore matters.
    if (auto n = ParseInt(value)) textMode_ = static_cast<UINT>(*n);
    else ReportBadValue(key, value);
  } else if (key == "multilines") {
    bool v = false;
    boolFor(&v);
    // Wrapping and single line exclude each other, so both bits are set together. Turning it on
    // also drops vertical centring; turning it off does not bring that back.
    flag(DT_WORDBREAK, v);
    flag(DT_SINGLELINE, !v);
    if (v) textMode_ &= ~DT_VCENTER;
  } else if (key == "singleline") {
    bool v = false;
    boolFor(&v);
    flag(DT_SINGLELINE, v);
    if (v) flag(DT_WORDBREAK, false);
  } else if (key == "marginx") {
    if (auto n = ParseInt(value)) marginX_ = *n;
    else ReportBadValue(key, value);
  } else if (key == "marginy") {
    if (auto n = ParseInt(value)) marginY_ = *n;
    else ReportBadValue(key, value);
  } else if (key == "tip") {
    tip_ = LayoutText(value);
  } else if (key == "cursor") {
    handCursor_ = value == "hand";
  } else if (key == "msgtransparent") {
    return boolFor(&msgTransparent_);
  } else if (key == "autoheight") {
    boolFor(&autoHeight_);
    RequestRelayout();
  } else if (key == "clipclient") {
    return boolFor(&clipClient_);
  } else if (key == "underlineonhover") {
    return boolFor(&underlineOnHover_);
  } else if (key == "text") {
    SetWindowText(LayoutText(value).c_str());
  } else if (key == "cache" || key == "animate" || key == "wanttab" || key == "tabstop") {
    // Accepted without effect, so layouts that use these keys are not reported; only the value is
    // checked.
    bool ignored = false;
    return boolFor(&ignored);
  } else {
    return false;
  }
  return true;
}

// ----- tree

SWindow* SWindow::GetRoot() {
  SWindow* w = this;
  while (w->parent_) w = w->parent_;
  return w;
}

// Takes ownership. The new child comes last, so it is drawn over its siblings and hit before them.
void SWindow::InsertChild(SWindow* child) {
  child->parent_ = this;
  children_.push_back(child);
  RequestRelayout();
}

void SWindow::DestroyAllChildren() {
  while (!children_.empty()) {
    SWindow* c = children_.back();
    // Off the list before it is deleted, so the list never holds a window that is being destroyed.
    // Unlike DestroyChild, this asks for no relayout.
    children_.pop_back();
    delete c;
  }
}

bool SWindow::DestroyChild(SWindow* child) {
  // Only a direct child is found; for any other pointer nothing is deleted and the result is
  // false.
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  children_.erase(it);
  delete child;
  RequestRelayout();
  return true;
}

// Direct children are compared first, then each child's subtree in turn, so a deep match under the
// first child wins over a shallower one under the second. A depth of 1 looks at direct children
// only, 2 adds theirs, and a negative depth has no limit. FindChildByID searches the same way.
SWindow* SWindow::FindChildByName(LPCWSTR name, int depth) {
  if (name == nullptr || depth == 0) return nullptr;
  for (SWindow* c : children_)
    if (c->name_ == name) return c;
  for (SWindow* c : children_)
    if (SWindow* found = c->FindChildByName(name, depth < 0 ? -1 : depth - 1)) return found;
  return nullptr;
}

SWindow* SWindow::FindChildByID(int id, int depth) {
  if (depth == 0) return nullptr;
  for (SWindow* c : children_)
    if (c->id_ == id) return c;
  for (SWindow* c : children_)
    if (SWindow* found = c->FindChildByID(id, depth < 0 ? -1 : depth - 1)) return found;
  return nullptr;
}

ISwndContainer* SWindow::GetContainer() {
  SWindow* w = this;
  while (w->parent_ && !w->container_) w = w->parent_;
  return w->container_;
}

SHostWnd* SWindow::GetHostWnd() {
  ISwndContainer* c = GetContainer();
  return c ? c->GetHostWnd() : nullptr;
}

HWND SWindow::GetHostHwnd() {
  SHostWnd* h = GetHostWnd();
  return h ? h->m_hWnd : nullptr;
}

// ----- text and state

SStringW SWindow::GetWindowText() { return text_; }

void SWindow::SetWindowText(LPCWSTR text) {
  const bool same = text_ == (text ? text : L"");
  text_ = text ? text : L"";
  Invalidate();
  // Only a window whose natural width or height follows its text can move anything. The repaint is
  // asked for even when the text is the same, but accessibility hears only of a real change.
  if ((layout_.count == 2 && layout_.width < 0) || autoHeight_) RequestRelayout();
  if (!same) AccessibleTextChanged(this);
}

// A bit in both `add` and `remove` ends up set. The event is fired only when the state really
// changes, and after state_ is written, so handlers that read the window see the new state.
// Returns the old state.
DWORD SWindow::ModifyState(DWORD add, DWORD remove, bool update) {
  const DWORD old = state_;
  state_ = (state_ & ~remove) | add;
  if (state_ != old) {
    EventSwndStateChanged e(this);
    e.dwOldState = old;
    e.dwNewState = state_;
    FireEvent(e);
    if (update) Invalidate();
    AccessibleStateChanged(this, old, state_);
  }
  return old;
}

void SWindow::SetCheck(BOOL checked) {
  if (checked) ModifyState(WndState_Check, 0);
  else ModifyState(0, WndState_Check);
}

bool SWindow::IsDisabled(bool checkParent) const {
  for (const SWindow* w = this; w; w = checkParent ? w->parent_ : nullptr)
    if (w->state_ & WndState_Disable) return true;
  return false;
}

void SWindow::EnableWindow(BOOL enable, BOOL update) {
  if (enable) ModifyState(0, WndState_Disable, update);
  else ModifyState(WndState_Disable, WndState_Hover | WndState_PushDown, update);
}

bool SWindow::IsVisible(bool checkParent) const {
  for (const SWindow* w = this; w; w = checkParent ? w->parent_ : nullptr)
    if (w->state_ & WndState_Invisible) return false;
  return true;
}

bool SWindow::IsReallyVisible() const {
  const SWindow* w = this;
  for (; w->parent_; w = w->parent_)
    if (w->state_ & WndState_Invisible) return false;
  return (w->state_ & WndState_Invisible) == 0 && w->IsRootShown();
}

void SWindow::NotifyShowChanged() {
  OnShowChanged();
  // Hidden children are told as well, since whether a window shows depends on its ancestors too.
  for (SWindow* c : children_) c->NotifyShowChanged();
}

// Writes state_ directly, so unlike ModifyState it raises no EventSwndStateChanged; OnShowChanged
// runs through the subtree instead. Nothing further happens when the window already was as asked.
void SWindow::SetVisible(BOOL visible, BOOL /*update*/) {
  const bool was = IsVisible();
  if (visible) state_ &= ~WndState_Invisible;
  else state_ |= WndState_Invisible;
  if (was != (visible != FALSE)) {
    RequestRelayout();
    Invalidate();
    NotifyShowChanged();
    AccessibleStateChanged(this, was ? 0 : WndState_Invisible, was ? WndState_Invisible : 0);
  }
}

// ----- geometry

CRect SWindow::GetWindowRect() {
  // The host's layout is brought up to date before rect_ is read. UpdateChildrenPosition reads
  // rect_ itself, being part of a layout.
  if (SHostWnd* h = GetHostWnd()) h->EnsureLayout();
  return rect_;
}

CRect SWindow::GetClientRect() {
  CRect r = GetWindowRect();
  r.DeflateRect(margin_);
  return r;
}

CSize SWindow::GetDesiredSize(int /*maxWidth*/) {
  if (skin_) {
    QSize s = skin_->GetSkinSize();
    return {s.width(), s.height()};
  }
  return {};
}

void SWindow::Move(const CRect& r) { rect_ = r; }

CRect SWindow::PlaceIn(const CRect& client) {
  // Only a position of two coordinates leaves the size open; any other count needs no natural
  // size, so none is measured.
  if (layout_.count != 2) return layout_.Compute(client, {});
  CSize natural = GetDesiredSize(client.Width());
  CRect r = layout_.Compute(client, natural);
  // A natural-size text ends at its parent's edge, where it is elided rather than cut.
  if (ShrinksToParent() && layout_.width < 0 && r.right > client.right && r.left < client.right) {
    const int w = client.right - r.left;
    // With r from 150 to 230 and the client ending at 200, w is 50. The height is asked for again
    // at that width, as wrapped text may need more lines; a height given in the layout stays.
    natural = {w, layout_.height < 0 ? GetDesiredSize(w).cy : natural.cy};
    r = layout_.Compute(client, natural);
  }
  return r;
}

void SWindow::UpdateChildrenPosition() {
  CRect client = rect_;
  client.DeflateRect(margin_);
  for (SWindow* c : children_)
    if (c->IsVisible()) c->rect_ = c->PlaceIn(client);
  // A box that grows to show its content whole moves the siblings below it down as far.
  for (SWindow* c : children_) {
    if (!c->IsVisible() || !c->autoHeight_) continue;
    const int grow = c->GetDesiredSize(c->rect_.Width()).cy - c->rect_.Height();
    if (grow <= 0) continue;
    // Siblings are compared with the bottom before the growth: a box from 100 to 120 that needs 50
    // grows by 30, and each visible sibling whose top is at 120 or below moves down 30. Boxes are
    // handled in child order, so a later one starts from where earlier ones moved it.
    const int oldBottom = c->rect_.bottom;
    c->rect_.bottom += grow;
    for (SWindow* s : children_)
      if (s != c && s->IsVisible() && s->rect_.top >= oldBottom) s->rect_.OffsetRect(0, grow);
  }
  // Last, because children are placed from their parent's rect_, which the growth above may still
  // have changed.
  for (SWindow* c : children_)
    if (c->IsVisible()) c->UpdateChildrenPosition();
}

void SWindow::RequestRelayout() {
  if (ISwndContainer* c = GetContainer()) c->OnRelayout();
}

void SWindow::Invalidate() { InvalidateRect(rect_); }

void SWindow::InvalidateRect(const CRect& r) {
  // Before its first layout a window has no place yet; that layout repaints everything.
  if (r.IsRectEmpty()) return;
  if (ISwndContainer* c = GetContainer()) c->OnRedrawRect(r);
}

// ----- events

bool SWindow::FireEvent(EventArgs& e) {
  // A muted window raises nothing: neither its subscribers nor its owners hear of it.
  if (events_.isMuted()) return false;
  // Own subscribers come first. An event that bubbles then goes up from owner to owner through
  // OnRelayEvent, and the last one without an owner hands it to its container; the result is then
  // whatever that end returns.
  events_.FireEvent(e);
  if (!e.bubbleUp) return e.handled > 0;
  if (SWindow* owner = GetOwner()) return owner->OnRelayEvent(e);
  if (ISwndContainer* c = GetContainer()) return c->OnFireEvent(e);
  return e.handled > 0;
}

bool SWindow::OnRelayEvent(EventArgs& e) {
  if (!e.bubbleUp) return e.handled > 0;
  if (SWindow* owner = GetOwner()) return owner->OnRelayEvent(e);
  if (ISwndContainer* c = GetContainer()) return c->OnFireEvent(e);
  return e.handled > 0;
}

bool SWindow::FireCommand() {
  EventCmd e(this);
  return FireEvent(e);
}

// ----- timers

BOOL SWindow::SetTimer(char id, UINT elapseMs) {
  auto& t = timers_[id];
  // The same id reuses its timer: Start gives it the new period and no second one is made. The
  // captured `this` stays valid because the timers go with the window.
  if (!t) t = std::make_unique<STimer>([this, id] { OnTimer(id); });
  t->Start(static_cast<int>(std::max<UINT>(elapseMs, 1)));
  return TRUE;
}

// May be called from OnTimer for the timer that is firing, since STimer puts off deleting it. An
// unknown id does nothing.
void SWindow::KillTimer(char id) { timers_.erase(id); }

int SWindow::TimerPeriod(char id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second->PeriodMs();
}

// ----- messages

LRESULT SWindow::SSendMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL* handled) {
  BOOL h = FALSE;
  LRESULT r = HandleMessage(msg, wp, lp, h);
  if (handled) *handled = h;
  return r;
}

LRESULT SWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  handled = FALSE;
  if (msg == WM_KEYDOWN) handled = OnKeyDown(static_cast<UINT>(wp)) ? TRUE : FALSE;
  else if (msg == WM_MOUSEWHEEL) {
    // The delta is the signed high word of wp: 0xFF88 is read as -120, not 65416.
    const int delta = static_cast<int16_t>((wp >> 16) & 0xFFFF);
    handled = OnMouseWheel(delta, CPoint{static_cast<int>(lp & 0xFFFF), static_cast<int>((lp >> 16) & 0xFFFF)});
  }
  return 0;
}

// ----- focus and capture

void SWindow::SetFocus() {
  if (ISwndContainer* c = GetContainer()) c->OnSetFocus(this);
}

void SWindow::KillFocus() {
  if (ISwndContainer* c = GetContainer())
    if (c->GetFocus() == this) c->OnSetFocus(nullptr);
}

bool SWindow::IsFocused() {
  ISwndContainer* c = GetContainer();
  return c && c->GetFocus() == this;
}

void SWindow::SetCapture() {
  if (ISwndContainer* c = GetContainer()) c->OnSetCapture(this);
}

void SWindow::ReleaseCapture() {
  if (ISwndContainer* c = GetContainer()) c->OnReleaseCapture(this);
}

// ----- painting

QFont SWindow::GetFont() const {
  // The nearest font set on the window or an ancestor, else the application's default.
  for (const SWindow* w = this; w; w = w->parent_)
    if (w->hasFont_) return w->font_;
  if (auto* app = SApplication::getSingletonPtr()) return app->GetDefaultFont();
  return QFont();
}

QColor SWindow::CurrentTextColor() const {
  // A colour with alpha 0 counts as not set, and the next one is tried: a pushed window without a
  // push colour takes the hover colour, and without that the normal one.
  if ((state_ & WndState_Disable) && colorTextDisable_.alpha()) return colorTextDisable_;
  if ((state_ & WndState_PushDown) && colorTextPush_.alpha()) return colorTextPush_;
  if ((state_ & (WndState_Hover | WndState_PushDown)) && colorTextHover_.alpha()) return colorTextHover_;
  return colorText_;
}

void SWindow::DrawText(IRenderTarget* rt, const QRect& r, const SStringW& text) {
  QFont f = GetFont();
  if (underlineOnHover_ && (state_ & WndState_Hover)) f.setUnderline(true);
  rt->DrawText(r.adjusted(marginX_, marginY_, -marginX_, -marginY_), QString::fromStdWString(text), f,
               CurrentTextColor(), textMode_);
}

void SWindow::DrawSkin(IRenderTarget* rt, ISkinObj* skin, const QRect& r, DWORD state) {
  if (!skin) return;
  skin->Draw(rt, r, SkinStateIndex(state, skin->GetStates(), false));
}

static QRect ToQ(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A margin is four widths, not a rectangle: "1" all round is a band, though as a rectangle
// (1,1)-(1,1) it would count as empty.
static bool HasBand(const CRect& m) { return m.left != 0 || m.top != 0 || m.right != 0 || m.bottom != 0; }

std::vector<const SWindow*>* SWindow::s_paintedLog = nullptr;

void SWindow::Draw(IRenderTarget* rt) {
  if (!IsVisible() || rect_.IsRectEmpty()) return;
  // Children lie inside their parent: outside the part being painted, the subtree draws nothing.
  if (!rt->GetClipBox().intersects(ToQ(rect_))) return;
  // While a log is given, it receives each window painted, a parent before its children.
  if (s_paintedLog) s_paintedLog->push_back(this);
  OnPaint(rt);
  if (focusable_ && IsFocused()) {
    if (focusSkin_) focusSkin_->Draw(rt, ToQ(rect_), 0);
    DrawFocusRing(rt);
  }
  if (children_.empty()) return;
  // Children never draw outside their parent, as child windows never do; with a margin or
  // clipClient, not outside its client rectangle either.
  CRect client = rect_;
  if (clipClient_ || HasBand(margin_)) client.DeflateRect(margin_);
  // The clip must be popped on every path from here; the return for a window without children
  // comes before the push.
  rt->PushClipRect(ToQ(client));
  for (SWindow* c : children_) c->Draw(rt);
  rt->PopClip();
}

// Only a focus the keyboard gave shows its ring: a click leaves the window as it always looked.
void SWindow::DrawFocusRing(IRenderTarget* rt) {
  SHostWnd* host = GetHostWnd();
  if (!host || !host->FocusShownByKeyboard()) return;
  rt->DrawRectangle(ToQ(rect_).adjusted(1, 1, -1, -1), QColor(0x2f, 0x5c, 0xf6), 2);
}

void SWindow::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  if (colorBkgnd_.alpha()) rt->FillRect(r, colorBkgnd_);
  // The border is drawn as four bands as wide as the margins, so without a margin there is none.
  // Skin and text come after it and cover it where they overlap.
  if (colorBorder_.alpha() && HasBand(margin_)) {
    rt->FillRect(QRect(r.left(), r.top(), r.width(), margin_.top), colorBorder_);
    // QRect::bottom() is the last row inside, hence the + 1: with top 10, height 20 and a margin
    // of 2 it is 29, and the band starts at 28 and covers 28 and 29.
    rt->FillRect(QRect(r.left(), r.bottom() + 1 - margin_.bottom, r.width(), margin_.bottom), colorBorder_);
    rt->FillRect(QRect(r.left(), r.top(), margin_.left, r.height()), colorBorder_);
    rt->FillRect(QRect(r.right() + 1 - margin_.right, r.top(), margin_.right, r.height()), colorBorder_);
  }
  DrawSkin(rt, skin_, r, state_);
  if (!text_.empty()) DrawText(rt, r, text_);
}

// ----- mouse and keys

SWindow* SWindow::HitTest(CPoint pt) {
  if (!IsVisible() || !rect_.PtInRect(pt)) return nullptr;
  // From last to first, because the child drawn last lies on top.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (SWindow* hit = (*it)->HitTest(pt)) return hit;
  // A transparent window is not hit itself, but its children are; on null its parent goes on to
  // the siblings beneath.
  return msgTransparent_ ? nullptr : this;
}

void SWindow::OnLButtonDown(CPoint) {
  if (IsDisabled(true)) return;
  ModifyState(WndState_PushDown, 0);
}

void SWindow::OnLButtonUp(CPoint pt) {
  // Read before the bit is cleared. A click needs a press that began here, a window still enabled
  // along with its ancestors, and a release inside it. OnClick comes last, when the window is no
  // longer pushed, and nothing here uses the window after it.
  const bool wasPushed = (state_ & WndState_PushDown) != 0;
  ModifyState(0, WndState_PushDown);
  if (wasPushed && !IsDisabled(true) && rect_.PtInRect(pt)) OnClick();
}

bool SWindow::OnMouseWheel(int, CPoint) { return false; }

bool SWindow::OnKeyDown(UINT) { return false; }

// Only passes the call on, so an override has to call this for its children to be reached.
void SWindow::OnHostLayout(SHostWnd* host) {
  for (SWindow* c : children_) c->OnHostLayout(host);
}

}  // namespace SOUI
