#include "engine/AppEngine.h"

#include <gtest/gtest.h>

#include "engine/tests/FakeFetch.h"
#include "engine/tests/TestSupport.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

class Engine : public ::testing::Test {
 protected:
  Engine() : dir(FreshDir("appengine")), catalog(nullptr, settings, dir / "prog") {
    fake::ResetFetch();
    Reports::Get().Clear();
    CatalogSession session;
    // "web" is recommended and lives in 浏览器 (6); "tool" only in 办公类 (8); "kit" in 办公类
    // and 插件 (14).
    session.records = {Record("web", {"推荐安装", "浏览器"}), Record("tool", {"办公类"}), Record("kit", {"办公类", "插件"})};
    catalog.LoadCatalog(session);
    settings.SetDownloadFolder((dir / "dl").wstring());
    UseLocal(context, catalog, events, ui, settings, counters);
    context.fetch = fake::FetchFunctions();
    context.reports = RecordingReports();
    context.trust = [](const fs::path&) { return true; };
  }
  ~Engine() override { fs::remove_all(dir); }

  AppInstallItem Find(int list, const std::string& id) {
    AppInstallItem item;
    std::int32_t pos = 0;
    EXPECT_TRUE(catalog.FindApp(list, id, pos, item)) << list << " " << id;
    return item;
  }
  void SetState(int list, const std::string& id, AppState state, bool paused = false) {
    AppInstallItem item = Find(list, id);
    item.state = static_cast<int>(state);
    item.paused = paused;
    item.progress = 0;
    item.progressText = L"0";
    catalog.UpdateApp(list, id, item);
  }
  EngineEvent Event(EngineEventCode code, int category, int home, const std::string& id, int percent = 0) {
    EngineEvent event = MakeEvent(code, category, home, id);
    event.percent = percent;
    event.text = std::to_wstring(percent) + L"%";
    return event;
  }

  fs::path dir;
  CSettings settings;
  EngineCounters counters;
  CEventQueue events;
  CEventQueue ui;
  CAppCatalog catalog;
  EngineContext context;
};

