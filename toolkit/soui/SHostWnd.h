// Host windows: one Qt top-level each, drawing its windowless tree; dialogs, drop-downs and
// the message box.
#pragma once

#include <pugixml.hpp>

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/soui/SApp.h"
#include "toolkit/soui/SWindow.h"

class QWidget;

namespace SOUI {

class HostWidget;

// Message maps: the program's handlers run before the toolkit's own handling of a message.
// A handler may call SetMsgHandled(FALSE) to leave the message to the toolkit.
#define BEGIN_MSG_MAP_EX(theClass)                                                               \
 public:                                                                                         \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                            DWORD dwMsgMapID = 0) override {                                    \
    (void)hWnd;                                                                                  \
    (void)wParam;                                                                                \
    (void)lParam;                                                                                \
    (void)dwMsgMapID;                                                                            \
    (void)lResult;

#define MSG_WM_INITDIALOG(func)                                          \
  if (uMsg == WM_INITDIALOG) {                                           \
    SetMsgHandled(TRUE);                                                 \
    lResult = static_cast<LRESULT>(func(reinterpret_cast<HWND>(wParam), lParam)); \
    if (IsMsgHandled()) return TRUE;                                     \
  }
#define MSG_WM_CLOSE(func)     \
  if (uMsg == WM_CLOSE) {      \
    SetMsgHandled(TRUE);       \
    func();                    \
    lResult = 0;               \
    if (IsMsgHandled()) return TRUE; \
  }
#define MSG_WM_DESTROY(func)   \
  if (uMsg == WM_DESTROY) {    \
    SetMsgHandled(TRUE);       \
    func();                    \
    lResult = 0;               \
    if (IsMsgHandled()) return TRUE; \
  }
#define MSG_WM_TIMER(func)                   \
  if (uMsg == WM_TIMER) {                    \
    SetMsgHandled(TRUE);                     \
    func(static_cast<UINT_PTR>(wParam));     \
    lResult = 0;                             \
    if (IsMsgHandled()) return TRUE;         \
  }
#define MSG_WM_KEYDOWN(func)                                                             \
  if (uMsg == WM_KEYDOWN) {                                                              \
    SetMsgHandled(TRUE);                                                                 \
    func(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF),                  \
         static_cast<UINT>((lParam >> 16) & 0xFFFF));                                    \
    lResult = 0;                                                                         \
    if (IsMsgHandled()) return TRUE;                                                     \
  }
#define MSG_WM_SIZE(func)                                                                     \
  if (uMsg == WM_SIZE) {                                                                      \
    SetMsgHandled(TRUE);                                                                      \
    func(static_cast<UINT>(wParam),                                                           \
         SOUI::CSize{static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF)}); \
    lResult = 0;                                                                              \
    if (IsMsgHandled()) return TRUE;                                                          \
  }
#define MSG_WM_SYSCOMMAND(func)                  \
  if (uMsg == WM_SYSCOMMAND) {                   \
    SetMsgHandled(TRUE);                         \
    func(static_cast<UINT>(wParam), SOUI::CPoint{}); \
    lResult = 0;                                 \
    if (IsMsgHandled()) return TRUE;             \
  }
#define MESSAGE_HANDLER_EX(msg, func)              \
  if (uMsg == (msg)) {                             \
    SetMsgHandled(TRUE);                           \
    lResult = func(uMsg, wParam, lParam);          \
    if (IsMsgHandled()) return TRUE;               \
  }
#define CHAIN_MSG_MAP(theBase)                                                        \
  if (theBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) \
    return TRUE;
#define END_MSG_MAP() \
  return FALSE;       \
  }

