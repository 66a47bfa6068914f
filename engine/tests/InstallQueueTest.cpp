#include "engine/InstallQueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "common/Text.h"
#include "engine/tests/TestSupport.h"
#include "platform/Process.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

// An installer that writes the arguments it got, one per line, beside itself.
constexpr const char* kInstaller = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";

class Installs : public ::testing::Test {
 protected:
  Installs() : dir(FreshDir("installs")), catalog(nullptr, settings, dir / "prog") {
    Reports::Get().Clear();
    CatalogSession session;
    session.records = {Record("app", {"办公类"}), Record("b", {"办公类"}), Record("c", {"办公类"})};
    catalog.LoadCatalog(session);
    settings.SetDownloadFolder((dir / "dl").wstring());
    settings.SetInstallFolder(L"/opt/安装 (x86)/$(x)");
    context.catalog = &catalog;
    context.engineQueue = &events;
    context.settings = &settings;
    context.counters = &counters;
    context.reports = RecordingReports();
    context.trust = [this](const fs::path& p) {
      trustAsked.push_back(p);
      return trusted;
    };
    context.timing.install = std::chrono::hours(1);
    context.timing.deleteRetry = 50ms;
  }
  ~Installs() override { fs::remove_all(dir); }

  InstallJob Job(const std::string& path = "--dir=") const {
    return InstallJob{8, 8, "app", "--silent 'two words'", path, (dir / "prog" / "Download" / "app" / "app.sh").wstring()};
  }
  fs::path Package() const { return dir / "dl" / "app" / "app.sh"; }
  void PlacePackage() const { WriteFile(Package(), kInstaller); }

  fs::path dir;
  CSettings settings;
  EngineCounters counters;
  CEventQueue events;
  CAppCatalog catalog;
  EngineContext context;
  bool trusted = true;
  std::vector<fs::path> trustAsked;
};

TEST(InstallCommand, Text) {
  struct Row {
    std::wstring package;
    std::string args;
    std::string path;
    std::string command;
  } rows[] = {
      {L"/d/a b/x.sh", "-q --mode=unattended", "--prefix=", "'/d/a b/x.sh' -q --mode=unattended --prefix='/opt'"},
      {L"/d/x.sh", "-q", "", "'/d/x.sh' -q"},
      {L"/d/x.sh", "", "", "'/d/x.sh' "},
      {L"/d/it's;$(x).sh", "-q", "", "'/d/it'\\''s;$(x).sh' -q"},
      {L"/d/软件.sh", "", "/D ", "'/d/软件.sh'  /D '/opt'"},
      {L"/d/x.sh", "-q 驱动|x '程 序'", "--dir=目录", "'/d/x.sh' -q '驱动'|x '程 序' --dir='目录''/opt'"},
  };
  for (const auto& row : rows) EXPECT_EQ(CInstallQueue::InstallCommand(row.package, row.args, row.path, L"/opt"), row.command);
  EXPECT_EQ(CInstallQueue::InstallCommand(L"/d/x.sh", "-q", "--target=", L"/opt/my apps (x86)/$(id)"),
            "'/d/x.sh' -q --target='/opt/my apps (x86)/$(id)'");
  EXPECT_EQ(CInstallQueue::DeleteCommand(L"/d/it's.sh"), "rm -f -- '/d/it'\\''s.sh'");
  // Characters where no quoting keeps them whole: no command at all.
  EXPECT_EQ(CInstallQueue::InstallCommand(L"/d/x.sh", "\"${u:-驱动}\"", "", L"/opt"), std::nullopt);
  EXPECT_EQ(CInstallQueue::InstallCommand(L"/d/x.sh", "-q", "--dir=$(printf 目录)", L"/opt"), std::nullopt);
}

TEST_F(Installs, EnqueueBuildsTheJobFromTheRecord) {
  CInstallQueue queue(context);
  EXPECT_TRUE(queue.Enqueue(8, 8, "absent"));
  EXPECT_TRUE(queue.Enqueue(0, 3, "app"));  // not in list 3
  EXPECT_TRUE(Drain(events).empty());
  EXPECT_EQ(queue.QueuedJobs(), 0u);
  EXPECT_TRUE(queue.Enqueue(8, 8, "app"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{311, 8, 8, "app"}}));
  EXPECT_EQ(queue.QueuedJobs(), 1u);
}

