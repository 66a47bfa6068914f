// Downloads the program ended, continued at the next start, and packages used again.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "engine/AppEngine.h"
#include "engine/DownloadManager.h"
#include "engine/tests/FakeFetch.h"
#include "engine/tests/TestSupport.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using fake::FetchCallsOf;

// The database's journal, in memory.
class MemoryJournal : public IDownloadJournal {
 public:
  bool PutDownload(const InterruptedDownload& download) override {
    std::lock_guard guard(lock_);
    downloads_[download.id] = download;
    return true;
  }
  bool RemoveDownload(const std::string& id) override {
    std::lock_guard guard(lock_);
    downloads_.erase(id);
    return true;
  }
  std::vector<InterruptedDownload> Downloads() const override {
    std::lock_guard guard(lock_);
    std::vector<InterruptedDownload> out;
    for (const auto& [id, download] : downloads_) out.push_back(download);
    return out;
  }
  bool PutPackage(const DownloadedPackage& package) override {
    std::lock_guard guard(lock_);
    packages_[package.id] = package;
    return true;
  }
  std::optional<DownloadedPackage> Package(const std::string& id) const override {
    std::lock_guard guard(lock_);
    const auto found = packages_.find(id);
    return found == packages_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  mutable std::mutex lock_;  // guards both maps
  std::map<std::string, InterruptedDownload> downloads_;
  std::map<std::string, DownloadedPackage> packages_;
};

class Journal : public ::testing::Test {
 protected:
  Journal() : dir(FreshDir("journal")), catalog(nullptr, settings, dir / "prog") {
    fake::ResetFetch();
    Reports::Get().Clear();
    CatalogSession session;
    session.records = {Record("tool", {"办公类"}), Record("kit", {"办公类"})};
    catalog.LoadCatalog(session);
    settings.SetDownloadFolder((dir / "dl").wstring());
    UseLocal(context, catalog, events, ui, settings, counters);
    context.fetch = fake::ResumingFetchFunctions();
    context.reports = RecordingReports();
    context.trust = [](const fs::path&) { return true; };
    context.journal = &journal;
    context.timing.pump = std::chrono::hours(1);
    context.timing.install = std::chrono::hours(1);
  }
  ~Journal() override { fs::remove_all(dir); }

  DownloadRequest Request(const std::string& id) const {
    AppInstallItem item;
    std::int32_t position = 0;
    EXPECT_TRUE(catalog.FindApp(8, id, position, item));
    return DownloadRequest{8, 8, item.sizeBytes, id, item->url, item->packageFile, std::nullopt};
  }
  fs::path Package(const std::string& id) const { return dir / "dl" / id / (id + ".sh"); }

  fs::path dir;
  CSettings settings;
  EngineCounters counters;
  CEventQueue events;
  CEventQueue ui;
  CAppCatalog catalog;
  MemoryJournal journal;
  EngineContext context;
};

// A checkpoint while it runs, the exact record at the close; at the next start the row shows
// paused at its percent, and a continue opens the transfer with the record.
TEST_F(Journal, ADownloadEndedByTheProgramContinuesAtTheNextStart) {
  {
    CDownloadManager manager(context);
    manager.Enqueue(Request("tool"));
    manager.PumpStep();
    fake::ReportCheckpoint(1, 768);
    manager.FlushJournal();
    const auto entries = journal.Downloads();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].checkpoint);
    EXPECT_EQ(entries[0].bytesWritten, 768);
    EXPECT_EQ(entries[0].percent, 50);
    EXPECT_EQ(entries[0].partialFile, Package("tool").wstring() + L".1.part");
  }
  // The close kept the file: its exact record replaced the checkpoint.
  EXPECT_EQ(FetchCallsOf("keep").size(), 1u);
  auto entries = journal.Downloads();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].checkpoint);
  EXPECT_EQ(entries[0].bytesWritten, 500);

  fake::ResetFetch();
  Drain(events);
  CDownloadManager manager(context);
  manager.RestoreInterrupted();
  const auto restored = DrainEvents(events);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].code, static_cast<int>(EngineEventCode::DownloadPaused));
  EXPECT_EQ(restored[0].percent, 32);
  EXPECT_EQ(restored[0].text, L"32%");
  EXPECT_TRUE(manager.Interrupted("tool"));
  EXPECT_TRUE(FetchCallsOf("open").empty());

  manager.Continue(Request("tool"));
  manager.PumpStep();
  const auto resumed = FetchCallsOf("openResume");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].resumeBytes, 500);
  EXPECT_FALSE(resumed[0].resumeCheckpoint);
  EXPECT_EQ(resumed[0].target, Package("tool").wstring());
  EXPECT_FALSE(manager.Interrupted("tool"));
  // Done with: the entry goes.
  fake::ReportStatus(resumed[0].handle, 301);
  manager.FlushJournal();
  EXPECT_TRUE(journal.Downloads().empty());
}