TEST_F(Engine, StateTableUnderEveryEvent) {
  using S = AppState;
  using C = EngineEventCode;
  struct Row {
    S from;
    bool pausedBefore;
    C code;
    S to;
    bool paused;
    int progress;  // expected after the event; the event carries 42
    bool refreshed;
  } rows[] = {
      {S::Idle, false, C::DownloadQueued, S::WaitDownload, false, 0, true},
      {S::Installed, false, C::DownloadQueued, S::WaitDownload, false, 0, true},
      {S::DownloadFailed, true, C::DownloadQueued, S::WaitDownload, false, 0, true},
      {S::Cancelled, false, C::DownloadQueued, S::WaitDownload, false, 0, true},
      {S::WaitDownload, false, C::DownloadProgress, S::Downloading, false, 42, true},
      {S::Idle, false, C::DownloadProgress, S::Downloading, false, 42, true},
      {S::Downloading, true, C::DownloadProgress, S::Downloading, true, 42, true},
      {S::Downloaded, false, C::DownloadProgress, S::Downloaded, false, 0, false},
      {S::WaitInstall, false, C::DownloadProgress, S::WaitInstall, false, 0, false},
      {S::Installing, false, C::DownloadProgress, S::Installing, false, 0, false},
      {S::Installed, false, C::DownloadProgress, S::Installed, false, 0, false},
      {S::DownloadFailed, false, C::DownloadProgress, S::DownloadFailed, false, 0, false},
      {S::Cancelled, false, C::DownloadProgress, S::Cancelled, false, 0, false},
      // A paused event with a percent is a download the last run left.
      {S::Downloading, false, C::DownloadPaused, S::Downloading, true, 42, true},
      {S::Downloading, true, C::DownloadContinued, S::Downloading, false, 0, true},
      {S::Downloading, true, C::DownloadCancelled, S::Cancelled, false, 0, true},
      {S::DownloadFailed, false, C::DownloadCancelled, S::Cancelled, false, 0, true},
      {S::Downloading, false, C::InstallQueued, S::WaitInstall, false, 0, true},
      {S::WaitInstall, false, C::DownloadComplete, S::Downloaded, false, 0, true},
      // The install thread took the job before the completion was posted.
      {S::Installing, false, C::DownloadComplete, S::Installing, false, 0, false},
      {S::Installed, false, C::DownloadComplete, S::Installed, false, 0, false},
      {S::Downloaded, false, C::InstallStarted, S::Installing, false, 0, true},
      {S::Installing, false, C::InstallFinished, S::Installed, false, 0, true},
      {S::Installing, false, C::InstallFailed, S::InstallFailed, false, 0, true},
      {S::InstallFailed, false, C::DownloadComplete, S::InstallFailed, false, 0, false},
      {S::InstallFailed, false, C::DownloadQueued, S::WaitDownload, false, 0, true},
      {S::InstallFailed, false, C::InstallQueued, S::WaitInstall, false, 0, true},
      {S::Downloading, false, C::DownloadFailed, S::DownloadFailed, false, 0, true},
      {S::Installing, false, C::DownloadFailed, S::DownloadFailed, false, 0, true},
      {S::Idle, false, C::RefreshRow, S::Idle, false, 0, false},
      {S::Idle, false, C::SwitchPage, S::Idle, false, 0, false},
      {S::Idle, false, static_cast<C>(302), S::Idle, false, 0, false},
  };
  CAppEngine engine(nullptr, context);
  settings.SetCurrentPage(3);
  for (const auto& row : rows) {
    SetState(8, "tool", row.from, row.pausedBefore);
    Drain(ui);
    engine.HandleEvent(Event(row.code, 8, 8, "tool", 42));
    const AppInstallItem item = Find(8, "tool");
    const int code = static_cast<int>(row.code);
    EXPECT_EQ(item.state, static_cast<int>(row.to)) << code << " from " << static_cast<int>(row.from);
    EXPECT_EQ(item.paused, row.paused) << code;
    EXPECT_EQ(item.progress, row.progress) << code;
    EXPECT_EQ(item.progressText, row.progress ? L"42%" : L"0") << code;
    EXPECT_EQ(!Drain(ui).empty(), row.refreshed) << code;
  }
  // An event whose copy is gone (a search refilled meanwhile) still reaches the copy of its home
  // list; one that neither list holds is dropped.
  engine.HandleEvent(Event(EngineEventCode::DownloadQueued, 17, 8, "tool"));
  EXPECT_EQ(Drain(ui), (std::vector<Ev>{{312, 8, 8, "tool"}}));
  EXPECT_EQ(Find(8, "tool").state, static_cast<int>(AppState::WaitDownload));
  engine.HandleEvent(Event(EngineEventCode::DownloadQueued, 20, 17, "tool"));
  engine.HandleEvent(Event(EngineEventCode::DownloadQueued, 8, 8, "nobody"));
  EXPECT_TRUE(Drain(ui).empty());
}

// A failure brings its reason to the row, every copy of it; the next start takes it away.
TEST_F(Engine, AFailureCarriesItsReasonUntilTheRowStartsAgain) {
  using C = EngineEventCode;
  struct Step {
    C code;
    std::wstring text;
    AppState state;
    std::wstring reason;
  } steps[] = {
      {C::DownloadFailed, L"磁盘空间不足", AppState::DownloadFailed, L"磁盘空间不足"},
      {C::DownloadQueued, L"", AppState::WaitDownload, L""},
      {C::InstallQueued, L"", AppState::WaitInstall, L""},
      {C::InstallStarted, L"", AppState::Installing, L""},
      {C::InstallFailed, L"退出码 3", AppState::InstallFailed, L"退出码 3"},
      {C::InstallQueued, L"", AppState::WaitInstall, L""},
      {C::InstallStarted, L"", AppState::Installing, L""},
      {C::InstallFailed, L"已超时", AppState::InstallFailed, L"已超时"},
      {C::InstallStarted, L"", AppState::Installing, L""},
      {C::InstallFinished, L"", AppState::Installed, L""},
  };
  CAppEngine engine(nullptr, context);
  for (const auto& step : steps) {
    EngineEvent event = MakeEvent(step.code, 6, 6, "web");
    event.text = step.text;
    engine.HandleEvent(event);
    for (int list : {0, 6}) {
      const AppInstallItem item = Find(list, "web");
      EXPECT_EQ(item.state, static_cast<int>(step.state)) << static_cast<int>(step.code) << " list " << list;
      EXPECT_EQ(item.reasonText, step.reason) << static_cast<int>(step.code) << " list " << list;
    }
  }
  EXPECT_EQ(Find(6, "web").installedVersion, L"2.0");
}

