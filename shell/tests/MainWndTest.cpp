// The main window's initialisation, pages, search, suggestions, select all, the UI pump and
// the close rules.
#include <signal.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <condition_variable>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <thread>

#include "catalogclient/Library.h"
#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "common/Text.h"
#include "shell/QuitSignals.h"
#include "shell/tests/HeldCall.h"
#include "shell/tests/ShellFixture.h"
#include "toolkit/soui/SControls.h"
#include "views/AppInstallDesTableAdapter.h"
#include "views/PopWndInvestigate.h"
#include "views/SearchDropdownList.h"

namespace tessaly::shell_test {
namespace {

int ListSize(CAppCatalog& catalog, int list) {
  std::vector<AppInstallItem> items;
  catalog.CopyList(list, items);
  return static_cast<int>(items.size());
}

int RowCount(CMainWnd& window, int slot) {
  SOUI::SListView* list = window.List(slot);
  return list && list->GetAdapter() ? list->GetAdapter()->getCount() : -1;
}

// The detail page of `id` shows both carousel panes, and their files are on disk.
bool ScreenshotsShown(CMainWnd& window, const std::string& id) {
  auto* adapter = dynamic_cast<AppInstallDesTableAdapter*>(window.List(kDetailSlot)->GetAdapter());
  SOUI::SListView* list = window.List(kDetailSlot);
  if (!adapter || adapter->Rows().size() != 1 || adapter->Rows()[0]->id != id) return false;
  for (const std::wstring& shot : adapter->Rows()[0]->imgFiles)
    if (!fs::exists(fs::path(shot))) return false;
  SOUI::SWindow* panel = list->GetPanel(0);
  if (!panel) return false;
  for (const wchar_t* pane : {L"commercial_image_table_left_1", L"commercial_image_table_right_1"}) {
    auto* image = panel->FindChildByName2<SOUI::SImageWnd>(pane);
    if (!image || !image->GetImage()) return false;
  }
  return true;
}

// The image download behind a gate the test opens, so that it decides when the server answers.
struct ImageGate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::string> asked;
};
ImageGate* g_gate = nullptr;

bool GatedImageDownload(ImageRequest* request) {
  {
    std::unique_lock<std::mutex> hold(g_gate->lock);
    g_gate->asked.push_back(request->url);
    g_gate->changed.notify_all();
    g_gate->changed.wait_for(hold, 30s, [] { return g_gate->open; });
  }
  return Image_DownLoad(request);
}

HeldCall* g_heldQuery = nullptr;

bool HeldQuery(CatalogSession** session) {
  g_heldQuery->Hold();
  return AppInfo_Query(session);
}

// Runs the event loop alone, as the program's message loop does (the fixture's Pump also ticks
// the UI pump by hand), until `done` or the limit.
bool LoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

const std::function<bool()> kNever = [] { return false; };

TEST_F(ShellTest, StartsOnTheRecommendedPageWithEveryListFilled) {
  StartService();
  OpenWindow();
  ASSERT_EQ(window->StartOutcome(), CMainWnd::Outcome::Running);
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), 0);
  EXPECT_EQ(settings.CurrentPage(), 0);
  // Nothing ticks at rest: once what the start posted is taken the pump waits for a post,
  // housekeeping for work to watch.
  EXPECT_TRUE(LoopUntil([&] { return uiEvents.Size() == 0 && !window->PumpArmed(); }));
  EXPECT_FALSE(window->HousekeepingArmed());
  EXPECT_NE(window->Engine(), nullptr);
  for (int list = 0; list < kCategoryCount; ++list) {
    EXPECT_GT(ListSize(*catalog, list), 0) << list;
    EXPECT_EQ(RowCount(*window, list), ListSize(*catalog, list)) << list;
  }
  EXPECT_EQ(RowCount(*window, kSearchList), 0);
  EXPECT_EQ(RowCount(*window, kDetailSlot), 0);
  auto* column = window->FindChildByName2<SOUI::SListView>(L"lv_test_fix");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->GetAdapter()->getCount(), 17);
  // Every named control of the caption and of each page is there.
  for (const wchar_t* name : {L"btn_close", L"btn_min", L"btn_more", L"btn_back", L"edit_search", L"edit_input_1",
                              L"btn_navi_search_1", L"app_install_allcheck", L"app_install_item_btn_find_back",
                              L"app_install_text_net_error_2"})
    EXPECT_NE(window->FindChildByName(name), nullptr) << name;
  for (int page = 0; page <= kSearchList; ++page) {
    EXPECT_NE(window->List(page), nullptr) << page;
    EXPECT_NE(window->FindChildByName(OneClickButtonName(page).c_str()), nullptr) << page;
  }
  // The rows show the catalog: on page 0 the first row is 星河音乐 with its install button.
  EXPECT_EQ(RowText(0, "1001", L"app_install_name_top"), L"星河音乐");
  EXPECT_EQ(RowStatePage(0, "1001"), 0);
  // Once the image thread fetched the icons, a look at the window.
  Until([&] { return fs::exists(dir / "prog" / "Download" / "1001" / "icon.png"); }, 10s);
  window->PumpUiEvents();
  if (auto* adapter = dynamic_cast<SOUI::SAdapterBase*>(window->List(0)->GetAdapter())) adapter->notifyDataSetChanged();
  // Minimise from the caption bar.
  ASSERT_TRUE(window->ClickByName(L"btn_min"));
  EXPECT_TRUE(window->IsMinimized());
  window->ShowWindow(SW_RESTORE);
  window->Grab().save(QString::fromStdString((fs::current_path() / "shell_main_window.png").string()));
}