TEST_F(Installs, RunsTheInstallerWithTheCatalogsArgumentsAndReports) {
  struct Row {
    std::string path;
    bool deletePackage;
    std::string args;
  } rows[] = {
      {"--dir=", true, "--silent\ntwo words\n--dir=/opt/安装 (x86)/$(x)\n"},
      {"", false, "--silent\ntwo words\n"},
  };
  for (const auto& row : rows) {
    CInstallQueue queue(context);
    ASSERT_TRUE(queue.HasRunner());
    Reports::Get().Clear();
    counters.completedInstalls = 0;
    settings.SetDeletePackage(row.deletePackage);
    PlacePackage();
    ASSERT_TRUE(queue.RunJob(Job(row.path)));
    EXPECT_EQ(ReadFile(Package().string() + ".args"), row.args);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Package()) == !row.deletePackage; }));
    EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
    EXPECT_EQ(Reports::Get().Setups(), std::vector<std::string>{"app"});
    const auto installs = Reports::Get().Installs();
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].id, "app");
    EXPECT_EQ(installs[0].version, "2.0");
    EXPECT_EQ(installs[0].size, "1.5Kb");
    EXPECT_EQ(installs[0].name, "名称-app");
    EXPECT_EQ(counters.completedInstalls.load(), 1);
    EXPECT_EQ(counters.installRunning.load(), 0);
    ASSERT_FALSE(trustAsked.empty());
    EXPECT_EQ(trustAsked.back(), Package());
  }
}

TEST_F(Installs, PackageThatFailsItsCheckIsDeletedAndNeverRun) {
  trusted = false;
  CInstallQueue queue(context);
  PlacePackage();
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_FALSE(fs::exists(Package()));
  EXPECT_FALSE(fs::exists(Package().string() + ".args"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{309, 8, 8, "app"}}));
  EXPECT_TRUE(Reports::Get().Setups().empty());
  EXPECT_TRUE(Reports::Get().Installs().empty());
  EXPECT_EQ(counters.completedInstalls.load(), 0);
  EXPECT_EQ(counters.installRunning.load(), 0);
}

// rm on PATH is replaced by one that logs each call, so the delete attempts can be counted.
class DeleteLoop : public Installs {
 protected:
  DeleteLoop() {
    const auto bin = dir / "bin";
    WriteFile(bin / "rm", "#!/bin/sh\necho \"$@\" >> " + platform::ShellQuote((dir / "rm.log").string()) +
                              "\nexec /bin/rm \"$@\"\n");
    fs::permissions(bin / "rm", fs::perms::owner_all);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  }
  ~DeleteLoop() override { setenv("PATH", oldPath.c_str(), 1); }
  int RmCalls() const {
    const std::string log = ReadFile(dir / "rm.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  std::string oldPath;
};

TEST_F(DeleteLoop, APackageAlreadyGoneIsNotDeletedAgain) {
  CInstallQueue queue(context);
  WriteFile(Package(), "#!/bin/sh\n/bin/rm -f \"$0\"\n");  // the installer removes itself
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_FALSE(fs::exists(Package()));
  EXPECT_EQ(RmCalls(), 0);
}

TEST_F(DeleteLoop, APackageThatCannotBeRemovedGetsThreeAttempts) {
  CInstallQueue queue(context);
  // A folder stands for a package the system will not let go of (rm -f refuses folders).
  fs::create_directories(Package() / "inner");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue.RunJob(Job()));
  // The install thread makes the attempts on its own; the job has ended meanwhile.
  ASSERT_TRUE(WaitFor([&] { return queue.PendingDeletions() == 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * context.timing.deleteRetry);
  EXPECT_EQ(RmCalls(), 3);
  EXPECT_TRUE(fs::exists(Package()));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
}

TEST_F(Installs, WithoutARunnerNothingRunsButTheJobStillCounts) {
  CCmdCommandOp* other = CCmdCommandOp::CreateRunner();
  ASSERT_NE(other, nullptr);
  {
    CInstallQueue queue(context);
    EXPECT_FALSE(queue.HasRunner());
    PlacePackage();
    ASSERT_TRUE(queue.RunJob(Job()));
    EXPECT_FALSE(fs::exists(Package().string() + ".args"));
    EXPECT_TRUE(fs::exists(Package()));
    EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
    EXPECT_TRUE(Reports::Get().Setups().empty());
    EXPECT_EQ(Reports::Get().Installs().size(), 1u);
    EXPECT_EQ(counters.completedInstalls.load(), 1);
  }
  EXPECT_TRUE(CCmdCommandOp::ReleaseRunner(other));
}

TEST_F(Installs, LooksForThePackageUnderTheFolderInForceWhenTheJobRuns) {
  CInstallQueue queue(context);
  settings.SetDownloadFolder((dir / "moved").wstring());
  WriteFile(dir / "moved" / "app" / "app.sh", kInstaller);
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_TRUE(fs::exists(dir / "moved" / "app" / "app.sh.args"));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(dir / "moved" / "app" / "app.sh"); }));
}

