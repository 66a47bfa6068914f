// Host windows: message maps, timers, the loop, dialogs, message boxes, edits and drop-downs.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <vector>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;

namespace {

// A window that records what its message and event maps saw.
class RecordingWnd : public SHostWnd {
 public:
  explicit RecordingWnd(LPCTSTR layout) : SHostWnd(layout) {}
  std::vector<UINT_PTR> timers;
  std::vector<UINT> keys;
  int closes = 0, destroys = 0, inits = 0;
  std::vector<std::wstring> commands;
  std::vector<int> editNotes;

  void OnTimer(UINT_PTR id) {
    if (id != 7 && id != 8) {
      SetMsgHandled(FALSE);
      return;
    }
    timers.push_back(id);
  }
  void OnClose() { ++closes; }
  void OnDestroy() { ++destroys; }
  BOOL OnInitDialog(HWND, LPARAM) {
    ++inits;
    return TRUE;
  }
  void OnKeyDown(UINT vk, UINT, UINT) {
    keys.push_back(vk);
    if (vk != VK_RETURN) SetMsgHandled(FALSE);
  }
  void OnEditNotify(EventRENotify* e) { editNotes.push_back(static_cast<int>(e->iNotify)); }

  BEGIN_MSG_MAP_EX(RecordingWnd)
    MSG_WM_INITDIALOG(OnInitDialog)
    MSG_WM_TIMER(OnTimer)
    MSG_WM_CLOSE(OnClose)
    MSG_WM_DESTROY(OnDestroy)
    MSG_WM_KEYDOWN(OnKeyDown)
  END_MSG_MAP()

  EVENT_MAP_BEGIN()
    EVENT_NAME_HANDLER(L"ed", EventRENotify, OnEditNotify)
    if (pEvt->GetID() == EVT_CMD) {
      commands.push_back(pEvt->nameFrom);
      return true;
    }
  EVENT_MAP_END()
};

TEST(HostWindow, TimersArriveAsWmTimerWithTheirIdAndWmQuitEndsRun) {
  RecordingWnd wnd(L"LAYOUT:XML_DLG");
  ASSERT_NE(wnd.Create(), nullptr);
  EXPECT_EQ(::SOUI::SendMessage(wnd.m_hWnd, WM_INITDIALOG), TRUE);
  EXPECT_EQ(wnd.inits, 1);
  wnd.SetTimer(7, 10);
  wnd.SetTimer(8, 15);
  const auto seen = [&](UINT_PTR id) { return std::count(wnd.timers.begin(), wnd.timers.end(), id); };
  // Quit once each timer has ticked twice, however slow the machine (a late tick is not
  // repeated, so a wall-clock wait could see only one); the last shot only stops a hang.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (seen(7) < 2 || seen(8) < 2) return;
    watch.stop();
    wnd.KillTimer(7);
    wnd.PostMessage(WM_QUIT, 3, 0);
  });
  watch.start(5);
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] { wnd.PostMessage(WM_QUIT, 4, 0); });
  giveUp.start(20000);
  const int code = SApplication::getSingleton().Run(wnd.m_hWnd);
  EXPECT_EQ(code, 3);
  EXPECT_GE(seen(7), 2);
  EXPECT_GE(seen(8), 2);
  const size_t sevens = seen(7);
  soui_test::Pump(60);
  EXPECT_EQ(static_cast<size_t>(std::count(wnd.timers.begin(), wnd.timers.end(), 7)), sevens);
}

// A timer's own tick may kill it, or destroy the window holding it, and the next tick of the
// others still comes (ASan sees a timer freed under its own timeout).
class SelfEndingWnd : public SHostWnd {
 public:
  static constexpr UINT_PTR kKillsItself = 1, kDestroysWindow = 2;
  using SHostWnd::SHostWnd;
  std::vector<UINT_PTR> ticks;
  void OnTimer(UINT_PTR id) {
    ticks.push_back(id);
    if (id == kKillsItself) KillTimer(id);
    else DestroyWindow();
  }
  BEGIN_MSG_MAP_EX(SelfEndingWnd)
    MSG_WM_TIMER(OnTimer)
  END_MSG_MAP()
};