TEST_F(ShellTest, InitialisationEndsEarlyForASecondCopyAndANewerVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> serviceOptions;
    std::vector<std::string> processes;
    CMainWnd::Outcome outcome;
    std::wstring message;
    size_t pagesOpened;
  } cases[] = {
      {"second copy", {}, {"/opt/a/Tessaly", "/usr/bin/Tessaly"}, CMainWnd::Outcome::SecondCopy, L"程序已经在运行!", 0},
      {"newer version", {"--version-code", "202", "--version-url", "http://127.0.0.1:9/download"}, {"/opt/a/Tessaly"},
       CMainWnd::Outcome::NewerVersion, L"检测到当前工具有新的版本更新，请下载最新版本使用。", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    fs::remove(dir / "opened.txt");
    StartService(c.serviceOptions);
    services.procRoot = MakeProcRoot(dir, c.processes);
    OpenWindow();
    EXPECT_EQ(window->StartOutcome(), c.outcome);
    EXPECT_TRUE(window->EndedEarly());
    EXPECT_EQ(messages, std::vector<std::wstring>{c.message});
    EXPECT_EQ(window->Engine(), nullptr);
    EXPECT_FALSE(window->PumpArmed());
    EXPECT_FALSE(window->IsVisibleNative());
    EXPECT_EQ(Opened(c.pagesOpened).size(), c.pagesOpened);
    if (c.pagesOpened) {
      EXPECT_EQ(Opened(1)[0], "http://127.0.0.1:9/download");
    }
    CloseWindow();
    EXPECT_TRUE(ReportsTo("/Home/tool/statistics").empty());
    service.reset();
  }
}

TEST_F(ShellTest, TheNetworkStepsCanWaitForTheFirstFrame) {
  StartService();
  OpenWindowBeforeItsNetworkSteps();
  EXPECT_EQ(window->StartOutcome(), CMainWnd::Outcome::Starting);
  EXPECT_EQ(window->Engine(), nullptr);
  EXPECT_EQ(CurrentTab(), 0);
  EXPECT_TRUE(ReportsTo("/Home/tool/version").empty());
  window->ShowWindow(SW_SHOWNORMAL);
  FinishStart();
  EXPECT_EQ(window->StartOutcome(), CMainWnd::Outcome::Running);
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(ReportsTo("/Home/tool/version", 1).size(), 1u);
}

TEST_F(ShellTest, AQuitBeforeTheNetworkStepsSkipsThem) {
  StartService({"--version-code", "202", "--version-url", "http://127.0.0.1:9/download"});
  OpenWindowBeforeItsNetworkSteps();
  window->QuitNow();  // a signal while the first frame shows
  FinishStart();
  EXPECT_EQ(window->Engine(), nullptr);
  EXPECT_TRUE(messages.empty());
  window->FlushReports();
  EXPECT_EQ(ReportsTo("/Home/tool/statistics", 1).size(), 1u);
  EXPECT_TRUE(ReportsTo("/Home/tool/version").empty());
  EXPECT_TRUE(Opened().empty());
}

TEST_F(ShellTest, ASignalWhileTheNewerVersionMessageShowsOpensNoPage) {
  StartService({"--version-code", "202", "--version-url", "http://127.0.0.1:9/download"});
  OpenWindowBeforeItsNetworkSteps();
  bool asked = false;
  SOUI::SetModalHook([&](SOUI::SHostDialog*) {
    asked = true;
    window->QuitNow();  // the box's loop ends on the quit
  });
  FinishStart();
  EXPECT_TRUE(asked);
  EXPECT_EQ(window->StartOutcome(), CMainWnd::Outcome::NewerVersion);
  EXPECT_TRUE(Opened(1).empty());
}

// The window shown, its start under way and its catalog query held at the peer.
class HeldStart : public ShellTest {
 protected:
  bool StartWithTheQueryHeld(HeldCall& held) {
    StartService();
    g_heldQuery = &held;
    services.net.query = &HeldQuery;
    OpenWindowBeforeItsNetworkSteps();
    window->ShowWindow(SW_SHOWNORMAL);
    window->FinishStart();
    return LoopUntil([&] { return held.Asked(); });
  }
};