// Event maps: control events by sender name or id, at the end of the owner chain.
#define EVENT_MAP_BEGIN() \
 protected:               \
  bool _HandleEvent(SOUI::EventArgs* pEvt) override {
#define EVENT_NAME_COMMAND(name, func)                                           \
  if (pEvt->GetID() == SOUI::EVT_CMD && pEvt->nameFrom == std::wstring(name)) {  \
    func();                                                                      \
    return true;                                                                 \
  }
#define EVENT_ID_COMMAND(id, func)                          \
  if (pEvt->GetID() == SOUI::EVT_CMD && pEvt->idFrom == (id)) { \
    func();                                                 \
    return true;                                            \
  }
#define EVENT_NAME_HANDLER(name, cls, func)                                     \
  if (pEvt->GetID() == cls::EventID && pEvt->nameFrom == std::wstring(name)) {  \
    func(static_cast<cls*>(pEvt));                                              \
    return true;                                                                \
  }
#define EVENT_ID_HANDLER(id, cls, func)                           \
  if (pEvt->GetID() == cls::EventID && pEvt->idFrom == (id)) {    \
    func(static_cast<cls*>(pEvt));                                \
    return true;                                                  \
  }
#define CHAIN_EVENT_MAP(theBase) \
  if (theBase::_HandleEvent(pEvt)) return true;
#define EVENT_MAP_END() \
  return false;         \
  }

// Everything in the toolkit runs on the UI thread; nothing here is locked.
// Destroy a host with DestroyWindow before its object goes: the destructor's own
// DestroyWindow can no longer reach a derived class's message map.
class SHostWnd : public ISwndContainer {
 public:
  // `layoutRes` is "LAYOUT:NAME" (a bare name means type LAYOUT); may be null for a host
  // built from a node (InitFromXml).
  explicit SHostWnd(LPCTSTR layoutRes = nullptr);
  ~SHostWnd() override;
  SHostWnd(const SHostWnd&) = delete;
  SHostWnd& operator=(const SHostWnd&) = delete;

  // Creates the native window and builds the layout; null when the layout does not load.
  // A zero size takes the layout's.
  HWND Create(HWND owner = nullptr, int x = 0, int y = 0, int cx = 0, int cy = 0);
  HWND CreateEx(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy);
  // Builds the tree from a host layout element (`SOUI` or a drop-down template).
  BOOL InitFromXml(pugi::xml_node node);
  // Makes Create build from a copy of `node` instead of a layout resource.
  void SetLayoutNode(pugi::xml_node node);
  // Ends the window: WM_DESTROY through the message map, timers stopped, tree freed.
  void DestroyWindow();
  bool IsWindow() const { return widget_ != nullptr; }

  HWND m_hWnd = nullptr;
  HWND GetHwnd() const { return m_hWnd; }
  static SHostWnd* FromHwnd(HWND h);
  // The host whose native window `w` is, or null.
  static SHostWnd* FromWidget(const QObject* w);