class SelfEndingControl : public SWindow {
 public:
  explicit SelfEndingControl(int* ticks) : ticks_(ticks) {}
  void OnTimer(char id) override {
    ++*ticks_;
    if (id == 1) KillTimer(id);
    else delete this;
  }

 private:
  int* ticks_;
};

TEST(Timers, AHandlerMayKillItsOwnTimerOrDestroyWhatHoldsIt) {
  SelfEndingWnd wnd(L"LAYOUT:XML_DLG");
  ASSERT_NE(wnd.Create(), nullptr);
  wnd.SetTimer(SelfEndingWnd::kKillsItself, 1);
  ASSERT_TRUE(soui_test::PumpUntil([&] { return !wnd.ticks.empty(); }));
  EXPECT_FALSE(wnd.HasTimer(SelfEndingWnd::kKillsItself));
  wnd.SetTimer(SelfEndingWnd::kDestroysWindow, 1);
  ASSERT_TRUE(soui_test::PumpUntil([&] { return !IsWindow(wnd.m_hWnd); }));
  soui_test::Pump(20);
  EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{SelfEndingWnd::kKillsItself, SelfEndingWnd::kDestroysWindow}));

  int killed = 0, deleted = 0;
  auto* keeps = new SelfEndingControl(&killed);
  keeps->SetTimer(1, 1);
  ASSERT_TRUE(soui_test::PumpUntil([&] { return killed > 0; }));
  EXPECT_EQ(keeps->TimerPeriod(1), 0);
  auto* goes = new SelfEndingControl(&deleted);
  goes->SetTimer(2, 1);
  ASSERT_TRUE(soui_test::PumpUntil([&] { return deleted > 0; }));
  soui_test::Pump(20);
  EXPECT_EQ(killed, 1);
  EXPECT_EQ(deleted, 1);
  delete keeps;
}

TEST(HostWindow, CloseIsLeftToTheProgramAndDestroyRunsItsMap) {
  RecordingWnd wnd(L"LAYOUT:XML_DLG");
  ASSERT_NE(wnd.Create(), nullptr);
  wnd.ShowWindow(SW_SHOWNORMAL);
  EXPECT_TRUE(wnd.Widget()->close() == false);  // the native close asks the map and closes nothing
  wnd.SendMessage(WM_CLOSE);
  EXPECT_EQ(wnd.closes, 2);
  EXPECT_TRUE(IsWindow(wnd.m_hWnd));
  EXPECT_TRUE(wnd.IsVisibleNative());
  wnd.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_TRUE(wnd.IsMinimized());
  HWND h = wnd.m_hWnd;
  wnd.DestroyWindow();
  EXPECT_EQ(wnd.destroys, 1);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(::SOUI::PostMessage(h, WM_CLOSE));
}


TEST(HostWindow, CaptionDragMovesTheWindowButItsButtonsStillClick) {
  RecordingWnd wnd(L"LAYOUT:XML_ALL");
  ASSERT_NE(wnd.Create(nullptr, 100, 100), nullptr);
  wnd.ShowWindow(SW_SHOWNORMAL);
  const CRect before = wnd.GetWindowRectScreen();
  const CPoint title = soui_test::Centre(wnd.FindChildByName(L"title"));  // a text: the caption takes it
  wnd.DispatchLButtonDown(title);
  wnd.DispatchMouseMove(CPoint{title.x + 30, title.y + 20});
  // The window follows, so the mouse stays over the same spot of it.
  wnd.DispatchMouseMove(CPoint{title.x + 40 - 30, title.y + 25 - 20});
  wnd.DispatchLButtonUp(CPoint{title.x + 10, title.y + 5});
  const CRect after = wnd.GetWindowRectScreen();
  EXPECT_EQ(after.left - before.left, 40);
  EXPECT_EQ(after.top - before.top, 25);
  EXPECT_TRUE(wnd.commands.empty());
  EXPECT_TRUE(wnd.ClickByName(L"btn_close"));
  EXPECT_EQ(wnd.commands, (std::vector<std::wstring>{L"btn_close"}));
}

class TwoButtonDialog : public SHostDialog {
 public:
  TwoButtonDialog() : SHostDialog(L"LAYOUT:XML_DLG") {}
  void OnOk() { EndDialog(IDOK); }
  void OnCancel() { EndDialog(42); }
  EVENT_MAP_BEGIN()
    EVENT_NAME_COMMAND(L"btn_ok", OnOk)
    EVENT_NAME_COMMAND(L"btn_cancel", OnCancel)
  EVENT_MAP_END()
};

