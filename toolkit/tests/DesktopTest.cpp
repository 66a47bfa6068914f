// Host windows as the desktop meets them: titles, where they open, translucency where nothing
// composites, and the keys of dialogs and message boxes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/tests/TestEnv.h"

#if TESSALY_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

using namespace SOUI;

namespace {

// A host built from layout text rather than a resource.
template <class Host = SHostWnd>
std::unique_ptr<Host> FromXml(const char* xml) {
  pugi::xml_document doc;
  // A function that returns a value can't use ASSERT, so bad layout text is recorded as a failure
  // and the code goes on with whatever was parsed.
  EXPECT_TRUE(doc.load_string(xml)) << xml;
  auto host = std::make_unique<Host>();
  // The parsed document is local and gone before the caller runs Create, so the host has to work
  // from what it was given here.
  host->SetLayoutNode(doc.first_child());
  return host;
}

// Sends a key press straight to the widget and returns once it has been handled, so callers can
// check the effect on the next line. No release follows and the event carries no text. sendEvent
// does not take ownership, which is why the event can live on the stack.
void Press(QWidget* target, int key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &e);
}

TEST(Texts, StringReferencesResolveWhereverALayoutGivesAText) {
  SApplication& app = SApplication::getSingleton();
  // Warnings gather in the application object that the tests share. Clearing them first makes the
  // later checks speak for this test's layouts alone.
  app.ClearLayoutWarnings();
  auto host = FromXml(R"(<SOUI title="@string/ver" width="300" height="200"><root>
      <text name="t" text="@string/ver"/><text name="inner">@string/ver</text>
      <imgbtn name="b" tip="@string/ver"/><edit name="e" cueText="@string/ver"/>
      <tabctrl name="tabs"><page title="@string/ver"/></tabctrl>
    </root></SOUI>)");
  ASSERT_NE(host->Create(), nullptr);
  EXPECT_EQ(host->GetWindowTitle(), L"1.0");
  EXPECT_EQ(host->Widget()->windowTitle(), QStringLiteral("1.0"));
  EXPECT_EQ(host->FindChildByName(L"t")->GetWindowText(), L"1.0");
  EXPECT_EQ(host->FindChildByName(L"inner")->GetWindowText(), L"1.0");
  EXPECT_EQ(host->FindChildByName(L"b")->GetToolTipText(), L"1.0");
  host->EnsureLayout();
  EXPECT_EQ(host->FindChildByName2<SEdit>(L"e")->NativeEdit()->placeholderText(), QStringLiteral("1.0"));
  EXPECT_EQ(host->FindChildByName2<STabCtrl>(L"tabs")->GetItem(0)->GetTitle(), L"1.0");
  // The message after << is built only when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(app.LayoutWarnings().empty()) << app.LayoutWarnings().front();

  // An empty title gives the window manager the application's name; a missing string is
  // reported and shows nothing, never the reference itself.
  auto untitled = FromXml(R"(<SOUI title="@string/title" width="100" height="100"><root>
      <text name="t" text="@string/nope"/></root></SOUI>)");
  ASSERT_NE(untitled->Create(), nullptr);
  // Guards the next check: if the display name were empty, a window with no title at all would
  // pass the comparison.
  EXPECT_FALSE(QGuiApplication::applicationDisplayName().isEmpty());
  EXPECT_EQ(untitled->Widget()->windowTitle(), QGuiApplication::applicationDisplayName());
  EXPECT_EQ(untitled->FindChildByName(L"t")->GetWindowText(), L"");
  // Comparing the whole list also shows that the empty title string raised no warning of its own.
  EXPECT_EQ(app.LayoutWarnings(), (std::vector<std::string>{"unknown string nope"}));
  app.ClearLayoutWarnings();
}

// The expected place of a w x h window centred on a rectangle. A window larger than the rectangle
// sticks out on both sides, and the halves round towards zero: 309 x 181 around (300,240) sized
// 200 x 100 gives x = 300 - 54 = 246 and y = 240 - 40 = 200.
CRect Centred(const QRect& around, int w, int h) {
  const int x = around.x() + (around.width() - w) / 2, y = around.y() + (around.height() - h) / 2;
  return CRect(x, y, x + w, y + h);
}