// The start's query held at the peer: the window answers meanwhile, and what the user chose
// holds once the lists fill.
TEST_F(HeldStart, TheWindowAnswersWhileTheCatalogQueryIsHeld) {
  HeldCall held;
  ASSERT_TRUE(StartWithTheQueryHeld(held));
  EXPECT_TRUE(window->NetworkStepRunning());
  EXPECT_FALSE(window->CatalogLoaded());
  // A category of the column, clicked as a user would, shows its page (empty for now).
  auto* column = window->FindChildByName2<SOUI::SListView>(L"lv_test_fix");
  ASSERT_NE(column, nullptr);
  column->EnsureVisible(3);
  SOUI::SItemPanel* entry = column->GetPanel(3);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(window->SimulateClick(entry->FindChildByName(L"item_op_checkbox")));
  EXPECT_TRUE(LoopUntil([&] { return CurrentTab() == 3; }));
  EXPECT_EQ(settings.CurrentPage(), 3);
  EXPECT_EQ(ListSize(*catalog, 3), 0);
  ASSERT_TRUE(window->ClickByName(L"btn_min"));
  EXPECT_TRUE(window->IsMinimized());
  window->ShowWindow(SW_RESTORE);

  held.Open();
  WaitForNetworkSteps();
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), 3);
  EXPECT_EQ(window->LastCategoryPage(), 3);
  EXPECT_GT(ListSize(*catalog, 3), 0);
  EXPECT_EQ(RowCount(*window, 3), ListSize(*catalog, 3));
  g_heldQuery = nullptr;
}

// The version check, the probe and the query follow one another on the worker: the query is
// asked while the window, busy elsewhere, has not yet looked at the first answer.
TEST_F(HeldStart, TheStepsDoNotWaitForTheWindowBetweenThem) {
  HeldCall held;
  StartService();
  g_heldQuery = &held;
  services.net.query = &HeldQuery;
  OpenWindowBeforeItsNetworkSteps();
  window->FinishStart();
  ASSERT_TRUE(held.WaitAsked());  // no loop runs meanwhile
  EXPECT_EQ(window->StartOutcome(), CMainWnd::Outcome::Starting);
  EXPECT_EQ(window->Engine(), nullptr);
  held.Open();
  WaitForNetworkSteps();
  EXPECT_EQ(window->StartOutcome(), CMainWnd::Outcome::Running);
  EXPECT_NE(window->Engine(), nullptr);
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_GT(RowCount(*window, 0), 0);
  g_heldQuery = nullptr;
}

TEST_F(HeldStart, ACloseWhileTheQueryIsHeldWaitsForNothing) {
  HeldCall held;
  ASSERT_TRUE(StartWithTheQueryHeld(held));
  ASSERT_TRUE(window->ClickByName(L"btn_close"));
  EXPECT_TRUE(window->QuitPosted());
  CloseWindow();
  // The window went, its exit report sent, with the query still held.
  EXPECT_EQ(held.Returned(), 0);
  const auto exits = ReportsTo("/Home/tool/statistics", 1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].body["status"].asString(), "3");
  // The late answer is dropped, and the step releases the client the window had started.
  held.Open();
  WaitForAbandonedSteps();
  EXPECT_EQ(ListSize(*catalog, 0), 0);
  EXPECT_FALSE(tessnet::HasSession());
  g_heldQuery = nullptr;
}

TEST_F(ShellTest, NetworkDownShowsTheErrorPageUntilARefreshBringsTheCatalog) {
  StartService();
  BreakNetwork();
  OpenWindow();
  EXPECT_FALSE(window->NetworkUp());
  EXPECT_FALSE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), kNetworkErrorPage);
  ChooseCategory(3);
  EXPECT_EQ(CurrentTab(), kNetworkErrorPage);
  EXPECT_EQ(settings.CurrentPage(), 0);
  EXPECT_TRUE(ReportsTo("/Home/tool/statistics").empty());
  EXPECT_TRUE(ClickRefresh());
  EXPECT_EQ(CurrentTab(), kNetworkErrorPage);
  EXPECT_FALSE(window->CatalogLoaded());

  MendNetwork();
  EXPECT_TRUE(ClickRefresh());
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_TRUE(window->NetworkUp());
  EXPECT_EQ(CurrentTab(), 0);
  EXPECT_EQ(RowCount(*window, 1), ListSize(*catalog, 1));
  ChooseCategory(3);
  EXPECT_EQ(CurrentTab(), 3);
}

TEST_F(ShellTest, AFailedCatalogQueryShowsTheErrorPageWithItsRefreshLink) {
  StartService();
  tessnet::Settings net = tessnet::CurrentSettings();
  net.catalogUrl = "https://127.0.0.1:1";  // the probe answers, the list does not
  tessnet::ReplaceSettings(net);
  OpenWindow();
  EXPECT_FALSE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), kNetworkErrorPage);
  ChooseCategory(2);
  EXPECT_EQ(CurrentTab(), kNetworkErrorPage);
  MendNetwork();
  EXPECT_TRUE(ClickRefresh());
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), 0);
  EXPECT_EQ(RowCount(*window, 2), ListSize(*catalog, 2));
}

// A step that throws (here the query) is a failed step: the window goes on as with a peer that
// is not there, and the refresh link works as ever.
int g_throwingQueries = 0;
bool ThrowOnceThenQuery(CatalogSession** session) {
  if (g_throwingQueries++ == 0) throw std::runtime_error("out of memory");
  return AppInfo_Query(session);
}