TEST(Dialog, ModalLoopEndsWithTheButtonsCode) {
  for (const auto& [button, code] : {std::pair{L"btn_ok", IDOK}, std::pair{L"btn_cancel", 42}}) {
    TwoButtonDialog dlg;
    const wchar_t* which = button;
    SetModalHook([which](SHostDialog* d) { soui_test::Click(*d, d->FindChildByName(which)); });
    EXPECT_EQ(dlg.DoModal(nullptr), code);
    EXPECT_FALSE(dlg.IsWindow());
  }
  // WM_CLOSE on a dialog (Alt+F4) ends it with IDCANCEL.
  TwoButtonDialog dlg;
  SetModalHook([](SHostDialog* d) { d->PostMessage(WM_CLOSE); });
  EXPECT_EQ(dlg.DoModal(nullptr), IDCANCEL);
  SetModalHook(nullptr);
}

TEST(HostWindow, QuitDuringAModalLoopEndsTheDialogThenRun) {
  RecordingWnd wnd(L"LAYOUT:XML_DLG");
  ASSERT_NE(wnd.Create(), nullptr);
  TwoButtonDialog dlg;
  SetModalHook([&](SHostDialog*) { wnd.PostMessage(WM_QUIT, 5, 0); });
  EXPECT_EQ(dlg.DoModal(wnd.m_hWnd), IDCANCEL);
  SetModalHook(nullptr);
  EXPECT_EQ(SApplication::getSingleton().Run(wnd.m_hWnd), 5);
}

TEST(MessageBox, PageAndLabelsPerButtonCountAndTheResult) {
  struct Case {
    UINT style;
    int pressed;  // index of the button clicked
    std::vector<std::wstring> labels;
    int result;
  };
  const Case cases[] = {
      {MB_OK, 0, {L"确定"}, IDOK},
      {MB_YESNO, 0, {L"是", L"否"}, IDYES},
      {MB_YESNO, 1, {L"是", L"否"}, IDNO},
      {MB_OKCANCEL, 1, {L"确定", L"取消"}, IDCANCEL},
      {MB_YESNOCANCEL, 2, {L"是", L"否", L"取消"}, IDCANCEL},
      {MB_ABORTRETRYIGNORE, 1, {L"中止", L"重试", L"忽略"}, IDRETRY},
  };
  static const wchar_t* const names[] = {L"button1st", L"button2nd", L"button3rd"};
  for (const auto& c : cases) {
    std::vector<std::wstring> seen;
    std::wstring text, title;
    int page = -1;
    SetModalHook([&](SHostDialog* d) {
      auto* tabs = d->FindChildByName2<STabCtrl>(L"btnSwitch");
      page = tabs->GetCurSel();
      STabPage* p = tabs->GetItem(page);
      for (size_t i = 0; i < c.labels.size(); ++i) seen.push_back(p->FindChildByName(names[i])->GetWindowText());
      text = d->FindChildByName(L"msgtext")->GetWindowText();
      title = d->FindChildByName(L"msgtitle")->GetWindowText();
      soui_test::Click(*d, p->FindChildByName(names[c.pressed]));
    });
    EXPECT_EQ(SMessageBox(nullptr, L"有下载任务在运行，确定关闭吗？", L"提示", c.style, 100), c.result) << c.style;
    EXPECT_EQ(page, static_cast<int>(c.labels.size()) - 1);
    EXPECT_EQ(seen, c.labels);
    EXPECT_EQ(text, L"有下载任务在运行，确定关闭吗？");
    EXPECT_EQ(title, L"提示");
  }
  SetModalHook(nullptr);
}

