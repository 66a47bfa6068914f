// The engine without a window against tessaly-catalogd: the real download engine, catalog
// client and trust check, signed sample packages, and faults on request.
#include <gtest/gtest.h>

#include <cstdlib>

#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "common/Text.h"
#include "engine/AppEngine.h"
#include "state/StateDb.h"
#include "engine/LiveLibraries.h"
#include "engine/tests/CuttingServer.h"
#include "engine/tests/TestSupport.h"
#include "service/tests/ServiceHarness.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Clock = std::chrono::steady_clock;

// The tests leave this folder as it is; the one that needs a damaged package copies what it
// changes into its own folder.
const fs::path kSample = TESSALY_TEST_SAMPLE_DIR;

// CAppEngine is built with an owner window. This one overrides nothing, so the interface's own
// defaults answer.
class StubOwner : public IOwnerWindow {};

// Joins one service process, one catalog and one engine for each test. The engine posts its events
// to `events`, and the test thread takes them out through Apply, so a record changes state only
// while a test is pumping.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Set before Start, so that the processes started later inherit it.
    // ShutdownEndsAHungInstallerWithinTheBound overrides it, also before Start.
    setenv("TESSALY_SAMPLE_SECONDS", "0.2", 1);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  }
  // The engine goes first, because it works through raw pointers to the catalog, queues, settings
  // and counters. The service outlives both it and the client, and the folder is removed once
  // nothing is left to write in it.
  void TearDown() override {
    engine.reset();
    catalog.reset();
    DriverInfo_Free();
    service.reset();
    fs::remove_all(dir);
  }

  // Starts the service on `data`, points the catalog client at it and loads its catalog.
  void Start(const fs::path& data, const std::vector<std::string>& extra = {}) {
    service = std::make_unique<service::testing::ServiceProcess>(data, extra);
    ASSERT_TRUE(service->started());
    // Comes before the client's first calls, so that they go to the service of this test.
    tessnet::ReplaceSettings(tessnet::SettingsFor(service->catalog(), service->tool()));
    ASSERT_TRUE(DriverInfo_Init());
    CatalogSession* session = nullptr;
    ASSERT_TRUE(AppInfo_Query(&session));
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(session->records.empty());
    catalog = std::make_unique<CAppCatalog>(&Image_DownLoad, settingsValues, dir / "prog");
    ASSERT_TRUE(catalog->LoadCatalog(*session));
    settingsValues.SetDownloadFolder((dir / "dl").wstring());
    settingsValues.SetInstallFolder((dir / "inst").wstring());

    context.catalog = catalog.get();
    context.engineQueue = &events;
    context.uiQueue = &ui;
    context.settings = &settingsValues;
    context.counters = &counters;
    // Puts the real library functions into the context, which therefore has to be complete before
    // the engine is built from it below.
    BindLiveLibraries(context);
    context.timing.install = 50ms;
    // The test plays the event loop, so it sees the record after every single event.
    context.timing.eventLoop = std::chrono::hours(1);
    engine = std::make_unique<CAppEngine>(&owner, context);
  }

  // Returns a copy, so changing it leaves the catalog alone. An id missing from the list fails the
  // test but still yields a default item.
  AppInstallItem Find(int list, const std::string& id) {
    AppInstallItem item;
    std::int32_t pos = 0;
    EXPECT_TRUE(catalog->FindApp(list, id, pos, item));
    return item;
  }

  // Applies the queued engine events, noting each new state of (list, id).
  void Apply(int list, const std::string& id) {
    // Events of other downloads are handled too, but only the state of (list, id) is noted.
    // Repeats collapse: if the state reads 1, 1, 2 after three events, `states` gains 1, 2.
    EngineEvent event;
    while (events.Pop(event)) {
      engine->HandleEvent(event);
      const int state = Find(list, id).state;
      if (states.empty() || states.back() != state) states.push_back(state);
    }
  }
  // The predicate itself pumps the queue; a plain wait would see nothing move. It compares after
  // the queue is drained, so a state entered and left within one drain is missed: wait only for
  // states that last.
  bool WaitState(int list, const std::string& id, AppState state, std::chrono::milliseconds limit = 60s) {
    return WaitFor(
        [&] {
          Apply(list, id);
          return Find(list, id).state == static_cast<int>(state);
        },
        limit);
  }
  // Compares with >=, since progress may jump past the exact percentage between two events.
  bool WaitProgress(int list, const std::string& id, int percent) {
    return WaitFor([&] {
      Apply(list, id);
      return Find(list, id).progress >= percent;
    });
  }
  // Find gives a copy, so the new address counts only after UpdateApp writes it back. Call it
  // before StartDownload.
  void SetUrl(int list, const std::string& id, const std::string& url) {
    AppInstallItem item = Find(list, id);
    item.EditTexts().url = url;
    catalog->UpdateApp(list, id, item);
  }
  fs::path Package(const std::string& id) const { return dir / "dl" / id / ("setup-" + id + ".sh"); }
  fs::path Source(const std::string& id) const { return kSample / "files" / "apps" / id / ("setup-" + id + ".sh"); }
  // The error code keeps a missing folder from throwing: it gives an empty list, so "no folder"
  // and "no files" look the same to the callers.
  std::vector<fs::path> FilesIn(const fs::path& folder) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
    return out;
  }
  // The closing quote is part of the search text, so a longer path with the same beginning is not
  // counted.
  size_t ReportsTo(const std::string& path) const {
    size_t n = 0;
    for (const auto& line : service->Reports(0)) n += line.find("\"path\":\"" + path + "\"") != std::string::npos;
    return n;
  }

  fs::path dir;
  std::unique_ptr<service::testing::ServiceProcess> service;
  CSettings settingsValues;
  EngineCounters counters;
  CEventQueue events;
  CEventQueue ui;
  std::unique_ptr<CAppCatalog> catalog;
  EngineContext context;
  StubOwner owner;
  // Declared after the owner, context, catalog, queues and settings, so that it is destroyed
  // before them even without TearDown.
  std::unique_ptr<CAppEngine> engine;
  std::vector<int> states;
};

