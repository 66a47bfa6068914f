// The keyboard's focus (Tab order, rows, Space and Return, the ring) and the accessible tree a
// screen reader walks, with the changes it is told of.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <vector>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;
using soui_test::PumpUntil;

namespace {

// Drives one window with synthetic keys and clicks, then reads back its focus, its pixels and the
// Qt accessibility interfaces that describe it. Every test gets a new window holding a six-row
// list. Row state lives in the adapter, so a test edits progress or named and then calls
// notifyItemDataChanged to bring the change into the row's controls. Commands gather in the
// window, while accessible events gather in static logs that a scoped recorder empties and fills.
// The name table and the observer are set through free functions, not through the window, so a
// test that sets one clears it again.
class Rows : public SAdapterBase {
 public:
  explicit Rows(int n) : progress(static_cast<size_t>(n), 0) {}
  int getCount() override { return static_cast<int>(progress.size()); }
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    // Builds the template only into an empty item. An item handed in again keeps its controls and
    // just gets new text and progress, so interfaces taken from those controls stay usable across
    // a refresh.
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    item->FindChildByName(L"row_name")->SetWindowText((L"应用" + std::to_wstring(position)).c_str());
    item->FindChildByName2<SProgress>(L"pro_download")->SetValue(progress[static_cast<size_t>(position)]);
    // Without this the row is named by the texts inside it. With it, position 1 at 40 reads "应用1,
    // 下载中 40%".
    if (named) SetAccessibleName(item, L"应用" + std::to_wstring(position) + L", 下载中 " +
                                           std::to_wstring(progress[static_cast<size_t>(position)]) + L"%");
  }
  std::vector<int> progress;
  // Off at first, so a test can see the default row name before it switches to the program's own.
  bool named = false;
};

class KeysWnd : public SHostWnd {
 public:
  KeysWnd() : SHostWnd(L"LAYOUT:XML_KEYS") {}
  std::vector<std::wstring> commands;

 protected:
  // Records the sender's name for commands and reports them handled; any other event is returned
  // as unhandled. The order of the entries is the order of the presses.
  bool _HandleEvent(EventArgs* e) override {
    if (e->GetID() != EVT_CMD) return false;
    commands.push_back(e->nameFrom);
    return true;
  }
};

struct Fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_NE(wnd.Create(), nullptr);
    list = wnd.FindChildByName2<SListView>(L"lv_rows");
    rows = new Rows(6);
    list->SetAdapter(rows);
    // Drops the reference that came with new, leaving the list to keep the adapter alive. The rows
    // pointer is borrowed from then on and is good only while the list holds the adapter.
    rows->Release();
    wnd.ShowWindow(SW_SHOWNORMAL);
    wnd.Widget()->activateWindow();
    // Activation comes from the window system through the event loop, so it has to be waited for
    // before any test relies on keyboard focus.
    PumpUntil([&] { return wnd.Widget()->isActiveWindow(); });
    // Settles the layout now, since tests go straight on to ask for row panels and control
    // rectangles.
    wnd.EnsureLayout();
  }
  void TearDown() override { wnd.DestroyWindow(); }

  void Key(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // A focused edit has a native Qt widget that holds the real focus, and the other controls are
    // drawn by the host widget. The key goes to whichever has it, or to the host when neither
    // does, as a real key press would.
    QWidget* target = wnd.Widget()->focusWidget() ? wnd.Widget()->focusWidget() : wnd.Widget();
    QKeyEvent press(QEvent::KeyPress, qtKey, mods);
    // sendEvent returns after the key has been handled, so callers can check the focus at once.
    // Only the press is sent, with no release.
    QApplication::sendEvent(target, &press);
  }
  std::wstring FocusName() { return wnd.GetFocus() ? wnd.GetFocus()->GetName() : L"(none)"; }
  // Where the focus is: its name, and its row in the list when it is in one.
  std::wstring Where() {
    // FromChild gives null for a control outside the list, and then no row is added: "btn_go"
    // stands alone, while the button in row 2 gives "row_btn@2".
    SItemPanel* row = wnd.GetFocus() ? SItemPanel::FromChild(wnd.GetFocus()) : nullptr;
    return FocusName() + (row ? L"@" + std::to_wstring(row->GetItemIndex()) : L"");
  }

  KeysWnd wnd;
  SListView* list = nullptr;
  Rows* rows = nullptr;
};

using Keyboard = Fixture;

