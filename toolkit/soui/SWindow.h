// The windowless control tree: objects, events, layout and the base window.
#pragma once

#include <pugixml.hpp>

#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/soui/SRender.h"
#include "toolkit/soui/STimer.h"
#include "toolkit/soui/Win32Types.h"

namespace SOUI {

using SStringW = std::wstring;
using SStringT = std::wstring;
using LPCTSTR = const wchar_t*;
using LPCWSTR = const wchar_t*;

class SWindow;
class SHostWnd;
class ISkinObj;

// Window state bits; CheckState(4) is "checked".
constexpr DWORD WndState_Normal = 0;
constexpr DWORD WndState_Hover = 1;
constexpr DWORD WndState_PushDown = 2;
constexpr DWORD WndState_Check = 4;
constexpr DWORD WndState_Invisible = 8;
constexpr DWORD WndState_Disable = 16;

class SObject {
 public:
  virtual ~SObject() = default;
  // The element tag the object answers to ("window", "imgbtn", "searchDropdownList_1" …).
  virtual LPCWSTR GetObjectClass() const = 0;
};

template <class T, class U>
T* sobj_cast(U* p) {
  return dynamic_cast<T*>(p);
}

// ---------------------------------------------------------------- events

constexpr int EVT_STATECHANGED = 8106;
constexpr int EVT_CMD = 10000;
constexpr int EVT_ITEMPANEL_HOVER = 10010;
constexpr int EVT_LV_SELCHANGED = 10011;
constexpr int EVT_TAB_SELCHANGED = 10012;
constexpr int EVT_RE_NOTIFY = 16000;

class EventArgs {
 public:
  explicit EventArgs(SObject* pSender);
  virtual ~EventArgs() = default;
  virtual int GetID() const = 0;
  virtual LPCWSTR GetName() const = 0;

  SObject* sender;     // the control that raised the event
  int idFrom;          // its id
  SStringW nameFrom;   // its name
  int handled = 0;     // how many handlers reported the event handled
  bool bubbleUp = true;  // false stops it on its way to the host's event map
};

// The program's own events derive from TplEventArgs<T> and give T::EventID and T::GetEventName().
template <class T>
class TplEventArgs : public EventArgs {
 public:
  explicit TplEventArgs(SObject* pSender) : EventArgs(pSender) {}
  int GetID() const override { return T::EventID; }
  LPCWSTR GetName() const override { return T::GetEventName(); }
};

class EventCmd : public TplEventArgs<EventCmd> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_CMD };
  static LPCWSTR GetEventName() { return L"on_command"; }
};

class EventSwndStateChanged : public TplEventArgs<EventSwndStateChanged> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_STATECHANGED };
  static LPCWSTR GetEventName() { return L"on_state_changed"; }
  // Whether the bits of `mask` differ between the old and the new state.
  bool CheckState(DWORD mask) const { return ((dwOldState ^ dwNewState) & mask) != 0; }
  DWORD dwOldState = 0;
  DWORD dwNewState = 0;
};

class EventItemPanelHover : public TplEventArgs<EventItemPanelHover> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_ITEMPANEL_HOVER };
  static LPCWSTR GetEventName() { return L"on_itempanel_hover"; }
};

class EventRENotify : public TplEventArgs<EventRENotify> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_RE_NOTIFY };
  static LPCWSTR GetEventName() { return L"on_richedit_notify"; }
  UINT iNotify = 0;  // EN_CHANGE
};

class EventLVSelChanged : public TplEventArgs<EventLVSelChanged> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_LV_SELCHANGED };
  static LPCWSTR GetEventName() { return L"on_listview_select_changed"; }
  int iOldSel = -1;
  int iNewSel = -1;
};

class EventTabSelChanged : public TplEventArgs<EventTabSelChanged> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_TAB_SELCHANGED };
  static LPCWSTR GetEventName() { return L"on_tab_sel_changed"; }
  int uOldSel = -1;
  int uNewSel = -1;
};