TEST_F(EndToEnd, InstallsASampleApplicationThroughEveryState) {
  Start(kSample);
  // What the main window sends before it starts the download.
  std::vector<ReportItem> chosen = {ReportItem{"5.2.1", "3.0Mb", "1001", "星河音乐"}};
  ASSERT_TRUE(App_Operation_Response(&chosen));

  ASSERT_TRUE(engine->StartDownload(1, 1, "1001"));
  ASSERT_TRUE(WaitState(1, "1001", AppState::Installed));
  // The last value, 6, is Installed. A package that fails its check takes the same steps up to 5
  // and then ends in 7, as the tampering test shows.
  EXPECT_EQ(states, (std::vector<int>{1, 2, 4, 3, 5, 6}));
  EXPECT_EQ(Find(1, "1001").progressText, L"100%");
  EXPECT_EQ(Find(0, "1001").state, static_cast<int>(AppState::Installed));  // page 0 is shown

  const std::string log = ReadFile(dir / "inst" / "tessaly-sample" / "1001" / "install.log");
  EXPECT_NE(log.find("argc=2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("arg1=--silent\n"), std::string::npos) << log;
  EXPECT_NE(log.find("arg2=--target=" + (dir / "inst").string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("finished="), std::string::npos) << log;
  // Polled, because the deletion may come after the installed state was seen.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Package("1001")); }));  // deleted by the default setting

  service->Reports(5);
  EXPECT_EQ(ReportsTo("/soft/kovani/checked"), 1u);
  EXPECT_EQ(ReportsTo("/Home/Software/setupScript"), 1u);
  EXPECT_EQ(ReportsTo("/Home/Software/updSetuptime"), 1u);
  EXPECT_EQ(ReportsTo("/soft/kovani/success"), 1u);
  EXPECT_EQ(ReportsTo("/Home/Software/ifSuccess"), 1u);
  // The count grows after the completion reports, which follow the installed state.
  EXPECT_TRUE(WaitFor([&] { return counters.completedInstalls.load() == 1; }));
  EXPECT_EQ(counters.activeDownloads.load(), 0);

  // Kept by the setting, byte for byte; no install-path argument, so no folder is appended.
  settingsValues.SetDeletePackage(false);
  states.clear();
  ASSERT_TRUE(engine->StartDownload(1, 1, "1002"));
  ASSERT_TRUE(WaitState(1, "1002", AppState::Installed));
  EXPECT_EQ(ReadFile(Package("1002")), ReadFile(Source("1002")));
  // Given no target folder, the installer writes below XDG_DATA_HOME, which SetUp pointed into the
  // test's folder.
  const std::string log2 = ReadFile(dir / "xdg" / "tessaly-sample" / "1002" / "install.log");
  EXPECT_NE(log2.find("argc=2\narg1=--silent\narg2=--lang=zh_CN\n"), std::string::npos) << log2;
  EXPECT_TRUE(WaitFor([&] { return counters.completedInstalls.load() == 2; }));
}

TEST_F(EndToEnd, FailedTransfersLeaveNothingBehind) {
  Start(kSample);
  CuttingServer cutter;
  SetUrl(1, "1002", service->catalog() + "/files/apps/1002/missing.sh");
  SetUrl(1, "1003", "http://127.0.0.1:" + std::to_string(cutter.port()) + "/files/setup-1003.sh");
  struct Row {
    const char* id;
    const char* fault;
  } rows[] = {{"1002", "404"}, {"1003", "connection cut mid-body"}};
  for (const auto& row : rows) {
    // Without this, front() below would still show the first state of the previous row.
    states.clear();
    ASSERT_TRUE(engine->StartDownload(1, 1, row.id));
    ASSERT_TRUE(WaitState(1, row.id, AppState::DownloadFailed)) << row.fault;
    EXPECT_EQ(states.front(), 1) << row.fault;
    EXPECT_TRUE(FilesIn(dir / "dl" / row.id).empty()) << row.fault;
  }
  EXPECT_EQ(counters.activeDownloads.load(), 0);
  EXPECT_EQ(counters.completedInstalls.load(), 0);
  EXPECT_EQ(ReportsTo("/Home/Software/updSetuptime"), 0u);
}

TEST_F(EndToEnd, TamperedPackageIsDeletedAndNeverRun) {
  const fs::path data = dir / "data";
  fs::create_directories(data / "files" / "apps");
  fs::copy_file(kSample / "catalog.json", data / "catalog.json");
  // Copying a folder creates the target but not its parents, hence the create_directories above.
  fs::copy(kSample / "files" / "apps" / "1001", data / "files" / "apps" / "1001");
  {
    // Opened for reading and writing, since writing alone would truncate the file. One byte at
    // offset 40 is overwritten and the length stays the same, so the size cannot give the change
    // away.
    std::fstream package(data / "files" / "apps" / "1001" / "setup-1001.sh", std::ios::in | std::ios::out | std::ios::binary);
    package.seekp(40);
    package.put('#');
  }
  Start(data);
  ASSERT_TRUE(engine->StartDownload(1, 1, "1001"));
  ASSERT_TRUE(WaitState(1, "1001", AppState::DownloadFailed));
  // The transfer itself succeeds; 7, DownloadFailed, follows only after 5, when the package is
  // checked.
  EXPECT_EQ(states, (std::vector<int>{1, 2, 4, 3, 5, 7}));
  EXPECT_FALSE(fs::exists(Package("1001")));
  EXPECT_FALSE(fs::exists(dir / "inst" / "tessaly-sample" / "1001"));
  EXPECT_EQ(counters.completedInstalls.load(), 0);
  // Gives a report sent by mistake time to arrive; counting at once could pass too early.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ReportsTo("/Home/Software/updSetuptime"), 0u);
  EXPECT_EQ(ReportsTo("/soft/kovani/success"), 0u);
  EXPECT_EQ(ReportsTo("/Home/Software/ifSuccess"), 0u);
}

TEST_F(EndToEnd, PauseAndContinueGiveTheSourceFile) {
  // The rate limit makes the transfer last long enough for the pause to land in the middle of it.
  Start(kSample, {"--rate", "1m"});
  settingsValues.SetDeletePackage(false);
  ASSERT_TRUE(engine->StartDownload(1, 1, "1001"));
  ASSERT_TRUE(WaitProgress(1, "1001", 10));
  engine->PauseDownload(1, 1, "1001");
  Apply(1, "1001");
  EXPECT_TRUE(Find(1, "1001").paused);
  // Lets progress already under way at the pause arrive, so that the value read next is a settled
  // one. The second wait then shows that it no longer moves.
  std::this_thread::sleep_for(300ms);
  Apply(1, "1001");
  const int pausedAt = Find(1, "1001").progress;
  ASSERT_FALSE(FilesIn(dir / "dl" / "1001").empty());  // the partial file stays
  // Together with the line above, this shows that the partial file has another name: the final
  // name appears only when the download is complete.
  EXPECT_FALSE(fs::exists(Package("1001")));
  std::this_thread::sleep_for(300ms);
  Apply(1, "1001");
  EXPECT_EQ(Find(1, "1001").progress, pausedAt);
  engine->ContinueDownload(1, 1, "1001");
  ASSERT_TRUE(WaitState(1, "1001", AppState::Installed));
  // Equal bytes show that the resumed part joins the first without a gap or overlap. The package
  // is still there to compare because its deletion was switched off above.
  EXPECT_EQ(ReadFile(Package("1001")), ReadFile(Source("1001")));
}

TEST_F(EndToEnd, CancelMidDownloadLeavesNoPartialFile) {
  Start(kSample, {"--rate", "1m"});
  ASSERT_TRUE(engine->StartDownload(1, 1, "1001"));
  ASSERT_TRUE(WaitProgress(1, "1001", 10));
  engine->CancelDownload(1, 1, "1001");
  ASSERT_TRUE(WaitState(1, "1001", AppState::Cancelled, 5s));
  EXPECT_EQ(counters.activeDownloads.load(), 0);
  // A late callback could still overwrite the state or create the file again, so both are checked
  // after a pause.
  std::this_thread::sleep_for(500ms);
  Apply(1, "1001");
  EXPECT_EQ(Find(1, "1001").state, static_cast<int>(AppState::Cancelled));
  EXPECT_TRUE(FilesIn(dir / "dl" / "1001").empty());
}

TEST_F(EndToEnd, ShutdownEndsAHungInstallerWithinTheBound) {
  // Ten minutes is far beyond the bound tested below, so an early end can only come from the
  // shutdown.
  setenv("TESSALY_SAMPLE_SECONDS", "600", 1);
  Start(kSample);
  ASSERT_TRUE(engine->StartDownload(1, 1, "1001"));
  ASSERT_TRUE(WaitState(1, "1001", AppState::Installing));
  // The state alone does not prove that the installer is running; its log does. Otherwise the
  // shutdown might find no process to stop.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "inst" / "tessaly-sample" / "1001" / "install.log"); }));
  const auto start = Clock::now();
  engine.reset();
  EXPECT_LT(Clock::now() - start, CCmdCommandOp::kStopGrace + 3s);
  // The installer writes "finished=" when it completes, so its absence shows that it was stopped.
  EXPECT_EQ(ReadFile(dir / "inst" / "tessaly-sample" / "1001" / "install.log").find("finished="), std::string::npos);
}

TEST_F(EndToEnd, ShutdownWithFourTransfersRunning) {
  Start(kSample, {"--rate", "256k"});
  const std::vector<std::string> ids = {"1001", "1002", "1003"};
  for (const auto& id : ids) ASSERT_TRUE(engine->StartDownload(1, 1, id));
  ASSERT_TRUE(engine->StartDownload(2, 2, "1101"));
  // Apply handles the events of all four downloads although it is given one id, because they share
  // the queue. Progress on 1003 and 1101 shows that both lists are really transferring before the
  // engine is destroyed.
  ASSERT_TRUE(WaitFor([&] {
    Apply(1, "1001");
    return counters.activeDownloads.load() == 4 && Find(2, "1101").progress > 0 && Find(1, "1003").progress > 0;
  }));
  const auto start = Clock::now();
  engine.reset();
  EXPECT_LT(Clock::now() - start, 3s);
  std::this_thread::sleep_for(300ms);  // a late callback would find freed memory here
  for (const char* id : {"1001", "1002", "1003", "1101"}) EXPECT_TRUE(FilesIn(dir / "dl" / id).empty()) << id;
}

// Closed mid-download: the transfer's file and its exact record stay; at the next start the
// row shows paused at its percent, and a continue goes on from there to the whole package.
TEST_F(EndToEnd, ADownloadClosedMidWayContinuesAfterARestart) {
  Start(kSample, {"--rate", "1m"});
  CStateDb journal(dir / "state" / "tessaly.db");
  engine.reset();
  context.journal = &journal;
  engine = std::make_unique<CAppEngine>(&owner, context);
  settingsValues.SetDeletePackage(false);
  ASSERT_TRUE(engine->StartDownload(1, 1, "1001"));
  ASSERT_TRUE(WaitProgress(1, "1001", 30));
  // A checkpoint came meanwhile; the close replaces it with the exact record.
  engine->Downloads().FlushJournal();
  ASSERT_EQ(journal.Downloads().size(), 1u);
  EXPECT_TRUE(journal.Downloads()[0].checkpoint);
  engine.reset();
  const auto entries = journal.Downloads();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].checkpoint);
  EXPECT_GE(entries[0].percent, 30);
  ASSERT_TRUE(fs::exists(fs::path(entries[0].partialFile)));

  // The next start, with the same catalog.
  AppInstallItem fresh = Find(1, "1001");
  fresh.state = static_cast<int>(AppState::Idle);
  fresh.progress = 0;
  catalog->UpdateApp(1, "1001", fresh);
  engine = std::make_unique<CAppEngine>(&owner, context);
  engine->Downloads().RestoreInterrupted();
  Apply(1, "1001");
  EXPECT_TRUE(Find(1, "1001").paused);
  EXPECT_EQ(Find(1, "1001").state, static_cast<int>(AppState::Downloading));
  EXPECT_EQ(Find(1, "1001").progress, entries[0].percent);
  engine->ContinueDownload(1, 1, "1001");
  // Every percent from here on is at least the one it was closed at: nothing starts from zero.
  int lowest = 100;
  ASSERT_TRUE(WaitFor(
      [&] {
        EngineEvent event;
        while (events.Pop(event)) {
          if (event.code == static_cast<int>(EngineEventCode::DownloadProgress)) lowest = std::min(lowest, event.percent);
          engine->HandleEvent(event);
        }
        return Find(1, "1001").state == static_cast<int>(AppState::Installed);
      },
      60s));
  EXPECT_GE(lowest, entries[0].percent);
  EXPECT_EQ(ReadFile(Package("1001")), ReadFile(Source("1001")));
  engine->Downloads().FlushJournal();
  EXPECT_TRUE(journal.Downloads().empty());
  EXPECT_EQ(FilesIn(dir / "dl" / "1001"), std::vector<fs::path>{Package("1001")});
  engine.reset();
}

}  // namespace
}  // namespace tessaly
