// The satisfaction survey and the program's message boxes, answered from the modal hook.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <functional>

#include "views/PopWndInvestigate.h"
#include "views/tests/ViewsFixture.h"

namespace tessaly::views_test {
namespace {

// Runs `answer` on the dialog once it shows; clears the hook afterwards.
class ModalAnswer {
 public:
  // The hook keeps a pointer to this object, so the object must stay in place until the dialog has
  // ended; copying is deleted for the same reason. Texts and parent are read before `answer` runs,
  // because the answer may close the dialog.
  explicit ModalAnswer(std::function<void(SOUI::SHostDialog*)> answer) {
    SOUI::SetModalHook([this, answer](SOUI::SHostDialog* dlg) {
      ++shown;
      text = Text(dlg, L"msgtext");
      title = Text(dlg, L"msgtitle");
      hasParent = dlg->Widget() && dlg->Widget()->parentWidget() != nullptr;
      answer(dlg);
    });
  }
  // Without this a later dialog would call into a destroyed object.
  ~ModalAnswer() { SOUI::SetModalHook(nullptr); }
  ModalAnswer(const ModalAnswer&) = delete;
  ModalAnswer& operator=(const ModalAnswer&) = delete;

  // Tests expect exactly 1, which shows that the dialog really opened and did so once.
  int shown = 0;
  std::wstring text, title;
  bool hasParent = false;

 private:
  static std::wstring Text(SOUI::SHostDialog* dlg, const wchar_t* name) {
    SOUI::SWindow* w = dlg->FindChildByName(name);
    // A dialog without such a control yields an empty text, so the same hook serves the survey and
    // the message boxes.
    return w ? w->GetWindowText() : L"";
  }
};

using PopupTest = ViewsFixture;

TEST_F(PopupTest, SurveyChoiceIsTheButtonAndAnyCloseLeavesItAtZero) {
  struct Case {
    const char* what;
    std::function<void(SOUI::SHostDialog*)> answer;
    int choice;
  };
  auto click = [](const wchar_t* name) {
    // The inner lambda copies the pointer, not the characters; the names passed in are string
    // literals, which outlive it.
    return [name](SOUI::SHostDialog* dlg) { EXPECT_TRUE(dlg->ClickByName(name)) << "no " << dlg->FindChildByName(name); };
  };
  auto press = [](int key) {
    return [key](SOUI::SHostDialog* dlg) {
      QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
      // sendEvent handles the key before it returns, so the event can live on the stack and its
      // effect can be checked on the next line.
      QCoreApplication::sendEvent(dlg->Widget(), &e);
    };
  };
  const Case cases[] = {
      {"当然喽", click(L"btn_popwnd_investigate_ok"), kSurveySatisfied},
      {"要吐槽", click(L"btn_popwnd_investigate_cancle"), kSurveyComplain},
      {"close button", click(L"btn_popwnd_investigate_close"), kSurveyClosed},
      {"WM_CLOSE", [](SOUI::SHostDialog* dlg) { dlg->SendMessage(WM_CLOSE); }, kSurveyNone},
      {"Escape does what the close button does", press(Qt::Key_Escape), kSurveyClosed},
      {"Return answers nothing for the user", [&](SOUI::SHostDialog* dlg) {
         // Return must leave the survey open. It is then closed by WM_CLOSE, since otherwise
         // DoModal would go on waiting.
         press(Qt::Key_Return)(dlg);
         EXPECT_TRUE(dlg->IsVisibleNative());
         dlg->SendMessage(WM_CLOSE);
       }, kSurveyNone},
      {"the window system's close (Alt+F4)", [](SOUI::SHostDialog* dlg) { dlg->Widget()->close(); }, kSurveyNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModalAnswer answer(c.answer);
    CPopWndInvestigate survey;
    // DoModal returns IDOK however the survey ends, so the user's answer has to be read from
    // Choice(). A new survey for each case keeps an earlier choice from showing through.
    EXPECT_EQ(survey.DoModal(MainHost().m_hWnd), IDOK);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_TRUE(answer.hasParent);  // run with the main window as owner
    EXPECT_EQ(survey.Choice(), c.choice);
  }
}

// Clicks each button of both styles and checks the result, the caption, the message and the
// button's label.
TEST_F(PopupTest, MessageBoxHasTheCaptionNoOwnerAndReturnsTheButton) {
  struct Case {
    UINT style;
    const wchar_t* button;
    int result;
  };
  const Case cases[] = {
      {MB_OK, L"button1st", IDOK},
      {MB_YESNO, L"button1st", IDYES},
      {MB_YESNO, L"button2nd", IDNO},
  };
  MainHost();  // a main window exists, and still the box has no owner
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Filled inside the hook while the box is open, and compared after ShowMessage has returned.
    std::wstring label;
    ModalAnswer answer([&](SOUI::SHostDialog* dlg) {
      // The page of this button count holds the buttons that are clicked.
      auto* tabs = dlg->FindChildByName2<SOUI::STabCtrl>(L"btnSwitch");
      ASSERT_NE(tabs, nullptr);
      // The search starts at the current tab page, because a name such as button1st found from the
      // dialog's root could belong to a page that is not shown.
      SOUI::SWindow* button = tabs->GetItem(tabs->GetCurSel())->FindChildByName(c.button);
      ASSERT_NE(button, nullptr);
      label = button->GetWindowText();
      EXPECT_TRUE(dlg->SimulateClick(button));
    });
    EXPECT_EQ(ShowMessage(L"有下载任务在运行，确定关闭吗？", c.style), c.result);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.title, L"提示");
    EXPECT_EQ(answer.text, L"有下载任务在运行，确定关闭吗？");
    EXPECT_FALSE(answer.hasParent);
    // The expected label follows from the result: one text for IDOK, one for IDYES and the last
    // for IDNO.
    EXPECT_EQ(label, c.result == IDOK ? L"确定" : c.result == IDYES ? L"是" : L"否");
  }
}

TEST_F(PopupTest, MessageBoxTakesReturnAndEscape) {
  // Return the first button; Escape the answer that leaves things as they are.
  struct Case {
    // With MB_OK both keys give IDOK, as there is no other answer; with MB_YESNO Return gives
    // IDYES and Escape IDNO.
    UINT style;
    int key;
    int result;
  } const cases[] = {
      {MB_OK, Qt::Key_Return, IDOK},
      {MB_OK, Qt::Key_Escape, IDOK},
      {MB_YESNO, Qt::Key_Return, IDYES},
      {MB_YESNO, Qt::Key_Escape, IDNO},
  };
  MainHost();
  for (const Case& c : cases) {
    // Style and key together name the failing case, since neither is unique in the table.
    SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.key));
    // Capturing by reference is enough: the hook runs inside ShowMessage, while `c` is still in
    // scope.
    ModalAnswer answer([&](SOUI::SHostDialog* dlg) {
      QKeyEvent e(QEvent::KeyPress, c.key, Qt::NoModifier);
      QCoreApplication::sendEvent(dlg->Widget(), &e);
    });
    EXPECT_EQ(ShowMessage(L"关键字不能为空!", c.style), c.result);
  }
}

}  // namespace
}  // namespace tessaly::views_test
