// The application rows and the detail item: every state's page, text, bar and buttons on every
// kind of list, the check box and hover, and the faults a reused panel or a stale position
// would otherwise show.
#include <gtest/gtest.h>

#include <vector>

#include "views/tests/AdaptersFixture.h"

namespace tessaly::views_test {

using namespace SOUI;

namespace {

struct Button {
  const wchar_t* control;
  const char* request;
};

struct StateCase {
  const char* label;
  AppState state;
  bool paused;
  int progress;
  const wchar_t* progressText;
  int page;
  const wchar_t* textControl;  // null: the page has no text set
  const wchar_t* text;
  int bar;
  std::vector<Button> buttons;  // the clickable ones and what each sends
  const wchar_t* reason = L"";  // the failure's reason on the record, shown under a failure
};

const std::vector<StateCase>& StateCases() {
  static const std::vector<StateCase> cases = {
      {"idle", AppState::Idle, false, 0, L"0", 0, nullptr, nullptr, 0, {{L"app_install_item_btn_st", "install"}}},
      {"wait download", AppState::WaitDownload, false, 0, L"0", 2, L"app_install_item_text_info", L"等待下载", 0, {}},
      {"downloading", AppState::Downloading, false, 37, L"37%", 3, L"app_install_item_download_pro_pause", L"37%", 37,
       {{L"app_install_item_btn_pause", "pause"}, {L"app_install_item_btn_close_3", "cancel"}}},
      {"paused", AppState::Downloading, true, 45, L"45%", 4, L"app_install_item_download_pro_run", L"45%", 45,
       {{L"app_install_item_btn_run", "continue"}, {L"app_install_item_btn_close_4", "cancel"}}},
      {"downloaded", AppState::Downloaded, false, 100, L"100%", 2, L"app_install_item_text_info", L"等待安装", 0, {}},
      {"wait install", AppState::WaitInstall, false, 100, L"100%", 2, L"app_install_item_text_info", L"等待安装", 0, {}},
      {"installing", AppState::Installing, false, 100, L"100%", 6, L"app_install_item_text_info_installing", L"正在安装",
       0, {{L"app_install_item_btn_close_6", "cancel"}}},
      {"installed", AppState::Installed, false, 100, L"100%", 1, nullptr, nullptr, 0,
       {{L"app_install_item_btn_rest", "install"}}},
      {"failed", AppState::DownloadFailed, false, 12, L"12%", 5, L"app_install_item_text_info_download_error",
       L"下载失败", 0, {{L"app_install_item_btn_close_5", "cancel"}, {L"app_install_item_btn_retry", "retry"}},
       L"磁盘空间不足"},
      // The retry sits where the failed download's does.
      {"install failed", AppState::InstallFailed, false, 100, L"100%", 5, L"app_install_item_text_info_download_error",
       L"安装失败", 0, {{L"app_install_item_btn_close_5", "cancel"}, {L"app_install_item_btn_retry", "retry"}},
       L"退出码 3"},
      {"updatable", AppState::Updatable, false, 0, L"0", 7, nullptr, nullptr, 0,
       {{L"app_install_item_btn_update", "install"}}},
      {"cancelled", AppState::Cancelled, false, 0, L"12%", 0, nullptr, nullptr, 0,
       {{L"app_install_item_btn_st", "install"}}},
  };
  return cases;
}

const wchar_t* const kStateButtons[] = {
    L"app_install_item_btn_st",      L"app_install_item_btn_rest",    L"app_install_item_btn_pause",
    L"app_install_item_btn_close_3", L"app_install_item_btn_run",     L"app_install_item_btn_close_4",
    L"app_install_item_btn_retry",   L"app_install_item_btn_close_5", L"app_install_item_btn_close_6",
    L"app_install_item_btn_update",
};

}  // namespace

class RowsTest : public AdaptersFixture {
 protected:
  void SetUp() override {
    AdaptersFixture::SetUp();
    BindAll();
  }

