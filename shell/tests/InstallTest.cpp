// Installing through the window end to end: one-click install of ticked rows, and the row
// buttons pause, continue and cancel, against tessaly-catalogd with the sample packages.
#include <algorithm>
#include <map>
#include <set>

#include <thread>

#include "catalogclient/Settings.h"
#include "catalogclient/testsupport/TestServers.h"
#include "shell/tests/ShellFixture.h"
#include "toolkit/soui/SControls.h"

namespace tessaly::shell_test {
namespace {

constexpr int kInstalledPage = 1;  // the row's "重新安装" page

int State(const AppInstallItem* row) { return row ? row->state : -1; }

TEST_F(ShellTest, OneClickInstallsTheTickedRowsOnEveryListThatShowsThem) {
  StartService({"--rate", "1m"});
  OpenWindow();
  // Nothing ticked: the message, and the button stays usable.
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_auto_0"));
  EXPECT_EQ(messages, std::vector<std::wstring>{L"请选择要安装的应用程序!"});
  SOUI::SWindow* button = window->FindChildByName(L"app_install_btn_auto_0");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->IsDisabled());

  // 星河音乐 (home list 1) and 芯动显卡驱动 (home list 2), ticked on the recommended page.
  const struct {
    std::string id;
    int home;
  } apps[] = {{"1001", 1}, {"1101", 2}};
  for (const auto& app : apps) ASSERT_TRUE(ClickInRow(0, app.id, L"item_checkbox")) << app.id;
  std::vector<AppInstallItem> ticked;
  catalog->CollectChecked(0, ticked);
  ASSERT_EQ(ticked.size(), 2u) << "the rows' boxes tick the store's copies";
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_auto_0"));
  EXPECT_TRUE(button->IsDisabled());
  // A second press once both are on their way starts nothing and reports nothing.
  ASSERT_TRUE(Until([&] {
    return IsBusyState(State(AdapterRow(0, "1001"))) && IsBusyState(State(AdapterRow(0, "1101")));
  }, 10s));
  window->FindChildByName(L"app_install_btn_auto_0")->EnableWindow(TRUE);
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_auto_0"));

  // Every state each row showed on the recommended page, in order, and the texts it showed.
  std::map<std::string, std::vector<int>> seen;
  std::map<std::string, std::set<std::wstring>> texts;
  auto installedEverywhere = [&] {
    bool all = true;
    for (const auto& app : apps) {
      const int state = State(AdapterRow(0, app.id));
      auto& states = seen[app.id];
      if (states.empty() || states.back() != state) states.push_back(state);
      const int page = RowStatePage(0, app.id);
      if (page == 2) texts[app.id].insert(RowText(0, app.id, L"app_install_item_text_info"));
      if (page == 6) texts[app.id].insert(RowText(0, app.id, L"app_install_item_text_info_installing"));
      if (page == 3 && !texts[app.id].count(L"%")) {
        texts[app.id].insert(L"%");
        window->Grab().save(QString::fromStdString((fs::current_path() / "shell_installing.png").string()));
      }
      all = all && state == static_cast<int>(AppState::Installed) &&
            State(AdapterRow(app.home, app.id)) == static_cast<int>(AppState::Installed);
    }
    return all;
  };
  ASSERT_TRUE(Until(installedEverywhere, 120s));
  for (const auto& app : apps) {
    SCOPED_TRACE(app.id);
    const auto& states = seen[app.id];
    EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << ::testing::PrintToString(states);
    EXPECT_NE(std::find(states.begin(), states.end(), static_cast<int>(AppState::Installing)), states.end());
    EXPECT_EQ(RowStatePage(0, app.id), kInstalledPage);
    EXPECT_EQ(RowText(0, app.id, L"app_install_item_btn_rest"), L"重新安装");
    EXPECT_TRUE(texts[app.id].count(L"正在安装"));
    EXPECT_TRUE(texts[app.id].count(L"等待下载") || texts[app.id].count(L"%"));
  }
  // The count grows once each completion report is out.
  EXPECT_TRUE(Until([&] { return counters.completedInstalls.load() == 2; }, 20s));
  // The button comes back once nothing of the page is busy.
  window->SendMessage(WM_TIMER, CMainWnd::kHousekeepingTimer);
  EXPECT_FALSE(button->IsDisabled());