TEST_F(Engine, PropagateWritesEveryCopyWhateverThePage) {
  CAppEngine engine(nullptr, context);
  auto addCopy = [&](int list, const std::string& id, int home) {
    AppInstallItem item = Find(home, id);
    item.category = list;
    item.homeCategory = home;
    list == kSearchList ? catalog.AddSearchResult(item) : catalog.AddDetailItem(item);
  };
  struct Row {
    const char* name;
    int list;
    int home;
    const char* id;
    int found;                  // the list the search and detail copies came from: their homeCategory
    std::vector<Ev> refreshes;  // (list, the homeCategory of that list's copy): every copy, the event's first
  } rows[] = {
      {"search, recommended", 17, 6, "web", 6, {{312, 17, 6, "web"}, {312, 0, 6, "web"}, {312, 6, 6, "web"}, {312, 20, 6, "web"}}},
      {"search, not recommended", 17, 8, "tool", 8, {{312, 17, 8, "tool"}, {312, 8, 8, "tool"}, {312, 20, 8, "tool"}}},
      {"detail, recommended", 20, 6, "web", 6, {{312, 20, 6, "web"}, {312, 0, 6, "web"}, {312, 6, 6, "web"}, {312, 17, 6, "web"}}},
      {"recommended list", 0, 6, "web", 6, {{312, 0, 6, "web"}, {312, 6, 6, "web"}, {312, 17, 6, "web"}, {312, 20, 6, "web"}}},
      {"home list", 6, 6, "web", 6, {{312, 6, 6, "web"}, {312, 0, 6, "web"}, {312, 17, 6, "web"}, {312, 20, 6, "web"}}},
      {"second category", 14, 14, "kit", 8, {{312, 14, 14, "kit"}, {312, 8, 8, "kit"}, {312, 17, 8, "kit"}, {312, 20, 8, "kit"}}},
  };
  for (const auto& row : rows) {
    for (int page : {0, 3, 6, 17, 20}) {
      const std::string what = std::string(row.name) + ", page " + std::to_string(page);
      catalog.ClearSearchResults();
      catalog.ClearDetail();
      addCopy(kSearchList, row.id, row.found);
      addCopy(kDetailList, row.id, row.found);
      for (int list : {0, 6, 8, 14, 17, 20}) {
        AppInstallItem item;
        std::int32_t pos = 0;
        if (catalog.FindApp(list, row.id, pos, item)) SetState(list, row.id, AppState::Idle);
      }
      settings.SetCurrentPage(page);
      Drain(ui);
      AppInstallItem item = Find(row.list, row.id);
      item.state = static_cast<int>(AppState::WaitDownload);
      engine.PropagateItem(MakeEvent(EngineEventCode::DownloadQueued, row.list, row.home, row.id), item);
      const auto refreshes = Drain(ui);
      EXPECT_EQ(refreshes, row.refreshes) << what;
      for (const auto& [code, list, home, id] : refreshes) {
        const AppInstallItem copy = Find(list, id);
        EXPECT_EQ(copy.state, static_cast<int>(AppState::WaitDownload)) << what << " list " << list;
        // Every copy keeps its own place.
        EXPECT_EQ(copy.category, list) << what;
        EXPECT_EQ(copy.homeCategory, home) << what;
      }
    }
  }
}