// A handler: a member function with its object, or a free function. Two subscribers are equal
// when they call the same function on the same object, which keeps subscribing idempotent.
class Subscriber {
 public:
  template <class T>
  Subscriber(bool (T::*fn)(EventArgs*), T* obj) : object_(obj) {
    static_assert(sizeof(fn) <= sizeof(key_));
    std::memcpy(key_.data(), &fn, sizeof(fn));
    call_ = [fn, obj](EventArgs* e) { return (obj->*fn)(e); };
  }
  explicit Subscriber(bool (*fn)(EventArgs*)) : object_(nullptr) {
    std::memcpy(key_.data(), &fn, sizeof(fn));
    call_ = fn;
  }
  bool operator()(EventArgs* e) const { return call_(e); }
  bool operator==(const Subscriber& o) const { return object_ == o.object_ && key_ == o.key_; }

 private:
  const void* object_;
  std::array<unsigned char, 16> key_{};
  std::function<bool(EventArgs*)> call_;
};

// The subscribers of one object, by event id. Muted, it fires nothing, and the window it
// belongs to passes nothing on to its owners either.
class SEventSet {
 public:
  // False when the same subscriber is already there (nothing is added).
  bool subscribeEvent(int id, const Subscriber& s);
  bool unsubscribeEvent(int id, const Subscriber& s);
  void setMutedState(bool muted) { muted_ = muted; }
  bool isMuted() const { return muted_; }
  void FireEvent(EventArgs& e);
  size_t SubscriberCount(int id) const;

 private:
  std::map<int, std::vector<Subscriber>> subs_;
  bool muted_ = false;
};

// ---------------------------------------------------------------- layout

struct PosItem {
  enum Kind { Near, Far, Center, Size };
  Kind kind = Near;
  float value = 0;
};

// A parsed `pos`/`size`/`offset` set. Count is 0 (fill the parent), 2 or 4.
struct SwndLayout {
  int count = 0;
  PosItem items[4];
  int width = -1, height = -1;  // from `size`, -1 when absent
  float offsetX = 0, offsetY = 0;

  // False (and the layout unchanged) when the text does not follow the grammar.
  [[nodiscard]] bool ParsePos(const std::string& text);
  [[nodiscard]] bool ParseOffset(const std::string& text);
  // The rectangle inside `parent` for a control whose natural size is `natural`.
  CRect Compute(const CRect& parent, CSize natural) const;
};

// ---------------------------------------------------------------- containers

// What a window tree lives in: a host window, or an item panel of a list view.
class ISwndContainer {
 public:
  virtual ~ISwndContainer() = default;
  virtual void OnRedraw() = 0;
  // Repaints `r` (in the container's coordinates) only; a container that cannot repaints all.
  virtual void OnRedrawRect(const CRect& /*r*/) { OnRedraw(); }
  virtual void OnRelayout() = 0;
  virtual SHostWnd* GetHostWnd() = 0;
  // Where the container's (0,0) lies in its host's coordinates.
  virtual CPoint GetContainerOrigin() = 0;
  // The end of the owner chain: the host's event map (or the list view of a panel).
  virtual bool OnFireEvent(EventArgs& e) = 0;
  virtual void OnSetCapture(SWindow* w) = 0;
  virtual void OnReleaseCapture(SWindow* w) = 0;
  virtual void OnSetFocus(SWindow* w) = 0;
  virtual SWindow* GetFocus() = 0;
  virtual void OnWindowGone(SWindow* w) = 0;
};

// ---------------------------------------------------------------- the base window

class SWindow : public SObject {
 public:
  SWindow();
  ~SWindow() override;
  SWindow(const SWindow&) = delete;
  SWindow& operator=(const SWindow&) = delete;

  static LPCWSTR GetClassName() { return L"window"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }

  // ----- building
  // Applies object defaults, class and the node's attributes, then builds the children.
  BOOL InitFromXml(pugi::xml_node node);
  // Builds the child elements of `node`; false when a child fails.
  virtual BOOL CreateChildren(pugi::xml_node node);
  // Child elements a class keeps for itself: neither built nor reported.
  virtual bool IsOwnChildElement(const char* /*tag*/) const { return false; }
  // Sets one attribute; false (and reported once) when the name is unknown or the value bad.
  virtual bool SetAttribute(const std::string& name, const std::string& value, bool loading = false);
  bool SetAttribute(LPCWSTR name, LPCWSTR value, BOOL loading = FALSE);

