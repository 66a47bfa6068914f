// Renders every window and page with sample rows into the build tree, for review by eye.
#include "resources/tests/LayoutSamples.h"
#include "resources/tests/ResourceFixture.h"

#include <QDir>
#include <QImage>

#include <cstdlib>

namespace tessaly::resources_test {
namespace {

// Opens windows from their layouts, fills them with sample data and writes one PNG per page or
// dialog to the folder named by TESSALY_PREVIEW_DIR. Open creates and shows the window, the test
// sets its contents, and Save grabs and stores it. The checks are coarse: a drawn middle pixel, a
// written file and an empty Reports() at the end.
class Gallery : public ToolkitFixture {
 protected:
  void SetUp() override {
    ToolkitFixture::SetUp();
    const char* dir = std::getenv("TESSALY_PREVIEW_DIR");
    // Without this stop an unset variable would give an empty path, which QDir takes as the
    // current directory.
    ASSERT_NE(dir, nullptr);
    out_ = QDir(QString::fromLocal8Bit(dir));
    ASSERT_TRUE(out_.mkpath(QStringLiteral(".")));
  }

  std::unique_ptr<SOUI::SHostWnd> Open(const wchar_t* layout) {
    auto host = std::make_unique<SOUI::SHostWnd>(layout);
    // Not an ASSERT, because gtest's fatal checks can only be used in functions returning void.
    EXPECT_NE(host->Create(), nullptr);
    host->ShowWindow(SW_SHOWNORMAL);
    return host;
  }

  // Writes the window as drawn and checks that something was drawn in its middle.
  void Save(SOUI::SHostWnd& host, const QString& file) {
    host.EnsureLayout();
    const QImage image = host.Grab();
    // Leaves only Save, so the calling test goes on with its next picture.
    ASSERT_FALSE(image.isNull()) << file.toStdString();
    EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0) << file.toStdString();
    EXPECT_TRUE(image.save(out_.filePath(file))) << file.toStdString();
  }

  QDir out_;
};

TEST_F(Gallery, MainWindowEveryPage) {
  auto host = Open(L"LAYOUT:XML_MAINWND");
  BindSamples(*host, L"lv_test_fix", 17, FillSampleCategory);
  const auto row = [this](int p, SOUI::SWindow* panel) { FillSampleRow(App(), p, panel); };
  for (int page = 0; page <= 17; ++page) {
    // The list names skip 11: pages 0 to 10 keep their number, page 11 becomes 12 and page 17
    // becomes 18.
    const int n = page <= 10 ? page : page + 1;
    BindSamples(*host, (L"lv_app_install_table_" + std::to_wstring(n)).c_str(), 8, row);
  }
  BindSamples(*host, L"lv_app_install_table_des", 1, [this](int, SOUI::SWindow* panel) { FillSampleDetail(App(), panel); });
  BindSamples(*host, L"lv_my_software", 3, FillSampleInstalled);
  BindSamples(*host, L"lv_my_history", 8, FillSampleHistory);
  auto* tab = host->FindChildByName2<SOUI::STabCtrl>(L"tab_main_op");
  ASSERT_NE(tab, nullptr);
  for (int page = 0; page <= 21; ++page) {
    ASSERT_TRUE(tab->SetCurSel(page));
    // Two digits with a leading zero, as in main_page_03.png, keep the files in page order when
    // sorted by name.
    Save(*host, QStringLiteral("main_page_%1.png").arg(page, 2, 10, QLatin1Char('0')));
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(Gallery, Dialogs) {
  auto settings = Open(L"LAYOUT:XML_POPWND_SET");
  settings->FindChildByName(L"popwnd_set_edit_1")->SetWindowText(L"/opt");
  settings->FindChildByName(L"popwnd_set_edit_2")->SetWindowText(L"/home/user/Tessaly/Download");
  settings->FindChildByName2<SOUI::SCheckBox>(L"radio_popwnd_set_delete")->SetCheck(TRUE);
  Save(*settings, QStringLiteral("popwnd_set.png"));

  auto survey = Open(L"LAYOUT:XML_POPWND_INVESTIGATE");
  Save(*survey, QStringLiteral("popwnd_investigate.png"));

  auto box = Open(L"LAYOUT:XML_MSGBOX");
  box->FindChildByName(L"msgtext")->SetWindowText(L"程序已经在运行!");
  box->FindChildByName(L"button1st")->SetWindowText(L"确定");
  Save(*box, QStringLiteral("msgbox_ok.png"));
  box->FindChildByName(L"msgtext")->SetWindowText(L"有下载任务在运行，确定关闭吗？");
  auto* buttons = box->FindChildByName2<SOUI::STabCtrl>(L"btnSwitch");
  ASSERT_NE(buttons, nullptr);
  buttons->SetCurSel(1);
  // Both pages of the switch use the name button1st, so the search starts at page 1 instead of at
  // the box.
  buttons->GetItem(1)->FindChildByName(L"button1st")->SetWindowText(L"是");
  buttons->GetItem(1)->FindChildByName(L"button2nd")->SetWindowText(L"否");
  Save(*box, QStringLiteral("msgbox_yesno.png"));
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaly::resources_test