TEST_F(Keyboard, TabWalksTheControlsInReadingOrderRowByRowAndTheCaptionLastThenWraps) {
  std::vector<std::wstring> seen;
  // Twelve steps are the four controls before the list plus two stops in each of the four rows
  // shown at first.
  for (int i = 0; i < 12; ++i) {
    Key(Qt::Key_Tab);
    seen.push_back(Where());
  }
  // The disabled button, the hidden page's and the rows scrolled away are not in the first walk;
  // leaving the last shown row scrolls the next one in.
  const std::vector<std::wstring> expected = {
      L"ed", L"chk", L"rad", L"btn_go", L"item_checkbox@0", L"row_btn@0", L"item_checkbox@1", L"row_btn@1",
      L"item_checkbox@2", L"row_btn@2", L"item_checkbox@3", L"row_btn@3"};
  EXPECT_EQ(seen, expected);
  // The edit took the typing on the way.
  for (int i = 0; i < 4; ++i) Key(Qt::Key_Tab);
  EXPECT_EQ(Where(), L"row_btn@5");
  Key(Qt::Key_Tab);
  EXPECT_EQ(Where(), L"btn_close");
  Key(Qt::Key_Tab);
  EXPECT_EQ(Where(), L"btn_pic");
  Key(Qt::Key_Tab);
  EXPECT_EQ(Where(), L"ed");
  // Focus on the edit must also move Qt's own focus to the native widget, or typed characters
  // would not reach it. Shift+Tab below has to hand it back to the host widget.
  EXPECT_EQ(wnd.Widget()->focusWidget(), wnd.FindChildByName2<SEdit>(L"ed")->NativeEdit());
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), L"btn_pic");
  EXPECT_EQ(wnd.Widget()->focusWidget(), wnd.Widget());
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), L"btn_close");
}

TEST_F(Keyboard, AGivenOrderPutsNamedPartsFirstAndTheRestWhereTheStarStands) {
  // The list's eight stops come first by the pattern, then whatever no other entry names, then the
  // two buttons in the order given. btn_close matches by its own name, so the star does not take
  // it.
  wnd.SetFocusOrder({L"lv_*", L"*", L"btn_go", L"btn_close"});
  std::vector<std::wstring> names;
  for (SWindow* w : FocusChain(&wnd)) names.push_back(w->GetName());
  const std::vector<std::wstring> expected = {L"item_checkbox", L"row_btn", L"item_checkbox", L"row_btn",
                                              L"item_checkbox", L"row_btn", L"item_checkbox", L"row_btn",
                                              L"btn_pic", L"ed", L"chk", L"rad", L"btn_go", L"btn_close"};
  EXPECT_EQ(names, expected);
}

TEST_F(Keyboard, ArrowsMoveToTheSameControlOfTheNeighbouringRowAndScroll) {
  wnd.SetFocusFromKeyboard(list->GetPanel(0)->FindChildByName(L"row_btn"));
  for (int i = 0; i < 5; ++i) Key(Qt::Key_Down);
  EXPECT_EQ(Where(), L"row_btn@5");
  EXPECT_GT(list->GetScrollPos(), 0);
  // At the last row another Down is a no-op: the focus neither wraps to row 0 nor leaves the list.
  Key(Qt::Key_Down);
  EXPECT_EQ(Where(), L"row_btn@5");
  Key(Qt::Key_Up);
  EXPECT_EQ(Where(), L"row_btn@4");
}

TEST_F(Keyboard, SpaceAndReturnPressWhatTheKeyboardFocusedOnly) {
  SWindow* go = wnd.FindChildByName(L"btn_go");
  auto* chk = wnd.FindChildByName2<SCheckBox>(L"chk");
  // A click focuses without the ring: the keys do what they did before.
  soui_test::Click(wnd, go);
  ASSERT_EQ(wnd.commands.size(), 1u);
  EXPECT_FALSE(wnd.FocusShownByKeyboard());
  // The button does have the focus here, but from a click, so the count stays at one. After
  // SetFocusFromKeyboard the same key adds a command, and Return adds the third.
  Key(Qt::Key_Space);
  EXPECT_EQ(wnd.commands.size(), 1u);
  wnd.SetFocusFromKeyboard(go);
  Key(Qt::Key_Space);
  Key(Qt::Key_Return);
  EXPECT_EQ(wnd.commands, (std::vector<std::wstring>{L"btn_go", L"btn_go", L"btn_go"}));
  wnd.SetFocusFromKeyboard(chk);
  Key(Qt::Key_Space);
  EXPECT_TRUE(chk->IsChecked());
  Key(Qt::Key_Return);
  EXPECT_FALSE(chk->IsChecked());
}