// The fault the old rule had: an install from a category page reached list 0 only while page 0
// was shown, so the 推荐安装 row still offered 安装 and a click there queued it again.
TEST_F(Engine, AnInstallFromACategoryPageReachesEveryCopyAndIsNotQueuedTwice) {
  context.timing.pump = std::chrono::hours(1);
  context.timing.eventLoop = std::chrono::hours(1);
  CAppEngine engine(nullptr, context);
  for (int list : {kSearchList, kDetailList}) {
    AppInstallItem item = Find(6, "web");
    item.category = list;
    list == kSearchList ? catalog.AddSearchResult(item) : catalog.AddDetailItem(item);
  }
  catalog.SetChecked(0, "web", true);
  AppInstallItem hovered = Find(17, "web");
  hovered.hovered = true;
  catalog.UpdateApp(17, "web", hovered);
  auto apply = [&] {
    EngineEvent event;
    while (events.Pop(event)) engine.HandleEvent(event);
  };
  settings.SetCurrentPage(6);
  ASSERT_TRUE(engine.StartDownload(6, 6, "web"));
  apply();
  EXPECT_EQ(Drain(ui), (std::vector<Ev>{{312, 6, 6, "web"}, {312, 0, 6, "web"}, {312, 17, 6, "web"}, {312, 20, 6, "web"}}));
  for (int list : {0, 6, 17, 20}) {
    const AppInstallItem copy = Find(list, "web");
    EXPECT_EQ(copy.state, static_cast<int>(AppState::WaitDownload)) << list;
    EXPECT_EQ(copy.category, list);
    EXPECT_EQ(copy.homeCategory, 6);
    EXPECT_EQ(copy.checked, list == 0) << list;
    EXPECT_EQ(copy.hovered, list == 17) << list;
  }

  // The 推荐安装 row, queued, and the search row, transferring: neither queues it again.
  ASSERT_TRUE(engine.StartDownload(6, 0, "web"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{310, 0, 6, "web"}}));
  EXPECT_EQ(engine.Downloads().PendingCount(), 1u);
  engine.Downloads().PumpStep();
  ASSERT_TRUE(engine.StartDownload(6, 17, "web"));
  EXPECT_TRUE(Drain(events).empty());
  engine.Downloads().PumpStep();
  EXPECT_EQ(fake::FetchCallsOf("open").size(), 1u);
  EXPECT_EQ(engine.Downloads().PendingCount(), 0u);
}

TEST_F(Engine, WriteBackKeepsEachCopysTick) {
  CAppEngine engine(nullptr, context);
  catalog.SetChecked(0, "web", true);
  AppInstallItem item = Find(6, "web");
  item.state = static_cast<int>(AppState::Installed);
  settings.SetCurrentPage(3);
  engine.PropagateItem(MakeEvent(EngineEventCode::InstallFinished, 6, 6, "web"), item);
  EXPECT_TRUE(Find(0, "web").checked);
  EXPECT_FALSE(Find(6, "web").checked);
  EXPECT_EQ(Find(0, "web").homeCategory, 6);
  EXPECT_EQ(Find(0, "web").state, static_cast<int>(AppState::Installed));
}

