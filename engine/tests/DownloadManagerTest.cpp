#include "engine/DownloadManager.h"

#include <gtest/gtest.h>

#include "common/Text.h"
#include "engine/tests/FakeFetch.h"
#include "engine/tests/TestSupport.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using fake::FetchCallsOf;

// Adds nothing to the interface: the target test only needs the manager to have some owner.
class StubOwner : public IOwnerWindow {};

class Downloads : public ::testing::Test {
 protected:
  Downloads() : dir(FreshDir("downloads")), catalog(nullptr, settings, dir / "prog") {
    fake::ResetFetch();
    UseLocal(context, catalog, events, ui, settings, counters);
    context.fetch = fake::FetchFunctions();
    context.trust = [](const fs::path&) { return true; };
    // The pump thread idles; each test drives the pump step itself.
    context.timing.pump = std::chrono::hours(1);
    context.timing.install = std::chrono::hours(1);
    settings.SetDownloadFolder((dir / "dl").wstring());
  }
  ~Downloads() override { fs::remove_all(dir); }

  // The package file lies under prog/Download while the download folder is dl, so a target such as
  // dl/a/a.sh shows that the path was moved. The two 3s come back in each event for the request,
  // and 1000 is the size passed to open.
  DownloadRequest Request(const std::string& id) const {
    return DownloadRequest{3, 3, 1000, id, "http://h/p/" + id + ".sh",
                           (dir / "prog" / "Download" / id / (id + ".sh")).wstring()};
  }

  // Order matters: catalog is constructed from dir and settings, so both must be declared before
  // it.
  fs::path dir;
  CSettings settings;
  EngineCounters counters;
  CEventQueue events;
  CEventQueue ui;
  CAppCatalog catalog;
  EngineContext context;
};

// Follows slot reuse: a to d take handles 1 to 4, e takes handle 2 after b fails, and f takes
// handle 3 after c is cancelled. The list of opens keeps growing, so index 4 is the fifth open of
// the whole test.
TEST_F(Downloads, SixRequestsOnFourSlots) {
  CDownloadManager manager(context);
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) ASSERT_TRUE(manager.Enqueue(Request(id)));
  auto queued = Drain(events);
  ASSERT_EQ(queued.size(), 6u);
  for (const auto& ev : queued) EXPECT_EQ(std::get<0>(ev), 310);
  EXPECT_TRUE(FetchCallsOf("open").empty());  // nothing starts before the pump

  manager.PumpStep();
  auto opens = FetchCallsOf("open");
  ASSERT_EQ(opens.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(opens[i].handle, i + 1);
    EXPECT_EQ(opens[i].url, "http://h/p/" + std::string(1, static_cast<char>('a' + i)) + ".sh");
    EXPECT_EQ(opens[i].size, 1000);
  }
  EXPECT_EQ(counters.activeDownloads.load(), 4);
  EXPECT_EQ(manager.PendingCount(), 2u);

  manager.PumpStep();  // no slot free: nothing starts
  EXPECT_EQ(FetchCallsOf("open").size(), 4u);

  fake::ReportStatus(2, 500);  // b fails
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{309, 3, 3, "b"}}));
  EXPECT_EQ(counters.activeDownloads.load(), 3);
  manager.PumpStep();
  opens = FetchCallsOf("open");
  ASSERT_EQ(opens.size(), 5u);
  EXPECT_EQ(opens[4].handle, 2);
  EXPECT_EQ(opens[4].url, "http://h/p/e.sh");

  // Cancel frees its slot at once.
  manager.Cancel(Request("c"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{308, 3, 3, "c"}}));
  ASSERT_EQ(FetchCallsOf("cancel").size(), 1u);
  EXPECT_EQ(FetchCallsOf("cancel")[0].handle, 3);
  // Back to 3 because e had filled the slot that b left, making it 4 again.
  EXPECT_EQ(counters.activeDownloads.load(), 3);
  manager.PumpStep();
  opens = FetchCallsOf("open");
  ASSERT_EQ(opens.size(), 6u);
  EXPECT_EQ(opens[5].handle, 3);
  EXPECT_EQ(opens[5].url, "http://h/p/f.sh");
  EXPECT_EQ(manager.PendingCount(), 0u);

  // 302 frees the slot and says nothing.
  fake::ReportStatus(1, 302);
  EXPECT_TRUE(Drain(events).empty());
  EXPECT_EQ(counters.activeDownloads.load(), 3);
  // Slots count from 0 and handles from 1, so handle 1 is slot 0.
  EXPECT_FALSE(manager.SlotsSnapshot()[0].busy);
}