TEST_F(ShellTest, AStepThatThrowsIsAFailedStepAndTheProgramGoesOn) {
  StartService();
  g_throwingQueries = 0;
  services.net.query = &ThrowOnceThenQuery;
  ::testing::internal::CaptureStderr();
  OpenWindow();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("out of memory"), std::string::npos);
  EXPECT_FALSE(window->NetworkStepRunning());
  EXPECT_EQ(window->StartOutcome(), CMainWnd::Outcome::Running);
  EXPECT_FALSE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), kNetworkErrorPage);
  EXPECT_TRUE(ClickRefresh());
  EXPECT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(CurrentTab(), 0);
}

// What an earlier run left unfinished in the download folder goes before this one writes there;
// the rest stays.
TEST_F(ShellTest, TheStartRemovesTheUnfinishedFilesOfAnEarlierRun) {
  StartService();
  const fs::path download = ToNarrow(catalog->DefaultDownloadFolder());
  fs::create_directories(download / "9901");
  fs::create_directories(download / "9902");
  fs::create_directories(download / "9903");
  std::ofstream(download / "9901" / "icon.png.part-0123456789abcdef") << "cut";
  std::ofstream(download / "9902" / "setup.sh.1.part") << "cut";
  std::ofstream(download / "9902" / "setup.sh") << "whole";
  std::ofstream(download / "9903" / "setup.sh.2.part") << "continued later";
  services.keepPartial = [&](const fs::path& partial) { return partial == download / "9903" / "setup.sh.2.part"; };
  OpenWindow();
  EXPECT_FALSE(fs::exists(download / "9901"));
  EXPECT_FALSE(fs::exists(download / "9902" / "setup.sh.1.part"));
  EXPECT_TRUE(fs::exists(download / "9902" / "setup.sh"));
  EXPECT_TRUE(fs::exists(download / "9903" / "setup.sh.2.part"));
}

TEST_F(ShellTest, PagesFollowTheStateTableAndBackReturnsToTheLastCategory) {
  StartService();
  OpenWindow();
  ChooseCategory(3);
  ASSERT_EQ(CurrentTab(), 3);
  struct Step {
    const char* what;
    std::function<void()> act;
    int tab, current, last;
  } steps[] = {
      {"no match", [&] { TypeSearch(L"zzzz"); window->ClickByName(L"btn_navi_search_1"); }, kNoResultPage, 3, 3},
      {"its back button", [&] { window->ClickByName(L"app_install_item_btn_find_back"); }, 3, 3, 3},
      {"one match", [&] { TypeSearch(L"星河"); window->ClickByName(L"btn_navi_search_1"); }, kDetailPage, kDetailPage, 3},
      {"back", [&] { window->ClickByName(L"btn_back"); }, 3, 3, 3},
      {"several matches", [&] { TypeSearch(L"驱动"); window->SendMessage(WM_KEYDOWN, VK_RETURN); }, kSearchList,
       kSearchList, 3},
      {"back", [&] { window->ClickByName(L"btn_back"); }, 3, 3, 3},
      {"category 11 in the column", [&] {
         auto* column = window->FindChildByName2<SOUI::SListView>(L"lv_test_fix");
         column->EnsureVisible(11);
         SOUI::SItemPanel* entry = column->GetPanel(11);
         ASSERT_NE(entry, nullptr);
         ASSERT_TRUE(window->SimulateClick(entry->FindChildByName(L"item_op_checkbox")));
         Pump();
       }, 11, 11, 11},
      {"a page out of range", [&] { ChooseCategory(21); ChooseCategory(-1); }, 11, 11, 11},
      {"a row of a list that does not exist", [&] {
         ASSERT_TRUE(uiEvents.Post(MakeEvent(EngineEventCode::RefreshRow, 42, 42, "1001")));
         Pump();
       }, 11, 11, 11},
      {"details from a row's icon", [&] { ASSERT_TRUE(ClickInRow(11, "2001", L"app_icon_button")); }, kDetailPage,
       kDetailPage, 11},
      {"back", [&] { window->ClickByName(L"btn_back"); }, 11, 11, 11},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(CurrentTab(), step.tab) << step.what;
    EXPECT_EQ(settings.CurrentPage(), step.current) << step.what;
    EXPECT_EQ(window->LastCategoryPage(), step.last) << step.what;
  }
}