  // Checks the panel for every state of the table, moving the record through them in order.
  // `row` locates the panel; `args` are the (homeCategory, category) the requests carry.
  void CheckStates(int list, int page, int row, int homeCategory, bool hasBar) {
    for (const StateCase& c : StateCases()) {
      SCOPED_TRACE(std::string("list ") + std::to_string(list) + ", " + c.label);
      Refresh(list, "a1", c.state, c.paused, c.progress, c.progressText, c.reason);
      SItemPanel* panel = Panel(page, row);
      ASSERT_NE(panel, nullptr);
      auto* tab = panel->FindChildByName2<STabCtrl>(L"tab_app_install_item");
      ASSERT_NE(tab, nullptr);
      EXPECT_EQ(tab->GetCurSel(), c.page);
      if (c.textControl) {
        EXPECT_EQ(panel->FindChildByName(c.textControl)->GetWindowText(), c.text);
      }
      if (c.page == 5) {
        EXPECT_EQ(panel->FindChildByName(L"app_install_item_text_reason")->GetWindowText(), c.reason);
      }
      if (hasBar) {
        EXPECT_EQ(panel->FindChildByName2<SProgress>(L"pro_download")->GetValue(), c.bar);
      }
      for (const wchar_t* name : kStateButtons) {
        owner_.requests.clear();
        SWindow* button = panel->FindChildByName(name);
        ASSERT_NE(button, nullptr);
        const Button* expected = nullptr;
        for (const Button& b : c.buttons)
          if (std::wstring(b.control) == name) expected = &b;
        EXPECT_EQ(MainHost().SimulateClick(button), expected != nullptr) << std::string(name, name + wcslen(name));
        if (expected) {
          EXPECT_EQ(owner_.requests, (std::vector<Request>{{expected->request, homeCategory, list, "a1"}}));
        } else {
          EXPECT_TRUE(owner_.requests.empty());
        }
        panel = Panel(page, row);  // a click may have refilled it (hover)
      }
    }
  }
};

TEST_F(RowsTest, EveryStateShowsItsPageTextBarAndButtonsOnEveryList) {
  // 推荐安装 (a1's home is 浏览器, 6), its own category page, and the search results.
  CheckStates(0, 0, 0, 6, true);
  CheckStates(6, 6, 0, 6, true);
  AppInstallItem found = Record(6, "a1");
  found.homeCategory = found.category;
  found.category = kSearchList;
  Store().AddSearchResult(found);
  rows_[kSearchList]->AddRow(found);
  rows_[kSearchList]->notifyDataSetChanged();
  CheckStates(kSearchList, kSearchList, 0, 6, true);
}

TEST_F(RowsTest, DetailItemShowsEveryStateAndItsTexts) {
  OpenDetail(0, "a1");
  SItemPanel* panel = Panel(kDetailList, 0);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->FindChildByName(L"app_table_des_name")->GetWindowText(), L"应用 a1");
  EXPECT_EQ(panel->FindChildByName(L"app_table_des_time")->GetWindowText(), L"发布时间: 2026-12-01");
  EXPECT_EQ(panel->FindChildByName(L"app_table_des_size")->GetWindowText(), L"大小: 1.5Kb");
  EXPECT_EQ(panel->FindChildByName(L"app_table_des_version")->GetWindowText(), L"版本:1.a1");
  EXPECT_EQ(panel->FindChildByName(L"app_table_des_name_full")->GetWindowText(), L"详细介绍 a1");
  EXPECT_EQ(panel->FindChildByName(L"app_table_des_name_info")->GetWindowText(), L"简介 a1");
  EXPECT_EQ(PictureRgb(panel->FindChildByName(L"app_table_des_icon")), Rgb(PictureColour(DefaultApps()[0], 0)));
  // Opened from 推荐安装: the requests carry home 0 and category 20.
  CheckStates(kDetailList, kDetailList, 0, 0, false);
}

// An updatable application's detail page names the version on this machine beside the
// catalog's; once it is installed at the catalog's version the line goes.
TEST_F(RowsTest, DetailShowsTheInstalledVersionWhileAnUpdateIsOffered) {
  AppInstallItem item = Record(6, "a1");
  item.state = static_cast<std::int32_t>(AppState::Updatable);
  item.installedVersion = L"0.9";
  ASSERT_TRUE(Store().UpdateApp(6, "a1", item));
  OpenDetail(6, "a1");
  const auto line = [&] { return Panel(kDetailList, 0)->FindChildByName(L"app_table_des_installed_version")->GetWindowText(); };
  EXPECT_EQ(Panel(kDetailList, 0)->FindChildByName(L"app_table_des_version")->GetWindowText(), L"版本:1.a1");
  EXPECT_EQ(line(), L"已安装版本:0.9，可更新");
  Refresh(kDetailList, "a1", AppState::Installed);
  EXPECT_EQ(line(), L"");
}

TEST_F(RowsTest, RowTextsIconAndDetailLinks) {
  SItemPanel* panel = Panel(0, 1);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->FindChildByName(L"app_install_name_top")->GetWindowText(), L"应用 a3");
  EXPECT_EQ(panel->FindChildByName(L"app_install_name_bottom")->GetWindowText(), L"简介 a3");
  EXPECT_EQ(panel->FindChildByName(L"app_install_size")->GetWindowText(), L"1.5Kb");
  EXPECT_EQ(PictureRgb(panel->FindChildByName(L"app_install_icon")), Rgb(PictureColour(DefaultApps()[2], 0)));
  for (const wchar_t* link : {L"app_icon_button", L"button_app_install_name_top", L"button_app_install_name_bottom"}) {
    owner_.requests.clear();
    EXPECT_TRUE(MainHost().SimulateClick(Panel(0, 1)->FindChildByName(link)));
    EXPECT_EQ(owner_.requests, (std::vector<Request>{{"details", -1, 0, "a3"}}));
  }
}