TEST(Edit, ChangeNotificationsAfterTheEventMaskAndReturnReachesTheHost) {
  RecordingWnd wnd(L"LAYOUT:XML_ALL");
  ASSERT_NE(wnd.Create(), nullptr);
  wnd.ShowWindow(SW_SHOWNORMAL);
  auto* ed = wnd.FindChildByName2<SEdit>(L"ed");
  ASSERT_NE(ed, nullptr);
  QLineEdit* native = ed->NativeEdit();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->placeholderText(), QString::fromUtf8("请输入查询关键字"));
  EXPECT_EQ(native->geometry(), QRect(5 + 180, 3 + 80, 100, 24));

  native->setText(QStringLiteral("ab"));  // no mask yet: no notification
  EXPECT_TRUE(wnd.editNotes.empty());
  EXPECT_EQ(ed->SSendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE), 0);
  native->insert(QStringLiteral("c"));
  ASSERT_EQ(wnd.editNotes.size(), 1u);
  EXPECT_EQ(wnd.editNotes[0], static_cast<int>(EN_CHANGE));
  EXPECT_EQ(ed->GetWindowText(), L"abc");
  ed->SetWindowText(L"微软");
  EXPECT_EQ(native->text(), QString::fromUtf8("微软"));
  EXPECT_EQ(wnd.editNotes.size(), 2u);

  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(native, &ret);
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(native, &a);
  EXPECT_EQ(wnd.keys, (std::vector<UINT>{VK_RETURN, 'A'}));
  EXPECT_EQ(ed->GetWindowText(), L"微软a");  // keys the map leaves alone still type

  // A key that neither the map nor the edit takes passes the message filters and the map once.
  struct CountingFilter : IMessageFilter {
    BOOL PreTranslateMessage(MSG* m) override {
      seen.push_back(m->message);
      return FALSE;
    }
    std::vector<UINT> seen;
  } filter;
  SApplication::getSingleton().AddMessageFilter(&filter);
  for (int key : {Qt::Key_Down, Qt::Key_Escape}) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &up);
  }
  SApplication::getSingleton().RemoveMessageFilter(&filter);
  EXPECT_EQ(wnd.keys, (std::vector<UINT>{VK_RETURN, 'A', VK_DOWN, VK_ESCAPE}));
  EXPECT_EQ(filter.seen, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_KEYUP}));

  // Read-only: typing changes nothing, the program still sets the text.
  EXPECT_TRUE(ed->SetAttribute("readOnly", "1"));
  QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
  QCoreApplication::sendEvent(native, &b);
  EXPECT_EQ(ed->GetWindowText(), L"微软a");
  ed->SetWindowText(L"/opt");
  EXPECT_EQ(native->text(), QStringLiteral("/opt"));

  // Hidden with its page, the native edit hides too.
  ed->SetVisible(FALSE);
  wnd.EnsureLayout();
  EXPECT_FALSE(native->isVisible());
}

// A drop-down owner that records the notifications.
class Owner : public ISDropDownOwner {
 public:
  SWindow* GetDropDownOwner() override { return nullptr; }
  void OnCreateDropDown(SDropDownWnd*) override { ++created; }
  void OnDestroyDropDown(SDropDownWnd* d) override {
    codes.push_back(d->GetExitCode());
    selections.push_back(d->FindChildByName2<SListView>(L"lv_dropdown_1")->GetSel());
  }
  int created = 0;
  std::vector<UINT> codes;
  std::vector<int> selections;
};

class Rows : public SAdapterBase {
 public:
  int getCount() override { return 10; }
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    item->FindChildByName(L"device_name_item")->SetWindowText(std::to_wstring(position).c_str());
  }
};