TEST_F(ShellTest, SearchTakesAnyNonEmptyKeyword) {
  StartService();
  OpenWindow();
  TypeSearch(L"");
  window->ClickByName(L"btn_navi_search_1");
  EXPECT_EQ(messages, std::vector<std::wstring>{L"关键字不能为空!"});
  EXPECT_EQ(CurrentTab(), 0);
  // Blanks are a keyword, which matches nothing here.
  TypeSearch(L"   ");
  window->SendMessage(WM_KEYDOWN, VK_RETURN);
  EXPECT_EQ(CurrentTab(), kNoResultPage);
  EXPECT_EQ(messages.size(), 1u);

  // Several matches: the results list holds them in store order, each copy in list 17 and
  // knowing its home list.
  std::vector<AppInstallItem> matches;
  catalog->Search(ToNarrow(L"驱动"), matches);
  ASSERT_GT(matches.size(), 1u);
  TypeSearch(L"驱动");
  window->ClickByName(L"btn_navi_search_1");
  ASSERT_EQ(RowCount(*window, kSearchList), static_cast<int>(matches.size()));
  std::vector<AppInstallItem> stored;
  catalog->CopyList(kSearchList, stored);
  ASSERT_EQ(stored.size(), matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    const AppInstallItem* row = AdapterRow(kSearchList, matches[i]->id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->category, kSearchList);
    EXPECT_EQ(row->homeCategory, matches[i].category);
    EXPECT_EQ(stored[i]->id, matches[i]->id);
  }
  // A second search replaces the results.
  TypeSearch(L"浏览器");
  window->ClickByName(L"btn_navi_search_1");
  matches.clear();
  catalog->Search(ToNarrow(L"浏览器"), matches);
  EXPECT_EQ(RowCount(*window, kSearchList), static_cast<int>(matches.size()));

  // One match opens its detail page; its screenshots follow.
  TypeSearch(L"星河");
  window->ClickByName(L"btn_navi_search_1");
  ASSERT_EQ(RowCount(*window, kDetailSlot), 1);
  const AppInstallItem* detail = AdapterRow(kDetailSlot, "1001");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->category, kDetailList);
  EXPECT_EQ(detail->homeCategory, 1);
  EXPECT_TRUE(Until([&] { return ScreenshotsShown(*window, "1001"); }, 20s));
  window->Grab().save(QString::fromStdString((fs::current_path() / "shell_detail_page.png").string()));
  // The carousel moves every sixth second while the page shows.
  auto* adapter = dynamic_cast<AppInstallDesTableAdapter*>(window->List(kDetailSlot)->GetAdapter());
  ASSERT_NE(adapter, nullptr);
  const int left = adapter->LeftIndex();
  for (int second = 0; second < 5; ++second) window->SendMessage(WM_TIMER, CMainWnd::kHousekeepingTimer);
  EXPECT_EQ(adapter->LeftIndex(), left);
  window->SendMessage(WM_TIMER, CMainWnd::kHousekeepingTimer);
  EXPECT_EQ(adapter->LeftIndex(), left % 3 + 1);
}

TEST_F(ShellTest, TheDetailPageNeverWaitsForItsScreenshots) {
  StartService();
  ImageGate gate;
  g_gate = &gate;
  services.net.image = &GatedImageDownload;
  OpenWindow();
  catalog->StopImageThread();
  std::int32_t position = 0;
  AppInstallItem first, second;
  ASSERT_TRUE(catalog->FindApp(1, "1001", position, first));
  ASSERT_TRUE(catalog->FindApp(1, "1002", position, second));
  for (const AppInstallItem* item : {&first, &second})
    for (const std::wstring& shot : (*item)->imgFiles) fs::remove(fs::path(shot));
  const auto asked = [&] {
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.asked;
  };

  // The page shows while the first screenshot is still being fetched.
  ASSERT_TRUE(window->OpenDetails(1, 1, "1001"));
  EXPECT_EQ(CurrentTab(), kDetailPage);
  ASSERT_NE(AdapterRow(kDetailSlot, "1001"), nullptr);
  ASSERT_TRUE(Until([&] { return asked().size() == 1; }, 10s));
  // Another application opens before the first one's server answered: the first one's other
  // screenshots are not fetched any more.
  ASSERT_TRUE(window->OpenDetails(1, 1, "1002"));
  ASSERT_NE(AdapterRow(kDetailSlot, "1002"), nullptr);
  EXPECT_FALSE(ScreenshotsShown(*window, "1002"));
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  EXPECT_TRUE(Until([&] { return ScreenshotsShown(*window, "1002"); }, 20s));
  std::vector<std::string> urls = asked();
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0], first->imgs[0]);
  EXPECT_EQ(std::vector<std::string>(urls.begin() + 1, urls.end()),
            std::vector<std::string>(second->imgs.begin(), (*&second)->imgs.end()));
  EXPECT_FALSE(fs::exists(fs::path(first->imgFiles[1])));
  CloseWindow();
  g_gate = nullptr;
}