TEST_F(Keyboard, TheRingShowsForAKeyboardFocusAndNotForAClick) {
  SWindow* go = wnd.FindChildByName(L"btn_go");
  const CRect r = go->GetWindowRect();
  // Draws the window into an image and samples one pixel just inside the button's left edge at
  // half its height, where the ring passes and the button's label does not interfere.
  auto edge = [&] {
    QImage img(wnd.Widget()->size(), QImage::Format_ARGB32_Premultiplied);
    wnd.RenderTo(&img);
    return soui_test::Rgb(img, r.left + 1, (r.top + r.bottom) / 2);
  };
  soui_test::Click(wnd, go);
  const std::string clicked = edge();
  EXPECT_NE(clicked, "#2f5cf6");
  wnd.SetFocusFromKeyboard(go);
  EXPECT_EQ(edge(), "#2f5cf6");
}

// ---------------------------------------------------------------- the accessible tree

struct Node {
  QAccessible::Role role;
  std::wstring name;
};

// Copies role and name out of the interfaces, so a later change to the window cannot alter what a
// test compares.
std::vector<Node> Kids(QAccessibleInterface* i) {
  std::vector<Node> out;
  for (int k = 0; k < i->childCount(); ++k) {
    QAccessibleInterface* c = i->child(k);
    out.push_back({c->role(), c->text(QAccessible::Name).toStdWString()});
  }
  return out;
}

// Returns the first match in child order, which matters where names repeat: "保留安装包" is both a
// radio button and the text after it, and the radio button comes first.
QAccessibleInterface* ChildNamed(QAccessibleInterface* i, const std::wstring& name) {
  for (int k = 0; k < i->childCount(); ++k)
    if (i->child(k)->text(QAccessible::Name).toStdWString() == name) return i->child(k);
  return nullptr;
}

using Reader = Fixture;

TEST_F(Reader, TheWindowAndItsControlsHaveRolesAndNamesAndContainersPassTheirChildrenUp) {
  SetAccessibleNames({{L"btn_pic", L"设置"}});
  QAccessibleInterface* top = QAccessible::queryAccessibleInterface(wnd.Widget());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->role(), QAccessible::Window);
  EXPECT_EQ(top->text(QAccessible::Name), QStringLiteral("键盘"));
  const std::vector<Node> kids = Kids(top);
  std::vector<std::pair<QAccessible::Role, std::wstring>> got;
  for (const Node& n : kids) got.push_back({n.role, n.name});
  const std::vector<std::pair<QAccessible::Role, std::wstring>> expected = {
      {QAccessible::Button, L"关闭"},          // picture only: its tip
      {QAccessible::Button, L"设置"},          // picture only: the program's table
      {QAccessible::EditableText, L"请输入查询关键字"},
      {QAccessible::CheckBox, L"全选"},
      {QAccessible::RadioButton, L"保留安装包"},  // by the text after it
      {QAccessible::StaticText, L"保留安装包"},
      {QAccessible::Button, L"确定"},
      {QAccessible::Button, L"不可用"},
      {QAccessible::StaticText, L"可见"},      // the shown page's only
      {QAccessible::List, L""}};
  EXPECT_EQ(got, expected);
  // Empties the table before the test ends, since it is not part of the window and would still
  // name btn_pic in later tests.
  SetAccessibleNames({});

  QAccessibleInterface* off = ChildNamed(top, L"不可用");
  EXPECT_TRUE(off->state().disabled);
  QAccessibleInterface* chk = ChildNamed(top, L"全选");
  EXPECT_TRUE(chk->state().checkable);
  EXPECT_FALSE(chk->state().checked);
  chk->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  // Pumps until the state shows, so the check holds whether the action runs at once or is queued.
  EXPECT_TRUE(PumpUntil([&] { return chk->state().checked; }));
  ChildNamed(top, L"确定")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(PumpUntil([&] { return !wnd.commands.empty() && wnd.commands.back() == L"btn_go"; }));
  // Index 3 agrees with the list above: close, picture button, edit, then the check box.
  EXPECT_EQ(top->indexOfChild(chk), 3);
  EXPECT_EQ(chk->parent(), top);
}

TEST_F(Reader, ARowIsAListItemNamedByTheProgramWithItsControlsAsChildren) {
  QAccessibleInterface* top = QAccessible::queryAccessibleInterface(wnd.Widget());
  // The list is the last child of the window in the order checked by the test before.
  QAccessibleInterface* lv = top->child(top->childCount() - 1);
  ASSERT_EQ(lv->role(), QAccessible::List);
  // Only rows on show are exposed, so the count follows the panels and not the adapter's six
  // items.
  ASSERT_EQ(lv->childCount(), static_cast<int>(list->ShownPanels().size()));
  QAccessibleInterface* row = lv->child(1);
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  EXPECT_EQ(row->text(QAccessible::Name).toStdWString(), L"应用1, 安装");  // its texts, unnamed
  EXPECT_EQ(row->parent(), lv);
  rows->named = true;
  rows->progress[1] = 40;
  rows->notifyItemDataChanged(1);
  // Read through the interface taken before the change and without pumping: the refresh must
  // finish inside the notification and keep the same object for the row.
  EXPECT_EQ(row->text(QAccessible::Name).toStdWString(), L"应用1, 下载中 40%");
  const std::vector<Node> kids = Kids(row);
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[0].role, QAccessible::CheckBox);
  EXPECT_EQ(kids[1].role, QAccessible::ProgressBar);
  EXPECT_EQ(kids[3].role, QAccessible::Button);
  EXPECT_EQ(kids[3].name, L"安装");
  QAccessibleValueInterface* value = row->child(1)->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 40);
  EXPECT_EQ(value->maximumValue().toInt(), 100);
  // Both rectangles must share one coordinate system, or a child's centre would fall outside its
  // row.
  EXPECT_TRUE(row->rect().contains(row->child(3)->rect().center()));
}