  // The service logged the choice once, each start and each completion.
  window->FlushReports();
  const auto checked = ReportsTo("/soft/kovani/checked", 1);
  ASSERT_EQ(checked.size(), 1u);
  ASSERT_EQ(checked[0].body["data"].size(), 2u);
  EXPECT_EQ(checked[0].body["data"][0].asString(), "1001");
  EXPECT_EQ(checked[0].body["data"][1].asString(), "1101");
  const auto chosen = ReportsTo("/Home/Software/setupScript", 1);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].body["data"][0]["name"].asString(), "星河音乐");
  EXPECT_EQ(ReportsTo("/Home/Software/updSetuptime", 2).size(), 2u);
  EXPECT_EQ(ReportsTo("/Home/Software/ifSuccess", 2).size(), 2u);
  EXPECT_EQ(ReportsTo("/soft/kovani/success", 2).size(), 2u);
  // The installers ran with the install folder.
  for (const auto& app : apps)
    EXPECT_TRUE(fs::exists(dir / "inst" / "tessaly-sample" / app.id / "install.log")) << app.id;
}

TEST_F(ShellTest, ARowPausesContinuesAndCancelsItsDownload) {
  StartService({"--rate", "32k"});
  OpenWindow();
  const std::string id = "1001";
  auto state = [&] { return State(AdapterRow(0, id)); };
  auto paused = [&] {
    const AppInstallItem* row = AdapterRow(0, id);
    return row && row->paused;
  };
  ASSERT_TRUE(ClickInRow(0, id, L"app_install_item_btn_st"));
  ASSERT_TRUE(Until([&] { return state() != static_cast<int>(AppState::Idle); }, 10s)) << "the install button";
  ASSERT_TRUE(Until([&] { return state() == static_cast<int>(AppState::Downloading); }));
  EXPECT_EQ(RowStatePage(0, id), 3);
  ASSERT_TRUE(ClickInRow(0, id, L"app_install_item_btn_pause"));
  ASSERT_TRUE(Until(paused));
  EXPECT_EQ(RowStatePage(0, id), 4);
  ASSERT_TRUE(ClickInRow(0, id, L"app_install_item_btn_run"));
  ASSERT_TRUE(Until([&] { return !paused(); }));
  EXPECT_EQ(RowStatePage(0, id), 3);
  ASSERT_TRUE(ClickInRow(0, id, L"app_install_item_btn_close_3"));
  ASSERT_TRUE(Until([&] { return state() == static_cast<int>(AppState::Cancelled); }));
  EXPECT_EQ(RowStatePage(0, id), 0);
  // Its home list shows the same.
  EXPECT_EQ(State(AdapterRow(1, id)), static_cast<int>(AppState::Cancelled));
  // One operation report, from the install button.
  window->FlushReports();
  const auto checked = ReportsTo("/soft/kovani/checked", 1);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].body["data"][0].asString(), id);
}

TEST_F(ShellTest, TheOneClickButtonStaysOffUntilTheStartedRowsShowBusy) {
  StartService();
  services.engine.timing.eventLoop = std::chrono::hours(1);  // the rows stay idle a while
  OpenWindow();
  ASSERT_TRUE(ClickInRow(0, "1001", L"item_checkbox"));
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_auto_0"));
  SOUI::SWindow* button = window->FindChildByName(L"app_install_btn_auto_0");
  ASSERT_TRUE(button->IsDisabled());
  window->SendMessage(WM_TIMER, CMainWnd::kHousekeepingTimer);  // a tick right after the click
  EXPECT_TRUE(button->IsDisabled());
}

}  // namespace
}  // namespace tessaly::shell_test

namespace tessaly::shell_test {
namespace {

TEST_F(ShellTest, AStalledServiceDoesNotHoldTheWindowWhileItsReportWaits) {
  StartService();
  OpenWindow();
  tessaly::testing::StallServer stall;
  tessnet::Settings net = tessnet::CurrentSettings();
  net.catalogUrl = stall.Url();
  net.toolUrl = stall.Url();
  net.postTimeoutMs = 1500;
  tessnet::ReplaceSettings(net);
  const auto start = std::chrono::steady_clock::now();
  window->Install(1, 1, "1002");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // The download went ahead all the same.
  EXPECT_TRUE(Until([&] { return State(AdapterRow(1, "1002")) != static_cast<int>(AppState::Idle); }, 10s));
}

}  // namespace
}  // namespace tessaly::shell_test