// The pump wakes for a request and for a slot that comes free while requests wait.
TEST_F(Downloads, ThePumpStartsRequestsAsTheyComeAndAsSlotsFree) {
  // Replaces the fixture's hour so that the pump thread does the work; this test never calls
  // PumpStep and has to wait for the opens.
  context.timing.pump = 0ms;
  CDownloadManager manager(context);
  for (const char* id : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(manager.Enqueue(Request(id)));
  ASSERT_TRUE(WaitFor([&] { return FetchCallsOf("open").size() == 4; }));
  // Five requests less four slots leaves e waiting until handle 3 is freed below.
  EXPECT_EQ(manager.PendingCount(), 1u);
  fake::ReportStatus(3, 500);
  ASSERT_TRUE(WaitFor([&] { return FetchCallsOf("open").size() == 5; }));
  EXPECT_EQ(FetchCallsOf("open")[4].handle, 3);
  EXPECT_EQ(FetchCallsOf("open")[4].url, "http://h/p/e.sh");
  EXPECT_EQ(manager.PendingCount(), 0u);
}

// A request for an application already queued or transferring would fetch and install it
// twice; once its transfer has ended, a retry queues as usual.
TEST_F(Downloads, AQueuedOrTransferringApplicationIsNotQueuedAgain) {
  CDownloadManager manager(context);
  ASSERT_TRUE(manager.Enqueue(Request("a")));
  // The repeat of a pending request posts its 310 again but adds no entry, so two requests for a
  // and one for b leave two pending.
  ASSERT_TRUE(manager.Enqueue(Request("a")));
  ASSERT_TRUE(manager.Enqueue(Request("b")));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{310, 3, 3, "a"}, {310, 3, 3, "a"}, {310, 3, 3, "b"}}));
  EXPECT_EQ(manager.PendingCount(), 2u);
  manager.PumpStep();
  // Now that a is transferring, the repeat still returns true but posts nothing and queues
  // nothing.
  ASSERT_TRUE(manager.Enqueue(Request("a")));
  EXPECT_TRUE(Drain(events).empty());
  EXPECT_EQ(manager.PendingCount(), 0u);
  manager.PumpStep();
  ASSERT_EQ(FetchCallsOf("open").size(), 2u);

  fake::ReportStatus(1, 500);  // a fails: the retry queues
  manager.Cancel(Request("b"));
  // Discards the events of the failure and the cancel, so that only the retries are compared
  // below.
  Drain(events);
  ASSERT_TRUE(manager.Enqueue(Request("a")));
  ASSERT_TRUE(manager.Enqueue(Request("b")));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{310, 3, 3, "a"}, {310, 3, 3, "b"}}));
  EXPECT_EQ(manager.PendingCount(), 2u);
}

TEST_F(Downloads, LateReportsForACancelledTransferAreIgnored) {
  CDownloadManager manager(context);
  ASSERT_TRUE(manager.Enqueue(Request("a")));
  manager.PumpStep();
  manager.Cancel(Request("a"));
  Drain(events);
  // Callbacks the download engine had already begun when Cancel returned.
  fake::ReportProgress(1, 40);
  fake::ReportStatus(1, 301);
  fake::ReportStatus(1, 500);
  EXPECT_TRUE(Drain(events).empty());
  // Cancel had already brought the count from 1 to 0; the late final statuses must not release the
  // slot a second time.
  EXPECT_EQ(counters.activeDownloads.load(), 0);
}