  // ----- messages
  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    LRESULT& lResult, DWORD dwMsgMapID = 0);
  void SetMsgHandled(BOOL handled) { msgHandled_ = handled != FALSE; }
  BOOL IsMsgHandled() const { return msgHandled_; }
  // The toolkit's own handling of a message no map handled.
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);

  // ----- native window
  BOOL ShowWindow(int cmd);
  BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
  BOOL MoveWindow(int x, int y, int cx, int cy);
  CRect GetWindowRectScreen() const;
  CPoint ClientToScreen(CPoint p) const;
  // The whole rectangle of the screen the window is on (the primary screen when none).
  CRect GetMonitorRect() const;
  bool IsVisibleNative() const;
  bool IsMinimized() const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  BOOL KillTimer(UINT_PTR id);
  bool HasTimer(UINT_PTR id) const { return timers_.count(id) != 0; }
  QWidget* Widget() const;
  // The native mouse capture: every press, also outside the window, comes here.
  void SetCapture();
  void ReleaseCapture();
  // The window as it is drawn now (child edits included).
  QImage Grab();
  // Draws the tree into `image` (its size is the host's) without the native children.
  void RenderTo(QImage* image);
  // Draws only `region` of the tree into `image`: the windows that meet it, clipped to it.
  void RenderRegion(QImage* image, const QRegion& region);
  // The same within `bounds` of any paint device (the window itself, in its paint event).
  void RenderRegion(QPaintDevice* device, const QRect& bounds, const QRegion& region);
  // Records what each paint of this host draws (null stops): for tests.
  struct PaintRecord {
    std::vector<QRect> rects;               // the rectangles painted, in host coordinates
    std::vector<const SWindow*> painted;    // the windows whose OnPaint ran
  };
  void SetPaintRecorder(PaintRecord* record) { paintRecord_ = record; }

  // ----- the tree
  SWindow* GetRoot() { return root_.get(); }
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
  const std::wstring& GetLayoutName() const { return hostName_; }
  // Per-pixel alpha in force: the layout asks for it and the desktop composites. A translucent
  // layout on a desktop that does not is drawn opaque, its shadow margin cut off.
  bool IsTranslucent() const { return translucent_; }
  // The title the window manager shows: the layout's, else the application's name.
  std::wstring GetWindowTitle() const;
  void EnsureLayout();

  // ----- mouse and keys from the native window (host coordinates)
  void DispatchMouseMove(CPoint pt);
  void DispatchLButtonDown(CPoint pt);
  void DispatchLButtonUp(CPoint pt);
  void DispatchWheel(int delta, CPoint pt);
  void DispatchMouseLeave();
  // True when something handled the key.
  bool DispatchKeyDown(UINT vk);
  SWindow* GetHover() const { return hover_; }

  // ----- keyboard focus (toolkit/soui/SFocus.h walks it)
  // The Tab order as patterns of control names: "name", "prefix*", and "*" for the stops no
  // other pattern takes; a stop follows the first pattern that it or a window above it
  // matches. Empty: tree order, the caption's controls last.
  void SetFocusOrder(std::vector<std::wstring> patterns) { focusOrder_ = std::move(patterns); }
  const std::vector<std::wstring>& GetFocusOrder() const { return focusOrder_; }
  // Focuses `w` as Tab does: the ring shows, and an edit takes the typing.
  void SetFocusFromKeyboard(SWindow* w);
  // Whether the focus came from the keyboard (and so shows its ring).
  bool FocusShownByKeyboard() const { return focus_ && focusByKey_; }
  // Moves the mouse to the middle of `w` (also inside an item panel) and clicks there, as a
  // user would; for tests and automation. False when `w` is not shown in this window.
  bool SimulateClick(SWindow* w);
  bool ClickByName(LPCWSTR name) { return SimulateClick(FindChildByName(name)); }

  // ISwndContainer
  void OnRedraw() override;
  void OnRedrawRect(const CRect& r) override;
  void OnRelayout() override;
  SHostWnd* GetHostWnd() override { return this; }
  CPoint GetContainerOrigin() override { return {0, 0}; }
  bool OnFireEvent(EventArgs& e) override;
  void OnSetCapture(SWindow* w) override;
  void OnReleaseCapture(SWindow* w) override;
  void OnSetFocus(SWindow* w) override;
  SWindow* GetFocus() override { return focus_; }
  void OnWindowGone(SWindow* w) override;

 protected:
  // The program's event map (EVENT_MAP_BEGIN … EVENT_MAP_END); true when handled.
  virtual bool _HandleEvent(EventArgs* /*e*/) { return false; }
  virtual void OnNativeCreated() {}
  virtual void OnNativeDestroyed() {}
  bool BuildFromNode(pugi::xml_node node);
  void ApplyTranslucency(bool wanted);
  void UpdateShadowMask();
  // Where a window created at 0,0 opens: centred on `owner`, or on the application's window in
  // front when it has none, or on the screen.
  CPoint DefaultPosition(HWND owner) const;
  SWindow* HitTest(CPoint pt);
  void UpdateHover(SWindow* w);

  std::wstring layoutRes_;
  std::wstring hostName_;
  pugi::xml_document layoutDoc_;
  pugi::xml_document nodeDoc_;  // from SetLayoutNode
  std::unique_ptr<SWindow> root_;
  HostWidget* widget_ = nullptr;
  std::map<UINT_PTR, std::unique_ptr<STimer>> timers_;
  SWindow* hover_ = nullptr;
  SWindow* capture_ = nullptr;
  SWindow* focus_ = nullptr;
  SWindow* pressed_ = nullptr;
  std::vector<std::wstring> focusOrder_;
  bool focusByKey_ = false;
  bool focusingByKey_ = false;  // inside SetFocusFromKeyboard
  int width_ = 0, height_ = 0;
  CRect hostMargin_;
  bool translucent_ = false;
  bool wantsTranslucent_ = false;  // as the layout says
  uint64_t shownAt_ = 0;           // order of the last show, for placing windows in front
  bool appWnd_ = true;
  bool resizable_ = false;
  bool toolWindow_ = false;
  bool topmost_ = false;
  bool noActivate_ = false;
  std::wstring title_;
  std::string bigIcon_, smallIcon_;
  bool layoutDirty_ = true;
  bool redrawPending_ = false;  // an update of the native window (or of a part) is asked for
  bool wholeRedrawPending_ = false;  // of all of it
  PaintRecord* paintRecord_ = nullptr;
  bool inLayout_ = false;
  bool msgHandled_ = true;
  bool dragging_ = false;
  CPoint dragOrigin_;
  CRect dragStartRect_;
  HWND owner_ = nullptr;
  friend class HostWidget;
};