// Without an owner the buttons send nothing; the box and the hover still work.
TEST_F(AdaptersFixture, RowsWithoutOwnerSendNothingButTheBoxStillTicks) {
  BindAll(nullptr);
  EXPECT_TRUE(MainHost().SimulateClick(Panel(6, 0)->FindChildByName(L"app_install_item_btn_st")));
  EXPECT_TRUE(MainHost().SimulateClick(Panel(6, 0)->FindChildByName(L"app_icon_button")));
  EXPECT_TRUE(MainHost().SimulateClick(Panel(6, 0)->FindChildByName(L"item_checkbox")));
  EXPECT_TRUE(owner_.requests.empty());
  EXPECT_TRUE(Record(6, "a1").checked);
  EXPECT_TRUE(rows_[6]->Rows()[0].hovered);
}

TEST_F(RowsTest, TickingARowChangesOnlyThatListsCopy) {
  SItemPanel* panel = Panel(0, 0);
  ASSERT_TRUE(MainHost().SimulateClick(panel->FindChildByName(L"item_checkbox")));
  EXPECT_TRUE(rows_[0]->Rows()[0].checked);
  EXPECT_TRUE(Record(0, "a1").checked);
  EXPECT_FALSE(Record(6, "a1").checked);
  EXPECT_TRUE(Panel(0, 0)->FindChildByName(L"item_checkbox")->IsChecked());
  // Unticking goes the same way; check-all is the main window's, shown after its notify.
  ASSERT_TRUE(MainHost().SimulateClick(Panel(0, 0)->FindChildByName(L"item_checkbox")));
  EXPECT_FALSE(Record(0, "a1").checked);
  rows_[0]->CheckAll(true);
  rows_[0]->notifyDataSetChanged();
  EXPECT_TRUE(Panel(0, 1)->FindChildByName(L"item_checkbox")->IsChecked());
  EXPECT_TRUE(rows_[0]->Rows()[1].checked);
}

TEST_F(RowsTest, HoverHighlightsTheLastRowAndStaysAfterTheMouseLeaves) {
  const auto highlight = [&](int row) { return SkinName(Panel(0, row)->FindChildByName(L"App_Selected_Hover")); };
  EXPECT_EQ(highlight(0), "_skin.checkbox.focusskin.null");
  const auto hoverRow = [&](int row) {
    SWindow* name = Panel(0, row)->FindChildByName(L"app_install_size");
    const CRect r = name->GetWindowRect();
    const CPoint o = name->GetContainer()->GetContainerOrigin();
    MainHost().DispatchMouseMove(CPoint{o.x + r.left + 2, o.y + r.top + 2});
  };
  hoverRow(0);
  hoverRow(1);
  EXPECT_EQ(highlight(0), "_skin.checkbox.focusskin.null");
  EXPECT_EQ(highlight(1), "_skin.item.hover.bk");
  EXPECT_FALSE(rows_[0]->Rows()[0].hovered);
  EXPECT_TRUE(rows_[0]->Rows()[1].hovered);
  MainHost().DispatchMouseMove(CPoint{5, 5});
  MainHost().DispatchMouseLeave();
  EXPECT_EQ(highlight(1), "_skin.item.hover.bk");
}

// A panel reused for another application shows none of the first one's data: in state 1 the
// bar reads 0, and an icon that is not on disk clears the picture so the placeholder shows.
TEST_F(RowsTest, ReusedPanelShowsNothingOfThePreviousApplication) {
  AppInstallItem first = Record(6, "a1");
  first.state = static_cast<std::int32_t>(AppState::Downloading);
  first.progress = 60;
  first.progressText = L"60%";
  rows_[kSearchList]->AddRow(first);
  rows_[kSearchList]->notifyDataSetChanged();
  SItemPanel* panel = Panel(kSearchList, 0);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->FindChildByName2<SProgress>(L"pro_download")->GetValue(), 60);
  EXPECT_NE(Picture(panel->FindChildByName(L"app_install_icon")), nullptr);

  // The next search: a5, queued, and its icon never arrived.
  AppInstallItem second = Record(16, "a5");
  second.state = static_cast<std::int32_t>(AppState::WaitDownload);
  rows_[kSearchList]->ClearRows();
  rows_[kSearchList]->AddRow(second);
  rows_[kSearchList]->notifyDataSetChanged();
  ASSERT_EQ(Panel(kSearchList, 0), panel);
  EXPECT_EQ(panel->FindChildByName2<STabCtrl>(L"tab_app_install_item")->GetCurSel(), 2);
  EXPECT_EQ(panel->FindChildByName2<SProgress>(L"pro_download")->GetValue(), 0);
  EXPECT_EQ(Picture(panel->FindChildByName(L"app_install_icon")), nullptr);
}

