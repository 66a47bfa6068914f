// What a screen reader hears for the rows and the category column.
#include <gtest/gtest.h>

#include "toolkit/soui/SAccessible.h"
#include "views/RowSpeech.h"
#include "views/tests/AdaptersFixture.h"

namespace tessaly::views_test {

using namespace SOUI;

namespace {

// Tests put a row or page into a known state, then compare the accessible name and role its panel
// reports; the failure reason is checked on RowStateWords directly, without a panel.
class SpeechTest : public AdaptersFixture {
 protected:
  void SetUp() override {
    AdaptersFixture::SetUp();
    BindAll();
  }
};

TEST_F(SpeechTest, ARowIsNamedByItsApplicationSizeAndStateAsItChanges) {
  struct Case {
    AppState state;
    bool paused;
    int progress;
    const wchar_t* words;
  };
  // Pausing is a flag beside the state: Downloading with paused set at 45 reads 已暂停 45%. Only the
  // Downloading cases expect a percentage; DownloadFailed at 12 reads just 下载失败.
  const Case cases[] = {
      {AppState::Idle, false, 0, L"未安装"},          {AppState::WaitDownload, false, 0, L"等待下载"},
      {AppState::Downloading, false, 40, L"下载中 40%"}, {AppState::Downloading, true, 45, L"已暂停 45%"},
      {AppState::WaitInstall, false, 100, L"等待安装"},  {AppState::Installing, false, 100, L"正在安装"},
      {AppState::Installed, false, 100, L"已安装"},      {AppState::DownloadFailed, false, 12, L"下载失败"},
      {AppState::InstallFailed, false, 100, L"安装失败"}, {AppState::Updatable, false, 0, L"可更新"},
  };
  // Copied once before the loop, since only the name and size are taken from it and the refreshes
  // vary neither.
  const AppInstallItem record = Record(0, "a1");
  for (const Case& c : cases) {
    Refresh(0, "a1", c.state, c.paused, c.progress);
    SItemPanel* panel = Panel(0, 0);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(AccessibleName(panel), record->name + L", " + record->sizeText + L", " + c.words);
    EXPECT_EQ(AccessibleRole(panel), QAccessible::ListItem);
  }
  // Relies on the last case leaving a1 Updatable; another case added after it would change the
  // words expected here.
  OpenDetail(0, "a1");
  EXPECT_EQ(AccessibleName(Panel(kDetailList, 0)), record->name + L", " + record->sizeText + L", 可更新");
}

TEST_F(SpeechTest, AFailureTellsItsReason) {
  // A local copy, so the edits below stay out of the store.
  AppInstallItem row = Record(0, "a1");
  row.state = static_cast<std::int32_t>(AppState::InstallFailed);
  row.reasonText = L"退出码 3";
  EXPECT_EQ(RowStateWords(row), L"安装失败 退出码 3");
}

TEST_F(SpeechTest, CategoriesArePageTabsNamedByTheirCategory) {
  ShowPage(0);
  SListView* column = MainHost().FindChildByName2<SListView>(L"lv_test_fix");
  ASSERT_NE(column, nullptr);
  // Panels count from zero, so this is the second category.
  SItemPanel* second = column->GetPanel(1);
  ASSERT_NE(second, nullptr);
  SWindow* box = second->FindChildByName(L"item_op_checkbox");
  EXPECT_EQ(AccessibleRole(box), QAccessible::PageTab);
  EXPECT_EQ(AccessibleName(box), L"影音娱乐");
  EXPECT_EQ(AccessibleName(second), L"影音娱乐");
}

}  // namespace
}  // namespace tessaly::views_test