// An entry nothing will continue goes with its partial file: cancelled, or its application
// gone from the catalog. A failed transfer's entry goes too.
TEST_F(Journal, AnEntryThatCannotGoOnIsDroppedWithItsFile) {
  const auto entry = [&](const std::string& id) {
    InterruptedDownload d;
    d.id = id;
    d.homeCategory = d.category = 8;
    d.url = "http://127.0.0.1:9/pkg/" + id + ".sh";
    d.partialFile = Package(id).wstring() + L".3.part";
    d.validator = "v";
    d.bytesWritten = d.fileSize = 100;
    d.percent = 6;
    WriteFile(fs::path(d.partialFile), std::string(100, 'x'));
    journal.PutDownload(d);
    return fs::path(d.partialFile);
  };
  const fs::path cancelled = entry("tool");
  const fs::path gone = entry("gone");
  const fs::path failed = entry("kit");
  CDownloadManager manager(context);
  manager.RestoreInterrupted();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(manager.Interrupted("tool"));
  manager.Cancel(Request("tool"));
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_FALSE(manager.Interrupted("tool"));
  manager.Enqueue(Request("kit"));
  manager.PumpStep();
  ASSERT_EQ(FetchCallsOf("openResume").size(), 1u);
  fake::ReportStatus(FetchCallsOf("openResume")[0].handle, 321);
  manager.FlushJournal();
  EXPECT_TRUE(journal.Downloads().empty());
  EXPECT_TRUE(fs::exists(failed)) << "the download engine removes its own file";
}

// A package on disk that is the one its download recorded is used again by a retry after a
// failed install and by a reinstall: no request. One that changed is downloaded again.
TEST_F(Journal, APackageIsFetchedOnce) {
  context.timing.pump = std::chrono::milliseconds(0);
  context.timing.install = std::chrono::milliseconds(0);
  settings.SetDeletePackage(false);
  // Each step waits for its attempt's end: the row may show the state it ends in before it began.
  FakeHistory history;
  context.history = &history;
  CAppEngine engine(nullptr, context);
  // Padded to the catalog's size; the status comes from a file the test writes.
  const fs::path status = dir / "status";
  std::string installer = "#!/bin/sh\nexit $(cat '" + status.string() + "')\n#";
  installer.resize(1536, 'x');
  const auto install = [&](const std::string& exitCode, bool expectDownload) {
    WriteFile(status, exitCode);
    const std::size_t opensBefore = FetchCallsOf("open").size();
    const std::size_t endedBefore = history.Ended().size();
    Drain(events);
    engine.StartDownload(8, 8, "tool");
    if (expectDownload) {
      EXPECT_TRUE(WaitFor([&] { return FetchCallsOf("open").size() == opensBefore + 1; }));
      if (FetchCallsOf("open").size() != opensBefore + 1) return;
      WriteFile(Package("tool"), installer);
      fake::ReportStatus(FetchCallsOf("open").back().handle, 301);
    }
    EXPECT_TRUE(WaitFor([&] { return history.Ended().size() == endedBefore + 1; }));
    EXPECT_TRUE(WaitFor([&] {
      const auto state = [&] {
        AppInstallItem item;
        std::int32_t position = 0;
        (void)catalog.FindApp(8, "tool", position, item);
        return item.state;
      };
      return state() == static_cast<int>(exitCode == "0" ? AppState::Installed : AppState::InstallFailed);
    }));
    EXPECT_EQ(FetchCallsOf("open").size(), opensBefore + (expectDownload ? 1 : 0));
  };
  {
    SCOPED_TRACE("first install, exit 3");
    install("3", true);
  }
  const auto recorded = journal.Package("tool");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->sha256, Sha256Sum(Package("tool")));
  EXPECT_EQ(recorded->sizeBytes, 1536);
  {
    SCOPED_TRACE("retry after exit 3");
    install("0", false);
  }
  {
    SCOPED_TRACE("reinstall with the package kept");
    install("0", false);
  }
  {
    SCOPED_TRACE("the package changed on disk");
    std::string changed = installer;
    changed.back() = 'y';
    WriteFile(Package("tool"), changed);
    install("0", true);
  }
}

}  // namespace
}  // namespace tessaly