  // ----- tree
  SWindow* GetParent() const { return parent_; }
  SWindow* GetRoot();
  void InsertChild(SWindow* child);  // takes ownership
  bool DestroyChild(SWindow* child);
  size_t GetChildrenCount() const { return children_.size(); }
  SWindow* GetChild(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
  const std::vector<SWindow*>& Children() const { return children_; }
  SWindow* FindChildByName(LPCWSTR name, int depth = -1);
  SWindow* FindChildByID(int id, int depth = -1);
  template <class T>
  T* FindChildByName2(LPCWSTR name, int depth = -1) {
    return dynamic_cast<T*>(FindChildByName(name, depth));
  }
  template <class T>
  T* FindChildByID2(int id, int depth = -1) {
    return dynamic_cast<T*>(FindChildByID(id, depth));
  }
  ISwndContainer* GetContainer();
  void SetContainer(ISwndContainer* c) { container_ = c; }
  SHostWnd* GetHostWnd();
  HWND GetHostHwnd();

  // ----- identity and text
  LPCWSTR GetName() const { return name_.c_str(); }
  void SetName(LPCWSTR name) { name_ = name ? name : L""; }
  int GetID() const { return id_; }
  void SetID(int id) { id_ = id; }
  virtual SStringW GetWindowText();
  virtual void SetWindowText(LPCWSTR text);
  const SStringW& GetToolTipText() const { return tip_; }

  // ----- state
  DWORD GetState() const { return state_; }
  // Changes state bits; fires EVT_STATECHANGED when they change. Returns the old state.
  DWORD ModifyState(DWORD add, DWORD remove, bool update = true);
  bool IsChecked() const { return (state_ & WndState_Check) != 0; }
  virtual void SetCheck(BOOL checked);
  bool IsDisabled(bool checkParent = false) const;
  void EnableWindow(BOOL enable, BOOL update = TRUE);
  bool IsVisible(bool checkParent = false) const;
  // Shown with every ancestor, across an item panel up to its list view; false for a panel
  // that waits in its list's pool. What animations ask before they tick.
  bool IsReallyVisible() const;
  // Whether the root of this tree counts as shown (an item panel asks its list).
  virtual bool IsRootShown() const { return true; }
  // Tells this window and its descendants that what they show may have changed.
  void NotifyShowChanged();
  void SetVisible(BOOL visible, BOOL update = TRUE);
  bool IsMsgTransparent() const { return msgTransparent_; }
  bool IsFocusable() const { return focusable_; }
  bool WantsHandCursor() const { return handCursor_; }

  // ----- geometry (host coordinates of the container)
  CRect GetWindowRect();
  CRect GetClientRect();
  // The rectangle of the last layout pass, without bringing the layout up to date.
  const CRect& LaidOutRect() const { return rect_; }
  const SwndLayout& GetLayout() const { return layout_; }
  // Natural size for `pos="x,y"`: the skin's, the text's or 0.
  virtual CSize GetDesiredSize(int maxWidth);
  // Lays out the children inside the client rectangle (recursively).
  virtual void UpdateChildrenPosition();
  // Where this window lies inside its parent's client rectangle, before any growing.
  CRect PlaceIn(const CRect& client);
  // Whether a natural-size box stops at its parent's right edge (texts, which then elide).
  virtual bool ShrinksToParent() const { return false; }
  void Move(const CRect& r);
  void RequestRelayout();
  // Repaints this window's rectangle.
  void Invalidate();
  // Repaints `r`, in the container's coordinates.
  void InvalidateRect(const CRect& r);

  // ----- events
  SEventSet* GetEventSet() { return &events_; }
  bool SubscribeEvent(int id, const Subscriber& s) { return events_.subscribeEvent(id, s); }
  bool UnsubscribeEvent(int id, const Subscriber& s) { return events_.unsubscribeEvent(id, s); }
  // Calls this window's subscribers, then passes the event up the owner chain.
  virtual bool FireEvent(EventArgs& e);
  bool FireCommand();
  // An event raised by a descendant (or an owned window) on its way to the host's event map.
  // Controls that intercept events of their children override this.
  virtual bool OnRelayEvent(EventArgs& e);
  SWindow* GetOwner() const { return owner_ ? owner_ : parent_; }
  void SetOwner(SWindow* owner) { owner_ = owner; }

  // ----- timers, delivered to OnTimer
  BOOL SetTimer(char id, UINT elapseMs);
  void KillTimer(char id);
  // The period of a running timer, 0 for none or a stopped one.
  int TimerPeriod(char id) const;
  virtual void OnTimer(char /*id*/) {}

  // ----- messages
  LRESULT SSendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0, BOOL* handled = nullptr);
  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);

  // ----- focus and capture
  void SetFocus();
  void KillFocus();
  bool IsFocused();
  void SetCapture();
  void ReleaseCapture();

  // ----- painting
  // This window and its children, as far as they meet the render target's clip box.
  void Draw(IRenderTarget* rt);
  virtual void OnPaint(IRenderTarget* rt);
  void DrawText(IRenderTarget* rt, const QRect& r, const SStringW& text);
  QFont GetFont() const;
  QColor CurrentTextColor() const;
  UINT GetTextMode() const { return textMode_; }
  ISkinObj* GetSkin() const { return skin_; }

  // ----- mouse and keys; true when handled
  virtual SWindow* HitTest(CPoint pt);
  virtual void OnMouseHover() {}
  virtual void OnMouseLeave() {}
  virtual void OnMouseMove(CPoint) {}
  virtual void OnLButtonDown(CPoint pt);
  virtual void OnLButtonUp(CPoint pt);
  virtual bool OnMouseWheel(int delta, CPoint pt);
  virtual bool OnKeyDown(UINT vk);
  virtual void OnClick() {}
  virtual bool IsDragArea() const { return false; }

  // ----- host hooks
  // Called on each layout pass of the host: native children follow their window here.
  virtual void OnHostLayout(SHostWnd* host);
  virtual void OnShowChanged() {}

 protected:
  bool SetWindowAttribute(const std::string& name, const std::string& value);
  void DrawSkin(IRenderTarget* rt, ISkinObj* skin, const QRect& r, DWORD state);
  void DrawFocusRing(IRenderTarget* rt);
  // The new child (null for an unknown element); `built` says whether it built its children.
  SWindow* CreateChildFromXml(pugi::xml_node node, bool* built = nullptr);
  void ReportBadValue(const std::string& name, const std::string& value);
  void DestroyAllChildren();

  SWindow* parent_ = nullptr;
  SWindow* owner_ = nullptr;
  ISwndContainer* container_ = nullptr;  // set on roots only; children ask their root
  std::vector<SWindow*> children_;
  SStringW name_;
  int id_ = 0;
  SStringW text_;
  SStringW tip_;
  DWORD state_ = WndState_Normal;
  SwndLayout layout_;
  CRect rect_;
  CRect margin_;
  ISkinObj* skin_ = nullptr;
  ISkinObj* focusSkin_ = nullptr;
  QColor colorBkgnd_{0, 0, 0, 0};
  QColor colorBorder_{0, 0, 0, 0};
  QColor colorText_{0, 0, 0};
  QColor colorTextHover_{0, 0, 0, 0};
  QColor colorTextPush_{0, 0, 0, 0};
  QColor colorTextDisable_{0, 0, 0, 0};
  bool hasFont_ = false;
  QFont font_;
  UINT textMode_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  int marginX_ = 0, marginY_ = 0;
  bool msgTransparent_ = false;
  bool focusable_ = false;
  bool clipClient_ = false;
  bool autoHeight_ = false;  // grows to its content's height, moving the siblings below
  bool underlineOnHover_ = false;
  bool handCursor_ = false;
  SEventSet events_;
  std::map<char, std::unique_ptr<STimer>> timers_;

 private:
  // The windows whose OnPaint runs go here while a host records its paints (tests).
  static std::vector<const SWindow*>* s_paintedLog;
  friend class SHostWnd;
};

}  // namespace SOUI