// A slow image server, fast enough for the low-speed floor, holds neither the close nor the end
// of the image thread: releasing the client ends the fetches in flight.
TEST_F(ShellTest, ASlowImageServerHoldsNoClose) {
  StartService({"--rate", "1200"});  // a 15 KB screenshot takes about 13 s
  catalog->SetRecommendedIconBudget(1ms);
  OpenWindow();
  ASSERT_TRUE(window->CatalogLoaded());
  std::int32_t position = 0;
  AppInstallItem item;
  ASSERT_TRUE(catalog->FindApp(1, "1001", position, item));
  for (const std::wstring& shot : item->imgFiles) fs::remove(fs::path(shot));
  ASSERT_TRUE(window->OpenDetails(1, 1, "1001"));
  const auto fetching = [](const fs::path& under) {
    size_t partial = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(under, error))
      if (entry.path().filename().string().find(".part-") != std::string::npos) ++partial;
    return partial;
  };
  const fs::path shots = fs::path(item->imgFiles[0]).parent_path();
  // The screenshot worker and the image thread are both in the middle of a fetch.
  ASSERT_TRUE(Until([&] { return fetching(shots) >= 1 && fetching(dir / "prog" / "Download") >= 2; }, 20s));
  const auto start = std::chrono::steady_clock::now();
  CloseWindow();
  catalog->StopImageThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(fetching(dir / "prog" / "Download"), 0u) << "an ended fetch leaves nothing behind";
}

TEST_F(ShellTest, SuggestionsAreChosenByKeyAndByMouse) {
  StartService();
  OpenWindow();
  auto* box = window->FindChildByName2<SOUI::SSearchDropdownList_1>(L"edit_search");
  auto* edit = window->FindChildByName2<SOUI::SEdit>(L"edit_input_1");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(edit, nullptr);
  // The box's own 20 ms timer, ticked by hand; an ended drop-down finishes on the next turn.
  auto tick = [&](int times) {
    for (int i = 0; i < times; ++i) {
      box->OnTimer(3);
      QCoreApplication::processEvents();
    }
  };
  auto key = [&](int qtKey) {
    QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(edit->NativeEdit(), &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(edit->NativeEdit(), &up);
    QCoreApplication::processEvents();
  };
  auto shown = [&]() -> SOUI::SDropdownList_1* {
    SOUI::SDropdownList_1* dropDown = box->GetDropDown();
    return dropDown && dropDown->IsVisibleNative() && !dropDown->IsEnded() ? dropDown : nullptr;
  };
  std::vector<AppInstallItem> matches;
  catalog->Search(ToNarrow(L"驱动"), matches);
  ASSERT_GT(matches.size(), 1u);

  // One character: no suggestions.
  TypeSearch(L"驱");
  tick(70);
  EXPECT_EQ(shown(), nullptr);
  // Two characters with matches: the names, the first selected.
  TypeSearch(L"驱动");
  tick(70);
  SOUI::SDropdownList_1* dropDown = shown();
  ASSERT_NE(dropDown, nullptr);
  EXPECT_EQ(dropDown->GetListView()->GetAdapter()->getCount(), static_cast<int>(matches.size()));
  EXPECT_EQ(dropDown->GetListView()->GetSel(), 0);
  // By key: down and Return take the second name into the box; no search runs.
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  EXPECT_EQ(edit->GetWindowText(), matches[1]->name);
  EXPECT_EQ(CurrentTab(), 0);
  EXPECT_TRUE(messages.empty());
  // By mouse: a click on the first row.
  tick(60);
  TypeSearch(L"驱动");
  tick(70);
  dropDown = shown();
  ASSERT_NE(dropDown, nullptr);
  ASSERT_TRUE(dropDown->SimulateClick(dropDown->GetListView()->GetPanel(0)));
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->GetWindowText(), matches[0]->name);
  EXPECT_EQ(CurrentTab(), 0);
}

