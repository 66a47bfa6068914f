// The settings dialog, opened from the main window's "更多" button.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <fstream>

#include "shell/tests/ShellFixture.h"
#include "toolkit/soui/SControls.h"

namespace tessaly::shell_test {
namespace {

// Drives the settings dialog by control name through the main window's button and compares the
// dialog's texts with the `settings` object behind it. A test installs `onDialog` first and then
// clicks the button; the handler does its work while the dialog is up, so results can be checked
// as soon as that click returns.
class Settings : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    StartService();
    // Must come before OpenWindow: a catalog load would set a download folder, and the tests here
    // count on it being empty at the start.
    BreakNetwork();  // the dialog needs no catalog
    OpenWindow();
  }
  // Opens the dialog, clicks `clicks` in order (the last one should close it) and notes the
  // two folder texts it showed when it opened and before the last click.
  void RunDialog(const std::vector<const wchar_t*>& clicks) {
    // Captures `clicks` by reference, so this handler is good only until RunDialog returns; a
    // later click on the button needs a new handler.
    onDialog = [&](SOUI::SHostDialog* dialog) {
      opened = {Text(dialog, L"popwnd_set_edit_1"), Text(dialog, L"popwnd_set_edit_2")};
      auto* remove = dialog->FindChildByName(L"radio_popwnd_set_delete");
      radioDelete = remove && remove->IsChecked();
      for (size_t i = 0; i < clicks.size(); ++i) {
        // Read ahead of the final click because that one closes the dialog. With a single click
        // nothing has changed yet, so `shown` equals `opened`.
        if (i + 1 == clicks.size()) shown = {Text(dialog, L"popwnd_set_edit_1"), Text(dialog, L"popwnd_set_edit_2")};
        EXPECT_TRUE(dialog->ClickByName(clicks[i])) << ToNarrowForTrace(clicks[i]);
      }
    };
    // A failed ASSERT leaves only this helper; the calling test goes on with the values noted by
    // the previous run.
    ASSERT_TRUE(window->ClickByName(L"btn_more"));
  }
  // The `<missing>` marker keeps an absent control apart from an empty edit box, since an empty
  // download folder is an expected value.
  static std::wstring Text(SOUI::SHostDialog* dialog, const wchar_t* name) {
    SOUI::SWindow* w = dialog->FindChildByName(name);
    return w ? w->GetWindowText() : L"<missing>";
  }
  static std::string ToNarrowForTrace(const wchar_t* text) { return std::string(text, text + wcslen(text)); }

  std::pair<std::wstring, std::wstring> opened, shown;
  // Stays false when the radio button is not found as well as when it is unchecked.
  bool radioDelete = false;
};

TEST_F(Settings, OnlyOkCommitsThePackageChoice) {
  // The rows build on each other, so their order matters: the setting starts true, survives cancel
  // and close after "save" was selected, turns false only in the fourth row, stays false on a
  // plain OK, and the last row restores it.
  struct Case {
    std::vector<const wchar_t*> clicks;
    bool deleteAfter;
  } cases[] = {
      {{L"btn_popwnd_set_ok"}, true},
      {{L"radio_popwnd_set_save", L"btn_popwnd_set_cancle"}, true},
      {{L"radio_popwnd_set_save", L"btn_popwnd_set_close"}, true},
      {{L"radio_popwnd_set_save", L"btn_popwnd_set_ok"}, false},
      {{L"btn_popwnd_set_ok"}, false},
      {{L"radio_popwnd_set_delete", L"btn_popwnd_set_ok"}, true},
  };
  for (const Case& c : cases) {
    const bool before = settings.DeletePackage();
    RunDialog(c.clicks);
    // `radioDelete` was noted before the first click, so it shows whether the dialog opens with
    // the stored choice.
    EXPECT_EQ(radioDelete, before);
    EXPECT_EQ(settings.DeletePackage(), c.deleteAfter) << c.clicks.size();
  }
  // Before any catalog was loaded the download folder is empty.
  EXPECT_EQ(opened.first, (dir / "inst").wstring());
  EXPECT_EQ(opened.second, L"");
}