TEST_F(Engine, RowOperationsNameTheRecordOfTheirList) {
  context.timing.pump = std::chrono::hours(1);
  context.timing.eventLoop = std::chrono::hours(1);
  CAppEngine engine(nullptr, context);
  EXPECT_TRUE(engine.StartDownload(8, 8, "nobody"));
  EXPECT_TRUE(engine.StartDownload(6, 8, "web"));  // not in list 8
  EXPECT_EQ(engine.Downloads().PendingCount(), 0u);
  EXPECT_TRUE(engine.StartDownload(6, 0, "web"));
  EXPECT_EQ(engine.Downloads().PendingCount(), 1u);
  engine.Downloads().PumpStep();
  const auto opens = fake::FetchCallsOf("open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].url, "http://127.0.0.1:9/pkg/web.sh");
  EXPECT_EQ(opens[0].size, 1536);
  EXPECT_EQ(opens[0].target, (dir / "dl" / "web" / "web.sh").wstring());
  engine.PauseDownload(6, 0, "web");
  engine.ContinueDownload(6, 0, "web");
  engine.CancelDownload(6, 0, "web");
  EXPECT_EQ(fake::FetchCallsOf("pause").size(), 1u);
  EXPECT_EQ(fake::FetchCallsOf("cancel").size(), 1u);
}

// The whole road with a download engine that only reports: the record goes 1, 2, 4, 3, 5, 6.
// The test plays the event loop, so it sees the state after every single event.
TEST_F(Engine, DownloadAndInstallThroughEveryState) {
  context.timing.pump = 10ms;
  context.timing.install = 10ms;
  context.timing.eventLoop = std::chrono::hours(1);
  context.timing.deleteRetry = 10ms;
  class Owner : public IOwnerWindow {} owner;
  CAppEngine engine(&owner, context);
  settings.SetCurrentPage(8);
  std::vector<int> states;
  auto apply = [&] {
    EngineEvent event;
    while (events.Pop(event)) {
      engine.HandleEvent(event);
      const int state = Find(8, "tool").state;
      if (states.empty() || states.back() != state) states.push_back(state);
    }
  };
  ASSERT_TRUE(engine.StartDownload(8, 8, "tool"));
  ASSERT_TRUE(WaitFor([&] {
    apply();
    return !fake::FetchCallsOf("open").empty();
  }));
  const auto open = fake::FetchCallsOf("open")[0];
  EXPECT_TRUE(fs::is_directory(dir / "dl" / "tool"));
  WriteFile(fs::path(open.target), "#!/bin/sh\nexit 0\n");
  for (int percent : {10, 50, 100}) fake::ReportProgress(open.handle, percent);
  fake::ReportStatus(open.handle, 301);
  ASSERT_TRUE(WaitFor([&] {
    apply();
    return Find(8, "tool").state == static_cast<int>(AppState::Installed);
  }));
  EXPECT_EQ(states, (std::vector<int>{1, 2, 4, 3, 5, 6}));
  EXPECT_EQ(Find(8, "tool").progressText, L"100%");
  // The count grows after the completion event and its report.
  EXPECT_TRUE(WaitFor([&] { return counters.completedInstalls.load() == 1; }));
  EXPECT_EQ(counters.activeDownloads.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(open.target); }));  // deleted by the default setting
  EXPECT_EQ(Reports::Get().Setups(), std::vector<std::string>{"tool"});
  // Each event asked for the row to be redrawn.
  EXPECT_GE(Drain(ui).size(), 8u);
}

// A retry of a failed install takes the package that is still there straight to the install
// queue; without it, or when it no longer passes its check, the application downloads again.
TEST_F(Engine, ARetryOfAFailedInstallReusesItsPackage) {
  context.timing.pump = std::chrono::hours(1);
  context.timing.eventLoop = std::chrono::hours(1);
  bool trusted = true;
  context.trust = [&trusted](const fs::path&) { return trusted; };
  settings.SetDeletePackage(false);
  const fs::path package = dir / "dl" / "tool" / "tool.sh";
  struct Row {
    const char* name;
    bool packageThere;
    bool passes;
    std::vector<int> codes;  // what the retry brings, in order
  } rows[] = {
      {"package there", true, true, {311, 301, 303}},
      {"package gone", false, true, {310}},
      {"package no longer passes", true, false, {311, 301, 310}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CAppEngine engine(nullptr, context);
    fs::remove(package);
    if (row.packageThere) WriteFile(package, "#!/bin/sh\nexit 0\n");
    trusted = row.passes;
    SetState(8, "tool", AppState::InstallFailed);
    Drain(events);
    ASSERT_TRUE(engine.StartDownload(8, 8, "tool"));
    std::vector<int> codes;
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& ev : Drain(events)) codes.push_back(std::get<0>(ev));
      return codes.size() >= row.codes.size();
    }));
    EXPECT_EQ(codes, row.codes);
    EXPECT_EQ(engine.Downloads().PendingCount(), row.codes.back() == 310 ? 1u : 0u);
    EXPECT_EQ(fs::exists(package), row.packageThere && row.passes);
  }
}