TEST(Placement, WindowsOpenCentredOnTheScreenAndDialogsOnTheirWindow) {
  // The available area leaves out panels and docks, so it can start away from the screen's own
  // corner.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  SHostWnd main(L"LAYOUT:XML_DLG");  // 200 x 100
  ASSERT_NE(main.Create(), nullptr);
  EXPECT_EQ(main.GetWindowRectScreen(), Centred(screen, 200, 100));
  // A place the program gives is kept.
  SHostWnd placed(L"LAYOUT:XML_DLG");
  ASSERT_NE(placed.Create(nullptr, 300, 240), nullptr);
  EXPECT_EQ(placed.GetWindowRectScreen(), CRect(300, 240, 500, 340));
  // Larger than the screen: its top-left corner stays on it.
  auto huge = FromXml(R"(<SOUI width="4000" height="3000"><root/></SOUI>)");
  // Plain centring would put the corner off the screen: on one of 1920 x 1080 the left edge would
  // be (1920 - 4000) / 2 = -1040.
  ASSERT_NE(huge->Create(), nullptr);
  EXPECT_EQ(huge->GetWindowRectScreen().left, screen.left());
  EXPECT_EQ(huge->GetWindowRectScreen().top, screen.top());

  SHostWnd big(L"LAYOUT:XML_ALL");  // 400 x 300
  ASSERT_NE(big.Create(nullptr, 50, 60), nullptr);
  big.ShowWindow(SW_SHOWNORMAL);
  CRect seen;
  // The hook runs while a modal dialog is up, notes its place and ends it, so DoModal returns
  // without a user. It stays set for the two message boxes below as well.
  SetModalHook([&](SHostDialog* d) {
    seen = d->GetWindowRectScreen();
    d->EndDialog(IDOK);
  });
  SHostDialog owned(L"LAYOUT:XML_DLG");
  owned.DoModal(big.m_hWnd);
  // The owner covers (50,60) to (450,360), so the dialog belongs at (150,160) to (350,260).
  EXPECT_EQ(seen, Centred(QRect(50, 60, 400, 300), 200, 100));
  // An ownerless message box belongs to the window in front: the one shown last here.
  placed.ShowWindow(SW_SHOWNORMAL);
  SMessageBox(nullptr, L"关键字不能为空!", L"提示", MB_OK);
  EXPECT_EQ(seen, Centred(QRect(300, 240, 200, 100), 309, 181));
  // With no window shown, the screen.
  placed.ShowWindow(SW_HIDE);
  // Both shown windows have to be hidden here. The other hosts of this test were created but not
  // shown, so they don't count as a window in front.
  big.ShowWindow(SW_HIDE);
  SMessageBox(nullptr, L"程序已经在运行!", L"提示", MB_OK);
  EXPECT_EQ(seen, Centred(screen, 309, 181));
  // The hook refers to a local variable, so it must be gone before this function returns.
  SetModalHook(nullptr);
}

TEST(Translucency, WhereNothingCompositesTheShadowMarginIsCutAndTheRestDrawnOpaque) {
  for (const bool composites : {true, false}) {
    SCOPED_TRACE(composites ? "compositing" : "not compositing");
    // The probe stands in for the desktop's real answer. It is set before the window is created,
    // and it holds its own copy of the flag.
    SetCompositingProbe([composites] { return composites; });
    SHostWnd host(L"LAYOUT:XML_ALL");  // 400 x 300, margin 5,3,5,7, translucent
    ASSERT_NE(host.Create(), nullptr);
    EXPECT_EQ(host.IsTranslucent(), composites);
    EXPECT_EQ(host.Widget()->testAttribute(Qt::WA_TranslucentBackground), composites);
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    host.RenderTo(&img);
    if (composites) {
      EXPECT_TRUE(host.Widget()->mask().isEmpty());
    } else {
      // The margins are taken off the size: 400 - 5 - 5 = 390 wide and 300 - 3 - 7 = 290 high.
      EXPECT_EQ(host.Widget()->mask(), QRegion(5, 3, 390, 290));
      // Row 1 lies inside the 3 pixel top margin, so even the part that is cut away has to be
      // painted opaque.
      EXPECT_EQ(img.pixelColor(200, 1).alpha(), 255);
      // The cut follows the window's size.
      host.SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
      EXPECT_EQ(host.Widget()->mask(), QRegion(5, 3, 290, 190));
    }
  }
  // A window that asks for no translucency is never cut.
  SetCompositingProbe([] { return false; });
  SHostWnd opaque(L"LAYOUT:XML_DLG");
  ASSERT_NE(opaque.Create(), nullptr);
  EXPECT_TRUE(opaque.Widget()->mask().isEmpty());
  // Puts the real probe back for the tests that follow.
  SetCompositingProbe(nullptr);
}