// Return typed before the suggestions' fill: the results page is the answer, and no drop-down
// opens over it afterwards to take the next click.
TEST_F(ShellTest, ReturnBeforeTheSuggestionsFillShowsTheResultsAndNoDropDown) {
  StartService();
  OpenWindow();
  auto* box = window->FindChildByName2<SOUI::SSearchDropdownList_1>(L"edit_search");
  auto* edit = window->FindChildByName2<SOUI::SEdit>(L"edit_input_1");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(edit, nullptr);
  TypeSearch(L"驱动");
  ASSERT_NE(box->GetDropDown(), nullptr);
  EXPECT_EQ(box->TickTimerPeriod(), 20);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(edit->NativeEdit(), &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(edit->NativeEdit(), &up);
  EXPECT_EQ(CurrentTab(), kSearchList);
  EXPECT_EQ(box->TickTimerPeriod(), 0);
  for (int i = 0; i < 120; ++i) {
    box->OnTimer(3);
    QCoreApplication::processEvents();
  }
  SOUI::SDropdownList_1* dropDown = box->GetDropDown();
  EXPECT_TRUE(dropDown == nullptr || !dropDown->IsVisibleNative());
  EXPECT_EQ(CurrentTab(), kSearchList);
  // The next click is the page's own.
  ASSERT_TRUE(window->ClickByName(L"btn_back"));
  EXPECT_EQ(CurrentTab(), 0);
}

TEST_F(ShellTest, SelectAllTwiceTicksThenUnticksEveryRecommendedRow) {
  StartService();
  OpenWindow();
  for (bool ticked : {true, false}) {
    ASSERT_TRUE(window->ClickByName(L"app_install_allcheck"));
    auto* adapter = dynamic_cast<AppInstallTableInfoAdapter*>(window->List(0)->GetAdapter());
    ASSERT_NE(adapter, nullptr);
    for (const AppInstallItem& row : adapter->Rows()) EXPECT_EQ(row.checked, ticked) << row->id;
    std::vector<AppInstallItem> checked;
    catalog->CollectChecked(0, checked);
    EXPECT_EQ(static_cast<int>(checked.size()), ticked ? ListSize(*catalog, 0) : 0);
    // Only the recommended copies.
    checked.clear();
    catalog->CollectChecked(1, checked);
    EXPECT_TRUE(checked.empty());
  }
}

TEST_F(ShellTest, ThePumpCoalescesABurstOfRowRefreshesAndKeepsPageSwitchesInOrder) {
  // No time budget: each tick applies exactly one waiting event, which makes the count visible.
  services.pumpBudget = 0ms;
  StartService();
  OpenWindow();
  // Ticked by hand only: nothing below runs the event loop, where the pump's own timer fires.
  AppInstallItem item;
  std::int32_t position = 0;
  ASSERT_TRUE(catalog->FindApp(0, "1001", position, item));
  item.state = static_cast<int>(AppState::Downloading);
  item.progress = 37;
  item.progressText = L"37%";
  catalog->UpdateApp(0, "1001", item);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(uiEvents.Post(MakeEvent(EngineEventCode::RefreshRow, 0, 0, "1001")));
  EngineEvent page;
  page.code = static_cast<int>(EngineEventCode::SwitchPage);
  page.category = 4;
  ASSERT_TRUE(uiEvents.Post(page));
  ASSERT_TRUE(uiEvents.Post(MakeEvent(EngineEventCode::RefreshRow, 0, 0, "1001")));  // waits already
  page.category = 5;
  ASSERT_TRUE(uiEvents.Post(page));
  // Tick 1: everything leaves the queue; the 2001 refreshes of one row are one, applied now.
  window->PumpUiEvents();
  EXPECT_EQ(uiEvents.Size(), 0u);
  const AppInstallItem* row = AdapterRow(0, "1001");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, static_cast<int>(AppState::Downloading));
  EXPECT_EQ(row->progressText, L"37%");
  EXPECT_EQ(CurrentTab(), 0);
  // Ticks 2 and 3: the two page switches, in order.
  window->PumpUiEvents();
  EXPECT_EQ(CurrentTab(), 4);
  window->PumpUiEvents();
  EXPECT_EQ(CurrentTab(), 5);
  EXPECT_EQ(window->LastCategoryPage(), 5);
}

TEST_F(ShellTest, ThePumpRunsForAPostAndHousekeepingForWhatItWatches) {
  StartService();
  OpenWindow();
  const auto quiet = [&] { return uiEvents.Size() == 0 && !window->PumpArmed(); };
  ASSERT_TRUE(LoopUntil(quiet));  // what the start posted is taken
  // Untouched, the window makes no pass; the half second is only the window in which a pump
  // that ticked on its own would show.
  unsigned passes = window->PumpPasses();
  LoopUntil(kNever, 500ms);
  EXPECT_EQ(window->PumpPasses(), passes);
  EXPECT_FALSE(window->HousekeepingArmed());
  // A post is taken by a pass of its own, and then all is quiet again.
  window->RequestPage(4);
  EXPECT_TRUE(LoopUntil([&] { return CurrentTab() == 4; }));
  EXPECT_GT(window->PumpPasses(), passes);
  ASSERT_TRUE(LoopUntil(quiet));
  passes = window->PumpPasses();
  LoopUntil(kNever, 300ms);
  EXPECT_EQ(window->PumpPasses(), passes);

  // Housekeeping runs while the detail page shows its carousel, and stops once it is left.
  ASSERT_TRUE(window->OpenDetails(1, 1, "1001"));
  EXPECT_TRUE(window->HousekeepingArmed());
  ASSERT_TRUE(window->ClickByName(L"btn_back"));
  EXPECT_TRUE(window->HousekeepingArmed());  // until its next tick
  window->SendMessage(WM_TIMER, CMainWnd::kHousekeepingTimer);
  EXPECT_TRUE(LoopUntil([&] { return !window->HousekeepingArmed(); }));
}