TEST_F(Settings, PickedFoldersTakeEffectAtOnceAndSurviveCancel) {
  const fs::path apps = dir / "Apps";
  const fs::path dotted = dir / "my.apps";
  const fs::path blocked = dir / "blocked";
  for (const fs::path& p : {apps, dotted, blocked}) fs::create_directories(p);
  // A regular file already holds the name `Download`, so creating a directory there must fail.
  std::ofstream(blocked / "Download") << "a file where the folder would go";
  const std::wstring install0 = settings.InstallFolder();
  // Settings carry over from row to row: the missing folder must leave `apps` from the row before,
  // and the blocked one must leave `dotted/Download`.
  struct Case {
    const char* what;
    const wchar_t* button;
    std::vector<std::wstring> picks;
    std::wstring install, download;  // expected afterwards; empty download: unchanged
  } cases[] = {
      {"nothing chosen", L"btn_popwnd_set_change1", {}, install0, L""},
      {"install folder", L"btn_popwnd_set_change1", {apps.wstring()}, apps.wstring(), L""},
      {"a folder that does not exist", L"btn_popwnd_set_change1", {(dir / "none").wstring()}, apps.wstring(), L""},
      {"download folder", L"btn_popwnd_set_change2", {apps.wstring()}, apps.wstring(), (apps / "Download").wstring()},
      {"a dot in its name", L"btn_popwnd_set_change2", {dotted.wstring()}, apps.wstring(),
       (dotted / "Download").wstring()},
      {"cannot be made", L"btn_popwnd_set_change2", {blocked.wstring()}, apps.wstring(),
       (dotted / "Download").wstring()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    picks.assign(c.picks.begin(), c.picks.end());
    RunDialog({c.button, L"btn_popwnd_set_cancle"});
    // An empty queue shows that the click really asked for a folder and used up the prepared
    // answer.
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(settings.InstallFolder(), c.install);
    // `shown` was read between the pick and the cancel, so the edit box has to follow the pick at
    // once, not on the next opening.
    EXPECT_EQ(shown.first, c.install);
    EXPECT_EQ(settings.DownloadFolder(), c.download);
    EXPECT_EQ(shown.second, c.download);
    if (!c.download.empty()) {
      EXPECT_TRUE(fs::is_directory(fs::path(c.download)));
    }
  }
  // The chosen download folder outlives the first catalog load, which would point it at the
  // program's folder.
  MendNetwork();
  ASSERT_TRUE(ClickRefresh());
  ASSERT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(settings.DownloadFolder(), (dotted / "Download").wstring());
}

TEST_F(Settings, TheFeedbackLinkOpensTheFeedbackPageAndKeepsTheDialogOpen) {
  bool stillOpen = false;
  onDialog = [&](SOUI::SHostDialog* dialog) {
    EXPECT_TRUE(dialog->ClickByName(L"link_feed_back"));
    // Has to be read inside the handler, before the close click below ends the modal run.
    stillOpen = dialog->IsModalRunning();
    dialog->ClickByName(L"btn_popwnd_set_close");
  };
  ASSERT_TRUE(window->ClickByName(L"btn_more"));
  EXPECT_TRUE(stillOpen);
  const auto pages = Opened(1);
  // Stops the test here on a wrong count, because the next line indexes `pages[0]`.
  ASSERT_EQ(pages.size(), 1u);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; whatever
  // follows `id=` is left open.
  EXPECT_EQ(pages[0].rfind(service->tool() + "/home#/suggest?id=", 0), 0u) << pages[0];
}

// The real picker, as the window's language: its title, buttons and labels are Qt's Chinese
// texts, and a cancelled pick changes nothing.
TEST_F(Settings, TheFolderPickerSpeaksChinese) {
  services.pickFolder = &SOUI::PickFolder;
  std::vector<QString> texts;
  onDialog = [&](SOUI::SHostDialog* dialog) {
    // Queued before the click, since that click blocks in the picker's own event loop; the timer
    // fires inside that loop and can inspect the open picker.
    QTimer::singleShot(100, [&] {
      auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!picker) return;
      texts.push_back(picker->windowTitle());
      for (auto* button : picker->findChildren<QPushButton*>())
        if (button->isVisible()) texts.push_back(button->text());
      for (auto* label : picker->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts.push_back(label->text());
      // Ends the picker's loop as a cancel would, which lets the blocked click return and the
      // close click run.
      picker->reject();
    });
    dialog->ClickByName(L"btn_popwnd_set_change1");
    dialog->ClickByName(L"btn_popwnd_set_close");
  };
  const std::wstring before = settings.InstallFolder();
  ASSERT_TRUE(window->ClickByName(L"btn_more"));
  EXPECT_EQ(settings.InstallFolder(), before);
  // Without this, a picker that was never found would leave `texts` empty and the loop below would
  // pass without checking anything.
  ASSERT_GE(texts.size(), 3u) << "title, choose and cancel at least";
  for (const QString& text : texts) {
    bool han = false;
    // One character from the CJK Unified Ideographs block is enough: 取消 passes on 取, U+53D6.
    for (const QChar c : text) han = han || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF);
    EXPECT_TRUE(han) << text.toStdString();
    // Catches mixed texts, which the check above lets through because they hold some Chinese
    // beside an English word.
    EXPECT_FALSE(text.contains(QStringLiteral("Choose")) || text.contains(QStringLiteral("Cancel")) ||
                 text.contains(QStringLiteral("Directory")))
        << text.toStdString();
  }
}

TEST_F(Settings, AQuitSignalEndsAnOpenFolderPicker) {
  services.pickFolder = &SOUI::PickFolder;  // the real Qt picker
  bool unblocked = false;
  onDialog = [&](SOUI::SHostDialog* dialog) {
    // Runs from the picker's nested event loop, so the quit arrives while both the dialog and the
    // picker are open.
    QTimer::singleShot(100, [&] { window->QuitNow(); });
    // Without the quit reaching the picker, the test ends it itself after a while.
    QTimer::singleShot(5000, [&] {
      if (auto* picker = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        unblocked = true;
        picker->reject();
      }
    });
    // No close click follows, so the quit has to end the settings dialog as well as the picker.
    dialog->ClickByName(L"btn_popwnd_set_change2");
  };
  const std::wstring before = settings.DownloadFolder();
  ASSERT_TRUE(window->ClickByName(L"btn_more"));
  // Still false only if the picker ended before the five-second fallback had to reject it.
  EXPECT_FALSE(unblocked);
  EXPECT_TRUE(window->QuitPosted());
  EXPECT_EQ(settings.DownloadFolder(), before);
}

}  // namespace
}  // namespace tessaly::shell_test
