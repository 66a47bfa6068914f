// The main window as the desktop and the keyboard meet it: its title, where it and its
// dialogs open, Return and Escape in the message boxes and the settings dialog, and the keys
// that scroll a list.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

#include "shell/tests/ShellFixture.h"
#include "toolkit/soui/SControls.h"

namespace tessaly::shell_test {
namespace {

void Press(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &e);
}

class Desktop : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    StartService();
    OpenWindow();
    ASSERT_EQ(window->StartOutcome(), CMainWnd::Outcome::Running);
  }
  // Runs `answer` on the next dialog or message box instead of the fixture's answers.
  void OnNextModal(std::function<void(SOUI::SHostDialog*)> answer) {
    SOUI::SetModalHook([this, answer](SOUI::SHostDialog* dialog) {
      placed = dialog->GetWindowRectScreen();
      if (SOUI::SWindow* text = dialog->FindChildByName(L"msgtext")) messages.push_back(text->GetWindowText());
      answer(dialog);
      if (dialog->IsVisibleNative()) {
        ADD_FAILURE() << "the dialog is still open";
        dialog->EndDialog(-1);
      }
    });
  }
  SOUI::CRect placed;
};

SOUI::CRect CentredOn(const SOUI::CRect& around, int w, int h) {
  const int x = around.left + (around.Width() - w) / 2, y = around.top + (around.Height() - h) / 2;
  return SOUI::CRect(x, y, x + w, y + h);
}

TEST_F(Desktop, TheTitleIsTheProgramsNameAndWindowsOpenCentred) {
  EXPECT_EQ(window->Widget()->windowTitle(), QStringLiteral("Tessaly"));
  // The main window is centred on the screen, as far as the screen holds it.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const SOUI::CRect frame = window->GetWindowRectScreen();
  EXPECT_EQ(frame.Width(), 830);
  EXPECT_EQ(frame.left, std::max(screen.left(), screen.left() + (screen.width() - 830) / 2));
  EXPECT_EQ(frame.top, std::max(screen.top(), screen.top() + (screen.height() - 560) / 2));
  // The settings dialog and a message box, which has no owner, open centred on it.
  QString dialogTitle;
  OnNextModal([&](SOUI::SHostDialog* d) {
    dialogTitle = d->Widget()->windowTitle();
    d->ClickByName(L"btn_popwnd_set_close");
  });
  ASSERT_TRUE(window->ClickByName(L"btn_more"));
  EXPECT_EQ(placed, CentredOn(frame, 558, 440));
  EXPECT_EQ(dialogTitle, QStringLiteral("Tessaly"));
  OnNextModal([&](SOUI::SHostDialog* d) { d->EndDialog(IDOK); });
  TypeSearch(L"");
  ASSERT_TRUE(window->ClickByName(L"btn_navi_search_1"));
  EXPECT_EQ(placed, CentredOn(frame, 309, 181));
}

TEST_F(Desktop, ReturnAndEscapeCloseTheMessageBox) {
  for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
    OnNextModal([key](SOUI::SHostDialog* d) { Press(d->Widget(), key); });
    TypeSearch(L"");
    ASSERT_TRUE(window->ClickByName(L"btn_navi_search_1"));
  }
  EXPECT_EQ(messages, (std::vector<std::wstring>{L"关键字不能为空!", L"关键字不能为空!"}));
  EXPECT_EQ(CurrentTab(), 0);
}

TEST_F(Desktop, ReturnIsOkAndEscapeTheCloseButtonInTheSettingsFocusedOrNot) {
  enum Focus { kNone, kRadio, kEdit };
  struct Case {
    int key;
    Focus focus;
    bool deleteAfter;  // the choice before was "delete"; each case picks "save" first
  } const cases[] = {
      {Qt::Key_Escape, kNone, true}, {Qt::Key_Escape, kRadio, true}, {Qt::Key_Escape, kEdit, true},
      {Qt::Key_Return, kRadio, false}, {Qt::Key_Return, kEdit, false}, {Qt::Key_Enter, kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " focus " + std::to_string(c.focus));
    settings.SetDeletePackage(true);
    OnNextModal([&c](SOUI::SHostDialog* d) {
      SOUI::SWindow* save = d->FindChildByName(L"radio_popwnd_set_save");
      ASSERT_NE(save, nullptr);
      EXPECT_TRUE(d->ClickByName(L"radio_popwnd_set_save"));  // the radio takes the focus
      QWidget* target = d->Widget();
      if (c.focus == kNone) save->KillFocus();
      if (c.focus == kEdit) {
        QLineEdit* edit = d->FindChildByName2<SOUI::SEdit>(L"popwnd_set_edit_2")->NativeEdit();
        ASSERT_NE(edit, nullptr);
        target = edit;
      }
      Press(target, c.key);
    });
    ASSERT_TRUE(window->ClickByName(L"btn_more"));
    EXPECT_EQ(settings.DeletePackage(), c.deleteAfter);
  }
}

TEST_F(Desktop, EachScrollingKeyMovesTheListUnderTheMouse) {
  SOUI::SListView* list = window->List(0);
  ASSERT_NE(list, nullptr);
  const int rows = list->GetAdapter()->getCount();
  // Rows of 80 with dividers of 5 in a view of 457 pixels: a page is five rows.
  const int max = rows * 85 - 5 - 457;
  ASSERT_GT(max, 5 * 85) << "the recommended list should be longer than two pages";
  const SOUI::CRect r = list->GetWindowRect();
  window->DispatchMouseMove(SOUI::CPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  struct Case {
    int key, from, to;
  } const cases[] = {
      {Qt::Key_Down, 0, 85},       {Qt::Key_Up, 170, 85},     {Qt::Key_PageDown, 0, 425},
      {Qt::Key_PageUp, 510, 85},   {Qt::Key_Space, 0, 425},   {Qt::Key_Home, 340, 0},
      {Qt::Key_End, 0, max},
  };
  for (const Case& c : cases) {
    list->SetScrollPos(c.from);
    Press(window->Widget(), c.key);
    EXPECT_EQ(list->GetScrollPos(), c.to) << "key " << c.key;
  }
  // Typing in the search box keeps its keys; those an edit has no use for still scroll.
  QLineEdit* search = window->FindChildByName2<SOUI::SEdit>(L"edit_input_1")->NativeEdit();
  ASSERT_NE(search, nullptr);
  list->SetScrollPos(0);
  Press(search, Qt::Key_Space, QStringLiteral(" "));
  Press(search, Qt::Key_End);
  EXPECT_EQ(list->GetScrollPos(), 0);
  Press(search, Qt::Key_PageDown);
  EXPECT_EQ(list->GetScrollPos(), 425);
  // The wheel: three rows a notch.
  list->SetScrollPos(0);
  window->DispatchWheel(-120, SOUI::CPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  EXPECT_EQ(list->GetScrollPos(), 3 * 85);
}

}  // namespace
}  // namespace tessaly::shell_test