// Forwards the list keys to itself, as a search box's drop-down does.
class ForwardingDropDown : public SDropDownWnd {
 public:
  using SDropDownWnd::SDropDownWnd;
  BOOL PreTranslateMessage(MSG* m) override {
    if (SDropDownWnd::PreTranslateMessage(m)) return TRUE;
    if ((m->message == WM_KEYDOWN || m->message == WM_KEYUP) &&
        (m->wParam == VK_UP || m->wParam == VK_DOWN || m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
      SendMessage(m->message, m->wParam, m->lParam);
      return TRUE;
    }
    return FALSE;
  }
};

ForwardingDropDown* OpenDropDown(Owner* owner, HWND host, pugi::xml_document* doc) {
  EXPECT_TRUE(SApplication::getSingleton().LoadXmlByRef(*doc, "LAYOUT:XML_POPUP"));
  auto* dd = new ForwardingDropDown(owner);
  EXPECT_NE(dd->CreateDropDown(host), nullptr);
  EXPECT_TRUE(dd->InitFromXml(doc->document_element().child("popupStyle_1")));
  auto* lv = dd->FindChildByName2<SListView>(L"lv_dropdown_1");
  Rows* rows = new Rows();
  lv->SetAdapter(rows);
  rows->Release();
  lv->SetSel(0, FALSE);
  lv->SetFocus();
  dd->SetWindowPos(HWND_TOPMOST, 10, 20, 200, lv->GetItemLocator()->GetTotalHeight() + 2,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE);
  dd->SetCapture();
  return dd;
}

TEST(DropDown, EndsWithItsCodeAndTellsItsOwner) {
  SApplication::getSingleton().ClearLayoutWarnings();
  RecordingWnd host(L"LAYOUT:XML_ALL");
  ASSERT_NE(host.Create(), nullptr);
  host.ShowWindow(SW_SHOWNORMAL);
  Owner owner;
  pugi::xml_document doc;

  ForwardingDropDown* dd = OpenDropDown(&owner, host.m_hWnd, &doc);
  EXPECT_EQ(owner.created, 1);
  EXPECT_TRUE(SApplication::getSingleton().LayoutWarnings().empty());
  EXPECT_EQ(dd->GetWindowRectScreen(), CRect(10, 20, 210, 20 + 252));
  EXPECT_TRUE(dd->IsVisibleNative());
  // Keys typed in the host's edit go to the list: down twice, then Return accepts.
  QLineEdit* native = host.FindChildByName2<SEdit>(L"ed")->NativeEdit();
  for (int key : {Qt::Key_Down, Qt::Key_Down}) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &e);
  }
  EXPECT_TRUE(host.keys.empty());  // swallowed by the drop-down's filter
  EXPECT_EQ(dd->FindChildByName2<SListView>(L"lv_dropdown_1")->GetSel(), 2);
  dd->EndDropDown(1);
  EXPECT_TRUE(owner.codes.empty());  // told once the window's own handling is over
  ASSERT_TRUE(soui_test::PumpUntil([&] { return !owner.codes.empty(); }));
  EXPECT_EQ(owner.codes, (std::vector<UINT>{1}));
  EXPECT_EQ(owner.selections, (std::vector<int>{2}));

  // Dismissed with 2; and a press outside while it holds the capture ends it with 2 as well.
  dd = OpenDropDown(&owner, host.m_hWnd, &doc);
  dd->EndDropDown(2);
  ASSERT_TRUE(soui_test::PumpUntil([&] { return owner.codes.size() == 2; }));
  dd = OpenDropDown(&owner, host.m_hWnd, &doc);
  dd->OnPressOutside();
  ASSERT_TRUE(soui_test::PumpUntil([&] { return owner.codes.size() == 3; }));
  EXPECT_EQ(owner.codes, (std::vector<UINT>{1, 2, 2}));
  EXPECT_EQ(owner.created, 3);

  // After a drop-down has gone, keys reach the host again.
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(native, &ret);
  EXPECT_EQ(host.keys, (std::vector<UINT>{VK_RETURN}));
}

TEST(DropDown, GoesFirstWhenTheWindowOfItsOwnerIsDestroyed) {
  // Open, or ended but not yet finished: either way the owner hears of it once, before its own
  // window goes, and nothing of the drop-down is left to run afterwards.
  for (const bool endedFirst : {false, true}) {
    RecordingWnd host(L"LAYOUT:XML_ALL");
    ASSERT_NE(host.Create(), nullptr);
    host.ShowWindow(SW_SHOWNORMAL);
    Owner owner;
    pugi::xml_document doc;
    ForwardingDropDown* dd = OpenDropDown(&owner, host.m_hWnd, &doc);
    const HWND popup = dd->m_hWnd;
    if (endedFirst) dd->EndDropDown(1);
    host.DestroyWindow();
    EXPECT_EQ(owner.codes, (std::vector<UINT>{endedFirst ? 1u : static_cast<UINT>(IDCANCEL)})) << endedFirst;
    EXPECT_FALSE(IsWindow(popup));
    soui_test::Pump(30);
    EXPECT_EQ(owner.codes.size(), 1u) << endedFirst;
  }
}