TEST_F(Downloads, ProgressIsPostedOnlyWhenThePercentChanges) {
  CDownloadManager manager(context);
  manager.Enqueue(Request("a"));
  manager.PumpStep();
  Drain(events);
  // Five reports give two events, for 5 and 7, since a repeated percent is dropped. The events are
  // popped one by one here because the Ev tuples carry no percent or text.
  for (int percent : {5, 5, 7, 7, 7}) fake::ReportProgress(1, percent);
  EngineEvent event;
  ASSERT_TRUE(events.Pop(event));
  EXPECT_EQ(event.code, 305);
  EXPECT_EQ(event.percent, 5);
  EXPECT_EQ(event.text, L"5%");
  EXPECT_EQ(event.id, "a");
  ASSERT_TRUE(events.Pop(event));
  EXPECT_EQ(event.percent, 7);
  EXPECT_EQ(event.text, L"7%");
  EXPECT_FALSE(events.Pop(event));

  // The next transfer on that slot starts from the last percent it posted.
  fake::ReportStatus(1, 500);
  manager.Enqueue(Request("b"));
  manager.PumpStep();
  Drain(events);
  // The slot last posted 7 for a, so 7 for b is silent and 8 is the first to be posted.
  fake::ReportProgress(1, 7);
  EXPECT_TRUE(Drain(events).empty());
  fake::ReportProgress(1, 8);
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{305, 3, 3, "b"}}));
}

TEST_F(Downloads, ActionsOnPendingRequestsOnlyPostTheirEvent) {
  CDownloadManager manager(context);
  for (const char* id : {"a", "b", "c", "d", "e"}) manager.Enqueue(Request(id));
  manager.PumpStep();
  Drain(events);
  // With the slots held by a to d, e is still pending: the three calls post 306, 307 and 308 but
  // reach no fetch function and leave e in the queue.
  manager.Pause(Request("e"));
  manager.Continue(Request("e"));
  manager.Cancel(Request("e"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{306, 3, 3, "e"}, {307, 3, 3, "e"}, {308, 3, 3, "e"}}));
  EXPECT_TRUE(FetchCallsOf("pause").empty());
  EXPECT_TRUE(FetchCallsOf("cancel").empty());
  EXPECT_EQ(manager.PendingCount(), 1u);  // still starts later, as usual
  // Its row now reads cancelled and offers 安装: a click is heard, and the request stays one.
  manager.Enqueue(Request("e"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{310, 3, 3, "e"}}));
  EXPECT_EQ(manager.PendingCount(), 1u);

  // In contrast to e, b has a slot, so these calls do reach the fetch layer, with its handle 2.
  manager.Pause(Request("b"));
  manager.Continue(Request("b"));
  ASSERT_EQ(FetchCallsOf("pause").size(), 1u);
  EXPECT_EQ(FetchCallsOf("pause")[0].handle, 2);
  EXPECT_EQ(FetchCallsOf("continue")[0].handle, 2);
  EXPECT_TRUE(manager.SlotsSnapshot()[1].busy);  // pause keeps the slot
}

TEST_F(Downloads, CompletionQueuesTheInstallBeforeReportingTheDownload) {
  CatalogSession session;
  // Only "app" gets a record, so the two completed transfers differ in whether there is something
  // to install.
  session.records = {Record("app", {"下载工具类"})};
  catalog.LoadCatalog(session);
  settings.SetDownloadFolder((dir / "dl").wstring());
  CDownloadManager manager(context);
  manager.Enqueue(Request("app"));
  manager.Enqueue(Request("gone"));
  manager.PumpStep();
  Drain(events);
  fake::ReportStatus(1, 301);
  fake::ReportStatus(2, 303);
  // No record for "gone": nothing to install, but its download still completed.
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{311, 3, 3, "app"}, {304, 3, 3, "app"}, {304, 3, 3, "gone"}}));
  EXPECT_EQ(manager.InstallQueue().QueuedJobs(), 1u);
  EXPECT_EQ(counters.activeDownloads.load(), 0);
}