// A batch is paced by its installers: each job starts as soon as the one before has ended,
// while the packages wait for their deletion, which the last one left at exit still gets.
TEST_F(Installs, ABatchRunsBackToBackWhileItsPackagesWaitForDeletion) {
  context.timing.install = 0ms;
  context.timing.deleteRetry = std::chrono::hours(1);
  // Each installer notes its start and end, so the order is read where it happens.
  const fs::path log = dir / "runs.log";
  const std::vector<std::string> ids = {"app", "b", "c"};
  for (const auto& id : ids) {
    const std::string to = " >> " + platform::ShellQuote(log.string()) + "\n";
    WriteFile(dir / "dl" / id / (id + ".sh"), "#!/bin/sh\necho start " + id + to + "echo end " + id + to);
  }
  auto queue = std::make_unique<CInstallQueue>(context);
  for (const auto& id : ids) queue->Enqueue(8, 8, id);
  ASSERT_TRUE(WaitFor([&] { return counters.completedInstalls.load() == 3; }));
  EXPECT_EQ(ReadFile(log), "start app\nend app\nstart b\nend b\nstart c\nend c\n");
  // The first job may start before the others are queued: the queued notes stand apart.
  std::vector<int> codes;
  int queued = 0;
  for (const auto& ev : Drain(events)) {
    if (std::get<0>(ev) == 311) ++queued;
    else codes.push_back(std::get<0>(ev));
  }
  EXPECT_EQ(queued, 3);
  EXPECT_EQ(codes, (std::vector<int>{301, 303, 301, 303, 301, 303}));
  // No deletion was due yet, and none held a job back.
  EXPECT_EQ(queue->PendingDeletions(), 3u);
  for (const auto& id : ids) EXPECT_TRUE(fs::exists(dir / "dl" / id / (id + ".sh"))) << id;
  queue.reset();
  for (const auto& id : ids) EXPECT_FALSE(fs::exists(dir / "dl" / id / (id + ".sh"))) << id;
}

// A reinstall whose download completes before the last install's package was deleted: the
// fresh package is installed, not deleted under its job.
TEST_F(Installs, AReinstallKeepsItsFreshPackage) {
  context.timing.install = 0ms;
  context.timing.deleteRetry = std::chrono::hours(1);
  CInstallQueue queue(context);
  PlacePackage();
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_EQ(queue.PendingDeletions(), 1u);
  fs::remove(Package().string() + ".args");
  PlacePackage();
  queue.Enqueue(8, 8, "app");
  EXPECT_EQ(queue.PendingDeletions(), 0u);
  ASSERT_TRUE(WaitFor([&] { return counters.completedInstalls.load() == 2; }));
  EXPECT_TRUE(fs::exists(Package().string() + ".args"));
  EXPECT_EQ(queue.PendingDeletions(), 1u);  // its own, after its install
}

TEST_F(Installs, ShutdownEndsAHungInstaller) {
  context.timing.install = 10ms;
  const fs::path pidFile = dir / "installer.pid";
  WriteFile(Package(), "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pidFile.string() + "'\nsleep 60\n");
  auto queue = std::make_unique<CInstallQueue>(context);
  queue->Enqueue(8, 8, "app");
  ASSERT_TRUE(WaitFor([&] { return counters.installRunning.load() == 1; }));
  // The installer has set its trap once it wrote its pid.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(pidFile).ends_with("\n"); }));
  const auto start = std::chrono::steady_clock::now();
  queue.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, CCmdCommandOp::kStopGrace + 2s);
  // The installer ignored TERM after its shell had gone; it must not outlive the shutdown.
  const std::string pid = ReadFile(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(WaitFor([&] {
    const std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }, 2s)) << "installer " << pid << " still runs";
}

}  // namespace
}  // namespace tessaly