TEST(SystemMessageBox, NeedsNoToolkitAndCanBeRecorded) {
  std::wstring seen;
  SetSystemMessageBoxHook([&](const std::wstring& text, const std::wstring& caption) { seen = caption + L"|" + text; });
  SystemMessageBox(L"Load CreateRender_Skia Error!", L"提示");
  EXPECT_EQ(seen, L"提示|Load CreateRender_Skia Error!");
  SetSystemMessageBoxHook(nullptr);
}

}  // namespace

namespace {

// A control class of the program's kind: keeps its drop-down template, owns a drop-down
// window and turns the list's command into its own event.
class EventPicked : public TplEventArgs<EventPicked> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = 10030001 };
  static LPCWSTR GetEventName() { return L"on_dropdown_list_selected"; }
  int selection = -1;
};

class STestBox : public SWindow, public ISDropDownOwner {
 public:
  static LPCWSTR GetClassName() { return L"testBox_1"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  bool IsOwnChildElement(const char* tag) const override { return ToLowerAscii(tag) == "popupstyle_1"; }
  BOOL CreateChildren(pugi::xml_node node) override {
    if (!SWindow::CreateChildren(node)) return FALSE;
    popup.append_copy(node.child("popupStyle_1"));
    return FindChildByName(L"edit_input_1") != nullptr;
  }
  bool SetAttribute(const std::string& name, const std::string& value, bool loading) override {
    const std::string key = ToLowerAscii(name);
    if (key == "dropalign" || key == "maxdropheight") {
      (key == "dropalign" ? dropAlign : maxDropHeight) = ParseInt(value).value_or(-1);
      return true;
    }
    return SWindow::SetAttribute(name, value, loading);
  }
  bool OnRelayEvent(EventArgs& e) override {
    if (e.GetID() == EVT_CMD && e.nameFrom == L"lv_dropdown_1") {
      dropDown->EndDropDown(1);
      return true;
    }
    return SWindow::OnRelayEvent(e);
  }
  void Open(int rows) {
    dropDown = new SDropDownWnd(this);
    dropDown->CreateDropDown(GetHostHwnd());
    dropDown->InitFromXml(popup.first_child());
    list = dropDown->FindChildByName2<SListView>(L"lv_dropdown_1");
    list->SetOwner(this);
    auto* adapter = new Rows();
    list->SetAdapter(adapter);
    adapter->Release();
    (void)rows;
    dropDown->SetWindowPos(HWND_TOPMOST, 0, 0, 200, 100, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  }
  SWindow* GetDropDownOwner() override { return this; }
  void OnCreateDropDown(SDropDownWnd*) override {}
  void OnDestroyDropDown(SDropDownWnd* d) override {
    EventPicked e(this);
    e.selection = d->GetExitCode() == 1 ? list->GetSel() : -1;
    dropDown = nullptr;
    list = nullptr;
    FireEvent(e);
  }

  pugi::xml_document popup;
  SDropDownWnd* dropDown = nullptr;
  SListView* list = nullptr;
  int dropAlign = 1, maxDropHeight = 0;
};

class CustomWnd : public SHostWnd {
 public:
  CustomWnd() : SHostWnd(L"LAYOUT:XML_CUSTOM") {}
  std::vector<int> picked;
  std::vector<std::wstring> commands;
  void OnPicked(EventPicked* e) { picked.push_back(e->selection); }
  EVENT_MAP_BEGIN()
    EVENT_ID_HANDLER(70361, EventPicked, OnPicked)
    if (pEvt->GetID() == EVT_CMD) commands.push_back(pEvt->nameFrom);
  EVENT_MAP_END()
};

TEST(CustomClass, RegisteredTagBuildsKeepsItsTemplateAndRelaysEvents) {
  SApplication& app = SApplication::getSingleton();
  app.ClearLayoutWarnings();
  // A tag is taken once, unless replaced; the application outlives a test, so a repeat finds it
  // taken already.
  const bool known = app.IsKnownTag("testbox_1");
  EXPECT_EQ(app.RegisterFactory(TplSObjectFactory<STestBox>(), false), !known);
  EXPECT_FALSE(app.RegisterFactory(TplSObjectFactory<STestBox>(), false));
  EXPECT_TRUE(app.RegisterFactory(TplSObjectFactory<STestBox>(), true));
  EXPECT_TRUE(app.IsKnownTag("testBox_1"));
  CustomWnd wnd;
  ASSERT_NE(wnd.Create(), nullptr);
  wnd.ShowWindow(SW_SHOWNORMAL);
  EXPECT_TRUE(app.LayoutWarnings().empty()) << app.LayoutWarnings().front();
  auto* box = wnd.FindChildByID2<STestBox>(70361);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->dropAlign, 0);
  EXPECT_EQ(box->maxDropHeight, 120);
  EXPECT_EQ(wnd.FindChildByName(L"lv_dropdown_1"), nullptr);  // the template is not built in place
  EXPECT_EQ(box->FindChildByName(L"btn_go")->GetWindowRect(), CRect(250 - 26, 18, 250 - 6, 28));

  // A box without its edit fails to build its children, and so do the windows around it;
  // what was built stays.
  pugi::xml_document broken;
  ASSERT_TRUE(broken.load_string("<window><window><testBox_1 name=\"b\"/></window><text name=\"t\"/></window>"));
  SWindow holder;
  EXPECT_FALSE(holder.InitFromXml(broken.first_child()));
  EXPECT_NE(holder.FindChildByName(L"b"), nullptr);
  EXPECT_NE(holder.FindChildByName(L"t"), nullptr);

  // A command from inside the box passes through it unchanged.
  soui_test::Click(wnd, box->FindChildByName(L"btn_go"));
  EXPECT_EQ(wnd.commands, (std::vector<std::wstring>{L"btn_go"}));

  // Choosing row 1 in the drop-down ends it with 1; the box's event reaches the host by id.
  box->Open(10);
  SDropDownWnd* dd = box->dropDown;
  soui_test::Click(*dd, box->list->GetPanel(1));
  ASSERT_TRUE(soui_test::PumpUntil([&] { return !wnd.picked.empty(); }));
  EXPECT_EQ(wnd.picked, (std::vector<int>{1}));
  EXPECT_EQ(box->dropDown, nullptr);
  EXPECT_EQ(wnd.commands, (std::vector<std::wstring>{L"btn_go"}));  // the list's command stopped in the box
  // Escape dismisses with 2: no selection.
  box->Open(10);
  box->dropDown->SendMessage(WM_KEYDOWN, VK_ESCAPE);
  ASSERT_TRUE(soui_test::PumpUntil([&] { return wnd.picked.size() == 2; }));
  EXPECT_EQ(wnd.picked.back(), -1);
}

TEST(CheckAndRadio, ClicksAreCommandsAndRadiosOfOneParentExcludeEachOther) {
  RecordingWnd wnd(L"LAYOUT:XML_ALL");
  ASSERT_NE(wnd.Create(), nullptr);
  SWindow* r1 = wnd.FindChildByName(L"r1");
  SWindow* r2 = wnd.FindChildByName(L"r2");
  soui_test::Click(wnd, r2);
  EXPECT_TRUE(r2->IsChecked());
  EXPECT_FALSE(r1->IsChecked());
  soui_test::Click(wnd, r2);  // a checked radio stays checked
  EXPECT_TRUE(r2->IsChecked());
  soui_test::Click(wnd, wnd.FindChildByName(L"chk"));
  EXPECT_TRUE(wnd.FindChildByName(L"chk")->IsChecked());
  // A link: hover colour and underline from its class, and its click is a command.
  SWindow* link = wnd.FindChildByName(L"lnk");
  wnd.DispatchMouseMove(soui_test::Centre(link));
  EXPECT_EQ(wnd.GetHover(), link);
  EXPECT_TRUE(link->WantsHandCursor());
  EXPECT_EQ(wnd.Widget()->cursor().shape(), Qt::PointingHandCursor);
  soui_test::Click(wnd, link);
  EXPECT_EQ(wnd.commands, (std::vector<std::wstring>{L"r2", L"r2", L"chk", L"lnk"}));
  // Texts take no mouse: the window below one gets it.
  wnd.DispatchMouseMove(soui_test::Centre(wnd.FindChildByName(L"txt")));
  EXPECT_EQ(wnd.GetHover(), wnd.FindChildByName(L"inner"));
}

}  // namespace