TEST_F(Downloads, TargetFollowsTheDownloadFolderWhenTheTransferStarts) {
  StubOwner owner;
  CDownloadManager manager(context);
  manager.Enqueue(Request("a"));
  manager.Enqueue(Request("b"));
  manager.PumpStep();
  // Changed after a and b have opened, so they keep their dl targets while c, opened by the next
  // step, goes under other.
  settings.SetDownloadFolder((dir / "other").wstring());
  manager.SetOwner(&owner);
  manager.Enqueue(Request("c"));
  DownloadRequest odd = Request("d");
  odd.packageFile = L"";  // a package name that got no file
  manager.Enqueue(odd);
  manager.PumpStep();
  const auto opens = FetchCallsOf("open");
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].target, (dir / "dl" / "a" / "a.sh").wstring());
  EXPECT_EQ(opens[2].target, (dir / "other" / "c" / "c.sh").wstring());
  EXPECT_FALSE(fs::exists(dir / "dl" / "a"));      // no owner yet: no folder made
  EXPECT_TRUE(fs::is_directory(dir / "other" / "c"));
  auto evs = Drain(events);
  // With no package file, d fails with a 309 instead of an open, and it is not counted among the
  // three active downloads.
  EXPECT_EQ(evs.back(), (Ev{309, 3, 3, "d"}));
  EXPECT_EQ(counters.activeDownloads.load(), 3);
}

// A failed download says why, in a few words, before the transfer where it can be seen then.
TEST_F(Downloads, AFailedDownloadSaysWhy) {
  StubOwner owner;
  const auto reasonOf = [&](const std::string& id) {
    std::wstring reason = L"(none)";
    for (const auto& ev : DrainEvents(events)) {
      if (ev.code == 309 && ev.id == id) reason = ev.text;
    }
    return reason;
  };
  struct Status {
    int code;
    std::wstring reason;
  } statuses[] = {{320, L"网络错误"}, {321, L"网络错误"}, {323, L"网络错误"}, {324, L"网络错误"}, {500, L"网络错误"},
                  {322, L"无法写入下载文件夹"}};
  for (const auto& status : statuses) {
    CDownloadManager manager(context);
    manager.SetOwner(&owner);
    manager.Enqueue(Request("a"));
    manager.PumpStep();
    ASSERT_EQ(fake::FetchCallsOf("open").size(), 1u);
    fake::ReportStatus(fake::FetchCallsOf("open")[0].handle, status.code);
    EXPECT_EQ(reasonOf("a"), status.reason) << status.code;
    fake::ResetFetch();
  }

  // Seen before the transfer: no Open.
  CDownloadManager manager(context);
  manager.SetOwner(&owner);
  DownloadRequest huge = Request("big");
  huge.sizeBytes = std::int64_t{1} << 62;
  manager.Enqueue(huge);
  manager.PumpStep();
  EXPECT_EQ(reasonOf("big"), L"磁盘空间不足");
  WriteFile(dir / "blocked", "a file where a folder would go");
  settings.SetDownloadFolder((dir / "blocked" / "dl").wstring());
  manager.Enqueue(Request("b"));
  manager.PumpStep();
  EXPECT_EQ(reasonOf("b"), L"无法写入下载文件夹");
  EXPECT_TRUE(fake::FetchCallsOf("open").empty());
  EXPECT_EQ(counters.activeDownloads.load(), 0);

  // Seen after it: the folder gone under the transfer, a package larger than the room.
  CDownloadManager late(context);  // no owner: nothing is made, so the folder is looked at only later
  settings.SetDownloadFolder((dir / "late").wstring());
  late.Enqueue(Request("c"));
  late.Enqueue(huge);
  late.PumpStep();
  const auto opens = fake::FetchCallsOf("open");
  ASSERT_EQ(opens.size(), 2u);
  WriteFile(dir / "late" / "c", "a file where the folder was");
  fake::ReportStatus(opens[0].handle, 322);
  EXPECT_EQ(reasonOf("c"), L"无法写入下载文件夹");
  fs::create_directories(dir / "late" / "big");
  fake::ReportStatus(opens[1].handle, 322);
  EXPECT_EQ(reasonOf("big"), L"磁盘空间不足");
}