class SHostDialog : public SHostWnd {
 public:
  explicit SHostDialog(LPCTSTR layoutRes = nullptr) : SHostWnd(layoutRes) {}
  // Creates, initialises (WM_INITDIALOG), shows and runs a modal loop until EndDialog;
  // destroys the window and returns the code (IDCANCEL when the layout does not load).
  INT_PTR DoModal(HWND owner = nullptr);
  void EndDialog(INT_PTR code);
  LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  bool IsModalRunning() const { return running_; }

 protected:
  // A key no control took. Return presses the shown, enabled control with id IDOK (the default
  // button); Escape the one with id IDCANCEL, else closes the dialog as WM_CLOSE does.
  // True when the key was used.
  virtual bool OnDialogKey(UINT vk);

 private:
  bool running_ = false;
  int code_ = IDCANCEL;
  bool ended_ = false;
};

class SDropDownWnd;

class ISDropDownOwner {
 public:
  virtual ~ISDropDownOwner() = default;
  virtual SWindow* GetDropDownOwner() = 0;
  virtual void OnCreateDropDown(SDropDownWnd* dropDown) = 0;
  virtual void OnDestroyDropDown(SDropDownWnd* dropDown) = 0;
};

// A popup that ends with an exit code. Create it with new: once EndDropDown has run and the
// event loop has turned, it tells its owner (OnDestroyDropDown, exit code and content still
// there), destroys its window and deletes itself. When the window it is owned by is destroyed
// first, it finishes at once (IDCANCEL unless it was already ended), before that window goes.
class SDropDownWnd : public SHostWnd, public IMessageFilter {
 public:
  explicit SDropDownWnd(ISDropDownOwner* owner);
  ~SDropDownWnd() override;
  // Popup, topmost, without activation, owned by `owner`'s host; tells the owner.
  HWND CreateDropDown(HWND owner, DWORD style = WS_POPUP, DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                      int x = 0, int y = 0, int cx = 0, int cy = 0);
  void EndDropDown(UINT code = IDCANCEL);
  UINT GetExitCode() const { return exitCode_; }
  bool IsEnded() const { return ended_; }
  ISDropDownOwner* GetOwnerInterface() const { return owner_; }
  // The toolkit's own filtering (nothing is swallowed); subclasses forward keys here.
  BOOL PreTranslateMessage(MSG* pMsg) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // A press outside the window while it holds the capture.
  void OnPressOutside();
  // Tells the owner, destroys the window and deletes the object now.
  void Finish();

 private:
  ISDropDownOwner* owner_;
  UINT exitCode_ = 0;
  bool ended_ = false;
  // Expires with the object, so a finish still queued after an early one does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Called with every dialog once DoModal has shown it (tests drive dialogs from here).
using ModalHook = std::function<void(SHostDialog*)>;
void SetModalHook(ModalHook hook);
// Replaces the system message box (tests record it instead of blocking).
void SetSystemMessageBoxHook(std::function<void(const std::wstring& text, const std::wstring& caption)> hook);

// The toolkit's message box, built from the installed template; returns the button's id.
int SMessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT style, int reserved = 0);

// Send and post by native window; false/0 for a window that is gone.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0);
BOOL IsWindow(HWND hwnd);

// A folder picker, the desktop's own where its platform theme offers one, else Qt's directory
// dialog, with Qt's Chinese texts; false when cancelled.
bool PickFolder(HWND owner, std::wstring* path);

}  // namespace SOUI