// A cancel on a row whose installer runs ends the installer, and the row hears of it as a
// failed install; on a row waiting to install it takes the job out and the row shows the cancel.
TEST_F(Engine, ACancelEndsTheInstallerOrTakesOutTheWaitingJob) {
  context.timing.pump = std::chrono::hours(1);
  context.timing.eventLoop = std::chrono::hours(1);
  const fs::path started = dir / "started";
  WriteFile(dir / "dl" / "tool" / "tool.sh", "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 60\n");
  CAppEngine engine(nullptr, context);
  CInstallQueue& queue = engine.Downloads().InstallQueue();
  queue.Enqueue(8, 8, "tool");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }));
  queue.Enqueue(8, 8, "kit");
  engine.CancelDownload(8, 8, "kit");
  EXPECT_EQ(queue.QueuedJobs(), 0u);
  engine.CancelDownload(8, 8, "tool");
  std::vector<EngineEvent> seen;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& ev : DrainEvents(events)) seen.push_back(ev);
    return std::any_of(seen.begin(), seen.end(), [](const EngineEvent& e) { return e.code == 314; });
  }));
  std::vector<std::pair<std::string, int>> codes;
  for (const auto& ev : seen) codes.emplace_back(ev.id, ev.code);
  EXPECT_EQ(codes, (std::vector<std::pair<std::string, int>>{
                       {"tool", 311}, {"tool", 301}, {"kit", 311}, {"kit", 308}, {"tool", 314}}));
  EXPECT_EQ(seen.back().text, L"已取消");
  EXPECT_TRUE(fake::FetchCallsOf("cancel").empty());
}

// Each worker sleeps until it has work: a download and its install wake the pump, the install
// thread and the event loop, and over a quiet second afterwards none of them makes a pass.
TEST_F(Engine, WorkersWakeForWorkAndSleepWhenIdle) {
  context.timing.deleteRetry = 10ms;
  class Owner : public IOwnerWindow {} owner;
  CAppEngine engine(&owner, context);
  settings.SetCurrentPage(8);
  ASSERT_TRUE(engine.StartDownload(8, 8, "tool"));
  ASSERT_TRUE(WaitFor([&] { return !fake::FetchCallsOf("open").empty(); }));
  const auto open = fake::FetchCallsOf("open")[0];
  WriteFile(fs::path(open.target), "#!/bin/sh\nexit 0\n");
  fake::ReportStatus(open.handle, 301);
  ASSERT_TRUE(WaitFor([&] {
    return Find(8, "tool").state == static_cast<int>(AppState::Installed) && counters.completedInstalls.load() == 1 &&
           !fs::exists(open.target);
  }));
  // The rows heard of every step without a clock; the last post may follow the store's change.
  // Four at least: the download's completion changes nothing, and posts nothing, when the
  // install thread took the job first.
  std::size_t heard = 0;
  EXPECT_TRUE(WaitFor([&] { return (heard += Drain(ui).size()) >= 4; })) << heard;

  const auto passes = [&] {
    return std::vector<std::uint64_t>{engine.EventLoopPasses(), engine.Downloads().PumpPasses(),
                                      engine.Downloads().InstallQueue().InstallPasses()};
  };
  // The pass that finished the work ends and the next one goes to sleep.
  ASSERT_TRUE(WaitFor([&] {
    const auto before = passes();
    std::this_thread::sleep_for(200ms);
    return passes() == before;
  }));
  const auto idle = passes();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(passes(), idle);
  EXPECT_TRUE(Drain(ui).empty());
}

}  // namespace
}  // namespace tessaly