TEST_F(Downloads, AStatusReportedFromInsideOpenFreesTheSlot) {
  CDownloadManager manager(context);
  DownloadRequest refused = Request("a");
  // The fake reports a failure for this address while open is still running.
  refused.url = "http://h/refused-at-once.sh";
  manager.Enqueue(refused);
  manager.Enqueue(Request("b"));
  Drain(events);
  manager.PumpStep();  // the callback takes the manager's lock again on the same thread
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{309, 3, 3, "a"}}));
  EXPECT_EQ(counters.activeDownloads.load(), 1);
  // One step handles both requests: a fails in slot 0 and b still starts in slot 1. A manager lock
  // that one thread could not take twice would hang in that step.
  const auto slots = manager.SlotsSnapshot();
  EXPECT_FALSE(slots[0].busy);
  EXPECT_TRUE(slots[1].busy);
}

TEST_F(Downloads, PackagePathUnderTheDownloadFolder) {
  struct Row {
    std::wstring packageFile;
    std::wstring target;
  } rows[] = {
      {L"/p/Download/123/setup.sh", L"/X/Download/123/setup.sh"},
      {L"/p/Download/123", L"/X/Download/Download/123"},  // a URL without "/": the application folder
      {L"", L""},
      {L"setup.sh", L""},
      {L"/setup.sh", L""},
  };
  for (const auto& row : rows) EXPECT_EQ(PackagePathUnder(row.packageFile, L"/X/Download"), row.target) << ToNarrow(row.packageFile);
}

TEST_F(Downloads, ShutdownPausesAndFreesEveryInstanceAndSkipsBrokenOnes) {
  // Makes the creation of instance 2 fail, and has to come before the manager is built. The four
  // requests then have three usable slots, handles 1, 3 and 4, and d stays pending.
  fake::ResetFetch({2});
  {
    CDownloadManager manager(context);
    for (const char* id : {"a", "b", "c", "d"}) manager.Enqueue(Request(id));
    manager.PumpStep();
    const auto opens = FetchCallsOf("open");
    ASSERT_EQ(opens.size(), 3u);  // the instance that could not be made gets no request
    EXPECT_EQ(opens[0].handle, 1);
    EXPECT_EQ(opens[1].handle, 3);
    EXPECT_EQ(opens[2].handle, 4);
  }
  // Read after the inner scope has destroyed the manager, so the list includes the calls made
  // during shutdown.
  const auto calls = fake::FetchCalls();
  std::vector<std::pair<std::string, int>> tail;
  for (const auto& call : calls) {
    if (call.function == "pause" || call.function == "free") tail.emplace_back(call.function, call.handle);
  }
  // Each instance is paused and then freed before the next one is touched, and handle 2, which was
  // never made, gets neither call.
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, int>>{
                      {"pause", 1}, {"free", 1}, {"pause", 3}, {"free", 3}, {"pause", 4}, {"free", 4}}));
  // A callback that arrives after shutdown finds no manager.
  fake::ReportStatus(1, 301);
  fake::ReportProgress(3, 50);
  // Neither the shutdown, the dropped request d nor the two late callbacks add an event to those
  // from Enqueue.
  EXPECT_TRUE(Drain(events).size() == 4u);  // only the four 310s
}

}  // namespace
}  // namespace tessaly