// Ends with its buttons' codes: ok 1, close 42, other 7.
class KeyDialog : public SHostDialog {
 public:
  void OnOk() { EndDialog(IDOK); }
  // Differs from IDCANCEL on purpose of the check: 42 shows that the button's handler ran,
  // IDCANCEL that the dialog was closed by WM_CLOSE.
  void OnClose() { EndDialog(42); }
  void OnOther() { EndDialog(7); }
  EVENT_MAP_BEGIN()
    EVENT_NAME_COMMAND(L"btn_ok", OnOk)
    EVENT_NAME_COMMAND(L"btn_close", OnClose)
    EVENT_NAME_COMMAND(L"btn_other", OnOther)
  EVENT_MAP_END()
};

// btn_other has no id and stands before btn_ok, so a dialog that took the first button of its body
// on Return would end with 7 instead of IDOK.
const char kKeyDialog[] = R"(<SOUI width="300" height="120" translucent="0"><root>
    <caption pos="0,0,-0,30"><imgbtn name="btn_close" id="2" pos="-30,5,@20,@20"/></caption>
    <edit name="ed" pos="10,40,@100,@24"/>
    <imgbtn name="btn_other" pos="10,80,@50,@30"/>
    <imgbtn name="btn_ok" id="1" pos="100,80,@50,@30"/>
  </root></SOUI>)";

TEST(Dialog, ReturnTakesTheDefaultButtonAndEscapeTheCaptionsCloseFocusedOrNot) {
  enum Focus { kNone, kButton, kEdit };
  struct Case {
    const char* layout;
    int key;
    Focus focus;
    int code;
  } const cases[] = {
      {kKeyDialog, Qt::Key_Return, kNone, IDOK},   {kKeyDialog, Qt::Key_Enter, kButton, IDOK},
      {kKeyDialog, Qt::Key_Return, kEdit, IDOK},   {kKeyDialog, Qt::Key_Escape, kNone, 42},
      {kKeyDialog, Qt::Key_Escape, kButton, 42},   {kKeyDialog, Qt::Key_Escape, kEdit, 42},
      // Without a button of id 2, Escape closes the dialog as WM_CLOSE does.
      {R"(<SOUI width="200" height="100"><root><imgbtn name="btn_ok" id="1" pos="10,10,@50,@30"/></root></SOUI>)",
       Qt::Key_Escape, kNone, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " focus " + std::to_string(c.focus));
    auto dlg = FromXml<KeyDialog>(c.layout);
    SetModalHook([&](SHostDialog* d) {
      QWidget* target = d->Widget();
      // The focus moves to a button that is neither default nor close, while the key still goes to
      // the host's widget.
      if (c.focus == kButton) d->FindChildByName(L"btn_other")->SetFocus();
      // The native edit is a widget of its own and gets the key first, so this case passes only if
      // the key finds its way on to the dialog.
      if (c.focus == kEdit) target = d->FindChildByName2<SEdit>(L"ed")->NativeEdit();
      Press(target, c.key);
      // Without this a key that has no effect would leave DoModal running for good. The code -1
      // matches no case, so the test fails instead of hanging.
      if (d->IsVisibleNative()) d->EndDialog(-1);  // the key did nothing
    });
    EXPECT_EQ(dlg->DoModal(nullptr), c.code);
  }
  // A default button that is disabled or hidden is not pressed; other keys end nothing.
  auto dlg = FromXml<KeyDialog>(kKeyDialog);
  // Starts at 0 so that a hook that did not run, or a dialog that a key had closed, fails the
  // check below.
  int after = 0;
  SetModalHook([&](SHostDialog* d) {
    d->FindChildByName(L"btn_ok")->EnableWindow(FALSE);
    Press(d->Widget(), Qt::Key_Return);
    Press(d->Widget(), Qt::Key_A);
    after = d->IsVisibleNative() ? 1 : 0;
    // 5 is none of the codes the buttons give, so getting it back shows that no button ended the
    // dialog.
    d->EndDialog(5);
  });
  EXPECT_EQ(dlg->DoModal(nullptr), 5);
  EXPECT_EQ(after, 1);
  SetModalHook(nullptr);
}