TEST_F(RowsTest, DetailOfAnotherApplicationClearsPicturesThatDidNotLoad) {
  OpenDetail(6, "a1");
  SItemPanel* panel = Panel(kDetailList, 0);
  EXPECT_NE(Picture(panel->FindChildByName(L"app_table_des_icon")), nullptr);
  EXPECT_NE(Picture(panel->FindChildByName(L"commercial_image_table_left_1")), nullptr);
  OpenDetail(16, "a5");
  panel = Panel(kDetailList, 0);
  EXPECT_EQ(Picture(panel->FindChildByName(L"app_table_des_icon")), nullptr);
  EXPECT_EQ(Picture(panel->FindChildByName(L"commercial_image_table_left_1")), nullptr);
  EXPECT_EQ(Picture(panel->FindChildByName(L"commercial_image_table_right_1")), nullptr);
}

// Positions are checked: outside the rows, or a row of another application, nothing changes;
// an update reaches every row that shows the application.
TEST_F(RowsTest, UpdateRowChecksThePositionAndReachesEveryCopyInTheList) {
  AppInstallTableInfoAdapter& results = *rows_[kSearchList];
  for (const char* id : {"a1", "a2", "a1"}) {
    AppInstallItem item = Record(6, id);
    item.category = kSearchList;
    results.AddRow(item);
  }
  results.notifyDataSetChanged();
  AppInstallItem update = Record(6, "a1");
  update.state = static_cast<std::int32_t>(AppState::Downloading);
  update.progress = 20;
  update.progressText = L"20%";
  for (int bad : {-1, 3, 1000}) EXPECT_FALSE(results.UpdateRow(bad, update)) << bad;
  EXPECT_FALSE(results.UpdateRow(1, update));  // row 1 shows a2
  for (const AppInstallItem& r : results.Rows()) EXPECT_EQ(r.state, 0);

  EXPECT_TRUE(results.UpdateRow(2, update));
  EXPECT_EQ(results.Rows()[0].state, 2);
  EXPECT_EQ(results.Rows()[1].state, 0);
  EXPECT_EQ(results.Rows()[2].state, 2);
  EXPECT_EQ(Panel(kSearchList, 0)->FindChildByName2<STabCtrl>(L"tab_app_install_item")->GetCurSel(), 3);
  EXPECT_EQ(Panel(kSearchList, 0)->FindChildByName(L"app_install_item_download_pro_pause")->GetWindowText(), L"20%");
  EXPECT_EQ(Panel(kSearchList, 2)->FindChildByName2<SProgress>(L"pro_download")->GetValue(), 20);

  AppInstallItem other = Record(0, "a3");
  EXPECT_FALSE(detail_->UpdateRow(0, other));  // no detail row yet
  OpenDetail(0, "a1");
  EXPECT_FALSE(detail_->UpdateRow(0, other));
  EXPECT_EQ(detail_->Rows()[0].state, 0);
}

// A panel whose row went away (the rows cleared, the list not yet told) sends nothing.
TEST_F(RowsTest, HandlersOfAPanelWithoutItsRowDoNothing) {
  SItemPanel* panel = Panel(6, 1);
  ASSERT_NE(panel, nullptr);
  rows_[6]->ClearRows();
  panel->FindChildByName(L"app_install_item_btn_st")->FireCommand();
  panel->FindChildByName(L"app_icon_button")->FireCommand();
  panel->FindChildByName(L"item_checkbox")->SetCheck(TRUE);
  EXPECT_TRUE(owner_.requests.empty());
  EXPECT_FALSE(Record(6, "a2").checked);
}

// A row that changes while its page is hidden is filled when the page shows again.
TEST_F(RowsTest, RowOfAHiddenPageIsFilledWhenThePageShows) {
  SItemPanel* panel = Panel(6, 0);
  ShowPage(0);
  const size_t fills = List(6)->FillCount();
  Refresh(6, "a1", AppState::Installing);
  EXPECT_EQ(List(6)->FillCount(), fills);
  ShowPage(6);
  EXPECT_EQ(panel->FindChildByName2<STabCtrl>(L"tab_app_install_item")->GetCurSel(), 6);
  EXPECT_EQ(panel->FindChildByName(L"app_install_item_text_info_installing")->GetWindowText(), L"正在安装");
}

}  // namespace tessaly::views_test