// Records what readers would be told.
struct Told {
  // Static because the observer is a plain function with no object to write to. The interface
  // pointers serve only as identities to compare.
  static std::vector<std::pair<QAccessible::Event, QAccessibleInterface*>>& Log() {
    static std::vector<std::pair<QAccessible::Event, QAccessibleInterface*>> log;
    return log;
  }
  static std::vector<int>& Values() {
    static std::vector<int> v;
    return v;
  }
  // Takes the value out during the call, as the event belongs to its sender. The type is checked
  // first because only a ValueChanged event can be cast to the class that carries a value.
  static void Handler(QAccessibleEvent* e) {
    Log().push_back({e->type(), e->accessibleInterface()});
    if (e->type() == QAccessible::ValueChanged)
      Values().push_back(static_cast<QAccessibleValueChangeEvent*>(e)->value().toInt());
  }
  // Empties both logs before observing, so nothing left from an earlier recorder is counted.
  Told() {
    Log().clear();
    Values().clear();
    SetAccessibleObserver(&Handler);
  }
  ~Told() { SetAccessibleObserver({}); }
  size_t Count(QAccessible::Event type, QAccessibleInterface* iface) const {
    return static_cast<size_t>(std::count(Log().begin(), Log().end(), std::make_pair(type, iface)));
  }
};

TEST_F(Reader, FocusStateValueAndNameChangesAreAnnouncedForObjectsAReaderHasSeen) {
  Told told;
  SWindow* go = wnd.FindChildByName(L"btn_go");
  wnd.SetFocusFromKeyboard(go);
  QAccessibleInterface* goIface = AccessibleInterfaceOf(go);
  EXPECT_EQ(told.Count(QAccessible::Focus, goIface), 1u);

  auto* chk = wnd.FindChildByName2<SCheckBox>(L"chk");
  // Asks for the interface before changing the control, which is what makes the control one a
  // reader has seen. The row and its progress bar are asked for early for the same reason.
  QAccessibleInterface* chkIface = AccessibleInterfaceOf(chk);
  chk->SetCheck(TRUE);
  EXPECT_EQ(told.Count(QAccessible::StateChanged, chkIface), 1u);

  SItemPanel* panel = list->GetPanel(2);
  QAccessibleInterface* rowIface = AccessibleInterfaceOf(panel);
  QAccessibleInterface* barIface = AccessibleInterfaceOf(panel->FindChildByName(L"pro_download"));
  rows->named = true;
  rows->progress[2] = 40;
  rows->notifyItemDataChanged(2);
  EXPECT_EQ(told.Count(QAccessible::NameChanged, rowIface), 1u);
  // The bar goes from 0 to 40 in one step, so exactly one value is told.
  EXPECT_EQ(Told::Values(), std::vector<int>{40});
  EXPECT_EQ(told.Count(QAccessible::ValueChanged, barIface), 1u);
  rows->notifyItemDataChanged(2);  // the same again: nothing new to say
  EXPECT_EQ(told.Count(QAccessible::NameChanged, rowIface), 1u);
}

TEST_F(Reader, NothingIsMadeOrToldWhileNoReaderListens) {
  ASSERT_FALSE(QAccessible::isActive());
  auto* chk = wnd.FindChildByName2<SCheckBox>(L"chk");
  // The counter runs on across tests, so only the difference from here means anything. No recorder
  // is made in this test, which leaves no listener of either kind.
  const size_t before = AccessibleObjectsMade();
  chk->SetCheck(TRUE);
  wnd.SetFocusFromKeyboard(chk);
  rows->named = true;
  rows->progress[0] = 10;
  rows->notifyItemDataChanged(0);
  // Switching the page changes which controls are on show, one more change that must not create
  // accessible objects.
  wnd.FindChildByName2<STabCtrl>(L"tabs")->SetCurSel(1);
  EXPECT_EQ(AccessibleObjectsMade(), before);
}

}  // namespace