TEST(MessageBox, ReturnTakesTheDefaultButtonEscapeAndCloseLeaveThingsAsTheyAre) {
  // Each row gives the buttons, the key and the expected result. A box without a Cancel button
  // still needs an answer to Escape and close: MB_OK gives IDOK and MB_YESNO gives IDNO.
  struct Case {
    UINT style;
    int key;  // 0: WM_CLOSE
    int result;
  } const cases[] = {
      {MB_OK, Qt::Key_Return, IDOK},
      {MB_OK, Qt::Key_Escape, IDOK},
      {MB_OK, 0, IDOK},
      {MB_YESNO, Qt::Key_Return, IDYES},
      {MB_YESNO, Qt::Key_Escape, IDNO},
      {MB_YESNO, 0, IDNO},
      {MB_YESNO | MB_DEFBUTTON2, Qt::Key_Return, IDNO},
      {MB_OKCANCEL, Qt::Key_Escape, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, Qt::Key_Return, IDCANCEL},
      {MB_YESNOCANCEL, Qt::Key_Escape, IDCANCEL},
      {MB_RETRYCANCEL, Qt::Key_Return, IDRETRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + " key " + std::to_string(c.key));
    QString title;
    SetModalHook([&](SHostDialog* d) {
      // The title is read here because the dialog exists only while SMessageBox runs.
      title = d->Widget()->windowTitle();
      if (c.key) Press(d->Widget(), c.key);
      else d->PostMessage(WM_CLOSE);
    });
    EXPECT_EQ(SMessageBox(nullptr, L"关键字不能为空!", L"提示", c.style, 100), c.result);
    EXPECT_EQ(title, QStringLiteral("提示"));
  }
  SetModalHook(nullptr);
}

#if TESSALY_HAVE_XCB
// On a real X server (the test runs under Xvfb): the answer follows the compositing manager's
// selection, which this test takes and gives up as a compositor starting and ending would.
TEST(X11Compositing, FollowsTheOwnerOfTheCompositingSelection) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  ASSERT_NE(c, nullptr);
  // The starting state matters: with a compositor already running, the true answer further down
  // would prove nothing about the selection taken here.
  EXPECT_FALSE(DesktopComposites()) << "a compositing manager runs on this display";
  // The first screen of the setup is number 0, which matches the S0 at the end of the selection's
  // name.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t owner = xcb_generate_id(c);
  // The window is not mapped; it exists to own the selection. X requires depth 0 and border 0 for
  // an input-only window.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const char name[] = "_NET_WM_CM_S0";
  // The length leaves out the terminating zero: 13 characters. The 0 before it asks the server to
  // create the atom if it does not exist yet.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(c, owner, atom->atom, XCB_CURRENT_TIME);
  // xcb buffers requests, so the change of owner is sent out before the question is asked.
  xcb_flush(c);
  EXPECT_TRUE(DesktopComposites());
  {
    // The inner scope destroys this window while the selection is still held.
    SHostWnd host(L"LAYOUT:XML_ALL");
    ASSERT_NE(host.Create(), nullptr);
    EXPECT_TRUE(host.IsTranslucent());
    EXPECT_TRUE(host.Widget()->mask().isEmpty());
  }
  xcb_destroy_window(c, owner);  // the selection goes with its owner
  xcb_flush(c);
  // xcb replies are allocated with malloc and belong to the caller.
  std::free(atom);
  EXPECT_FALSE(DesktopComposites());
  // A new window, since the one above was created while the selection had an owner.
  SHostWnd host(L"LAYOUT:XML_ALL");
  ASSERT_NE(host.Create(), nullptr);
  EXPECT_FALSE(host.IsTranslucent());
  EXPECT_EQ(host.Widget()->mask(), QRegion(5, 3, 390, 290));
}
#endif

}  // namespace