// The close rules, each with its answer, and the exit report the tool service logged.
TEST_F(ShellTest, CloseRulesAskSurveyAndReport) {
  StartService();
  struct Case {
    const char* what;
    int downloads, installing, completed;
    std::deque<int> answers;
    const wchar_t* surveyButton;  // null: the survey is closed with WM_CLOSE
    std::vector<std::wstring> messages;
    bool quits;
    std::string status;
    bool feedback;
  } cases[] = {
      {"nothing done", 0, 0, 0, {}, nullptr, {}, true, "3", false},
      {"downloading, no", 1, 0, 0, {IDNO}, nullptr, {L"有下载任务在运行，确定关闭吗？"}, false, "", false},
      {"downloading, yes", 1, 0, 0, {IDYES}, nullptr, {L"有下载任务在运行，确定关闭吗？"}, true, "3", false},
      {"installing, no", 0, 1, 1, {IDNO}, nullptr, {L"有安装任务在运行，确定关闭吗？"}, false, "", false},
      {"installing, yes", 0, 1, 1, {IDYES}, nullptr, {L"有安装任务在运行，确定关闭吗？"}, true, "3", false},
      {"survey, satisfied", 0, 0, 1, {}, L"btn_popwnd_investigate_ok", {}, true, "1", false},
      {"survey, complain", 0, 0, 1, {}, L"btn_popwnd_investigate_cancle", {}, true, "2", true},
      {"survey, its close button", 0, 0, 1, {}, L"btn_popwnd_investigate_close", {}, true, "3", false},
      {"survey, closed otherwise", 0, 0, 2, {}, nullptr, {}, true, "3", false},
  };
  size_t reportsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    answers = c.answers;
    int surveys = 0;
    onDialog = [&](SOUI::SHostDialog* dialog) {
      ++surveys;
      if (c.surveyButton) dialog->ClickByName(c.surveyButton);
      else dialog->SendMessage(WM_CLOSE);
    };
    fs::remove(dir / "opened.txt");
    BreakNetwork();  // no catalog needed: the error page opens at once
    OpenWindow();
    counters.activeDownloads = c.downloads;
    counters.installRunning = c.installing;
    counters.completedInstalls = c.completed;
    window->SendMessage(WM_CLOSE);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(surveys, c.downloads == 0 && c.installing == 0 && c.completed > 0 ? 1 : 0);
    EXPECT_EQ(window->QuitPosted(), c.quits);
    window->FlushReports();
    const auto exits = ReportsTo("/Home/tool/statistics", reportsBefore + (c.quits ? 1 : 0));
    ASSERT_EQ(exits.size(), reportsBefore + (c.quits ? 1 : 0));
    if (c.quits) {
      const Json::Value& body = exits.back().body;
      EXPECT_EQ(body["status"].asString(), c.status);
      EXPECT_EQ(body["id"].asString(), "10051");
      EXPECT_EQ(body["versions"].asString(), "1.0.0");
      EXPECT_EQ(body["datetime"].asString(), "1766275200");
    }
    reportsBefore = exits.size();
    const auto opened = Opened(c.feedback ? 1 : 0);
    ASSERT_EQ(opened.size(), c.feedback ? 1u : 0u);
    if (c.feedback) {
      EXPECT_NE(opened[0].find("/home#/suggest?id="), std::string::npos) << opened[0];
    }
    CloseWindow();
    counters.activeDownloads = 0;
    counters.installRunning = 0;
    counters.completedInstalls = 0;
  }
}

TEST_F(ShellTest, QueuedDownloadsAskTheDownloadQuestion) {
  StartService();
  services.engine.timing.pump = std::chrono::hours(1);  // requests wait, none is started
  OpenWindow();
  ASSERT_TRUE(window->Install(0, 0, "1001"));
  ASSERT_EQ(window->Engine()->Downloads().PendingCount(), 1u);
  ASSERT_EQ(counters.activeDownloads.load(), 0);
  answers = {IDNO};
  window->ClickByName(L"btn_close");
  EXPECT_EQ(messages, std::vector<std::wstring>{L"有下载任务在运行，确定关闭吗？"});
  EXPECT_FALSE(window->QuitPosted());
}

TEST_F(ShellTest, AQueuedInstallAsksTheInstallQuestion) {
  StartService();
  services.engine.timing.install = std::chrono::hours(1);  // a finished download waits its turn
  OpenWindow();
  ASSERT_TRUE(window->Install(1, 1, "1002"));
  ASSERT_TRUE(Until([&] {
    std::int32_t position = 0;
    AppInstallItem item;
    return catalog->FindApp(1, "1002", position, item) && item.state == static_cast<int>(AppState::Downloaded);
  }));
  ASSERT_EQ(window->Engine()->Downloads().InstallQueue().QueuedJobs(), 1u);
  ASSERT_EQ(counters.installRunning.load(), 0);
  ASSERT_EQ(counters.activeDownloads.load(), 0);
  answers = {IDNO};
  window->SendMessage(WM_CLOSE);
  EXPECT_EQ(messages, std::vector<std::wstring>{L"有安装任务在运行，确定关闭吗？"});
  EXPECT_FALSE(window->QuitPosted());
}

TEST_F(ShellTest, TerminationSignalsQuitWithoutAQuestion) {
  StartService();
  BreakNetwork();
  OpenWindow();
  counters.activeDownloads = 1;  // a close would ask; a signal does not
  {
    ASSERT_TRUE(InstallQuitSignals());
    CQuitSignals quitSignals([&] { window->QuitNow(); });
    raise(SIGHUP);  // the terminal that started it went away
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(Until([&] { return window->QuitPosted(); }, 5s));
    UninstallQuitSignals();
  }
  counters.activeDownloads = 0;
  EXPECT_TRUE(messages.empty());
  window->FlushReports();
  const auto exits = ReportsTo("/Home/tool/statistics", 1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].body["status"].asString(), "3");
}

}  // namespace
}  // namespace tessaly::shell_test
