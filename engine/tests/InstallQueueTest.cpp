/*
 * Runs CInstallQueue against small shell scripts standing as packages in a fresh folder, and reads
 * what each run leaves behind: events, reports, counters, the log, the history and the files.
 * Tests work in one of two ways. Either the queue's own thread is held off by an hour's delay and
 * the test calls RunJob, which returns when the job is over, or the delay is short, jobs go in
 * through Enqueue and the test polls with WaitFor. The context must be settled before a queue is
 * built from it, while the settings may change later. Among the event codes, 311 marks a queued
 * job, 301 a start, 303 a success and 314 a failure.
 */
#include "engine/InstallQueue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "common/Text.h"
#include "engine/FailureReasons.h"
#include "engine/tests/TestSupport.h"
#include "platform/Process.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

// Wires a complete engine context around one folder that the destructor removes. Queues are locals
// of the tests, so they end before the members their context points to.
class Installs : public ::testing::Test {
 protected:
  Installs() : dir(FreshDir("installs")), catalog(nullptr, settings, dir / "prog") {
    // The reports are reached through a shared object, not a member, so what an earlier test left
    // there has to go first.
    Reports::Get().Clear();
    CatalogSession session;
    session.records = {Record("app", {"办公类"}), Record("b", {"办公类"}), Record("c", {"办公类"})};
    catalog.LoadCatalog(session);
    settings.SetDownloadFolder((dir / "dl").wstring());
    // The blank, the brackets and $(x) would be split or substituted by a shell, so a test that
    // finds this folder whole in the installer's words also shows that no shell read it.
    settings.SetInstallFolder(L"/opt/安装 (x86)/$(x)");
    context.catalog = &catalog;
    context.engineQueue = &events;
    context.settings = &settings;
    context.counters = &counters;
    context.reports = RecordingReports();
    // Notes the path and the bytes before afterCheck runs, so the notes show the package as the
    // check met it. The lock is held throughout, so afterCheck must not take trustLock itself.
    context.trust = [this](const fs::path& p) {
      std::lock_guard guard(trustLock);
      trustAsked.push_back(p);
      trustRead.push_back(ReadFile(p));
      if (afterCheck) afterCheck();
      return trusted;
    };
    // Long enough that the install thread starts no queued job during a test; those that want it
    // to run set a short delay before they build the queue.
    context.timing.install = std::chrono::hours(1);
    context.timing.deleteRetry = 50ms;
    context.history = &history;
    context.installLogFolder = dir / "logs";
  }
  ~Installs() override { fs::remove_all(dir); }

  // The path in the job lies under prog/Download, but the package is placed under dl, the download
  // folder in the settings. A run therefore succeeds only if the queue looks in the settings'
  // folder and not at the job's path.
  InstallJob Job(const std::string& path = "--dir=", const std::string& args = "--silent \"two words\"") const {
    return InstallJob{8, 8, "app", args, path, (dir / "prog" / "Download" / "app" / "app.sh").wstring()};
  }
  fs::path Package() const { return dir / "dl" / "app" / "app.sh"; }
  // Written by the recording installer with the words it received, so a missing file means that
  // the installer did not run.
  fs::path RecordFile() const { return dir / "argv"; }
  void PlacePackage() const { WriteFile(Package(), RecordingInstaller(RecordFile())); }
  // The error code form gives an empty list when the log folder was not made, where the plain
  // iterator would throw.
  std::vector<fs::path> Logs() const {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "logs", ec)) logs.push_back(entry.path());
    return logs;
  }

  // Members are built in this order and the catalog's constructor takes both the settings and dir,
  // so these two must stay above it.
  fs::path dir;
  CSettings settings;
  EngineCounters counters;
  CEventQueue events;
  CAppCatalog catalog;
  EngineContext context;
  FakeHistory history;
  // The verdict of the check. Tests change it between jobs, not during one, as it is written
  // without the lock.
  bool trusted = true;
  std::mutex trustLock;  // guards the two lists: the install thread asks too
  std::vector<fs::path> trustAsked;
  std::vector<std::string> trustRead;  // the bytes the check saw through the path it was given
  // Runs after the package was read and before the verdict is returned, the moment at which a test
  // can change the file on disk.
  std::function<void()> afterCheck;
};

TEST(InstallCommand, TextAndWords) {
  // One input in its two forms: the command as text, with package and folder in single quotes and
  // args and path copied as they are, and the words the installer gets. An empty path drops the
  // folder too. Path and folder make one word even across a blank: "/D " and /opt give "/D /opt".
  // A quote in the package name closes the quoting, is escaped and opens it again, so it's becomes
  // 'it'\''s'.
  struct Row {
    std::wstring package;
    std::string args;
    std::string path;
    std::string command;
    std::vector<std::string> words;
  } rows[] = {
      {L"/d/a b/x.sh", "-q --mode=unattended", "--prefix=", "'/d/a b/x.sh' -q --mode=unattended --prefix='/opt'",
       {"/d/a b/x.sh", "-q", "--mode=unattended", "--prefix=/opt"}},
      {L"/d/x.sh", "-q", "", "'/d/x.sh' -q", {"/d/x.sh", "-q"}},
      {L"/d/x.sh", "", "", "'/d/x.sh' ", {"/d/x.sh"}},
      {L"/d/it's;$(x).sh", "-q", "", "'/d/it'\\''s;$(x).sh' -q", {"/d/it's;$(x).sh", "-q"}},
      {L"/d/软件.sh", "", "/D ", "'/d/软件.sh'  /D '/opt'", {"/d/软件.sh", "/D /opt"}},
      {L"/d/x.sh", "-q 驱动|x \"程 序\"", "--dir=目录", "'/d/x.sh' -q 驱动|x \"程 序\" --dir=目录'/opt'",
       {"/d/x.sh", "-q", "驱动|x", "程 序", "--dir=目录/opt"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CInstallQueue::InstallCommand(row.package, row.args, row.path, L"/opt"), row.command);
    EXPECT_EQ(CInstallQueue::InstallWords(row.package, row.args, row.path, L"/opt"), row.words);
  }
  // Blanks and $(id) in the folder stay inside one pair of quotes in the text, and inside the last
  // word in the list.
  EXPECT_EQ(CInstallQueue::InstallCommand(L"/d/x.sh", "-q", "--target=", L"/opt/my apps (x86)/$(id)"),
            "'/d/x.sh' -q --target='/opt/my apps (x86)/$(id)'");
  EXPECT_EQ(CInstallQueue::InstallWords(L"/d/x.sh", "-q", "--target=", L"/opt/my apps (x86)/$(id)").back(),
            "--target=/opt/my apps (x86)/$(id)");
}

TEST(InstallCommand, LogFileNamesTheApplicationAndItsStart) {
  const std::int64_t when = 1767225600123;  // a moment, in milliseconds
  // The expected stamp is worked out in local time, so the test holds in any time zone. The last
  // three digits of the moment, 123, become the fraction.
  const std::string stamp = [&] {
    const std::time_t seconds = when / 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    return std::string(text) + ".123";
  }();
  // Bytes that do not suit a file name become underscores, and a name that would be empty or start
  // with a dot gets one in front. So "../../etc/x" turns into "_.._.._etc_x" and stays inside the
  // folder, and the two characters of "驱动", six bytes in UTF-8, give six underscores.
  const struct {
    std::string id;
    std::string name;
  } rows[] = {{"1001", "1001"}, {"../../etc/x", "_.._.._etc_x"}, {"", "_"}, {".hidden", "_.hidden"}, {"驱动", "______"}};
  for (const auto& row : rows) {
    EXPECT_EQ(CInstallQueue::LogFilePath("/l", row.id, when), fs::path("/l/" + row.name + "-" + stamp + ".log")) << row.id;
  }
}

TEST(InstallCommand, TheDefaultLogFolderIsTheUsersStateFolder) {
  // Copied into strings because setenv and unsetenv may invalidate the pointer getenv returned.
  // The environment belongs to the whole process, so both variables are put back at the end.
  const std::string oldState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // An absolute state folder wins, a relative one counts as unset and the home folder takes over,
  // and with neither the result is an empty path.
  const struct {
    const char* state;  // null: unset
    const char* home;
    fs::path folder;
  } rows[] = {
      {"/s", "/h", "/s/tessaly/logs"},
      {nullptr, "/h", "/h/.local/state/tessaly/logs"},
      {"relative", "/h", "/h/.local/state/tessaly/logs"},
      {nullptr, nullptr, ""},
  };
  for (const auto& row : rows) {
    row.state ? setenv("XDG_STATE_HOME", row.state, 1) : unsetenv("XDG_STATE_HOME");
    row.home ? setenv("HOME", row.home, 1) : unsetenv("HOME");
    // EXPECT and not ASSERT, since a fatal failure would leave the test before the variables are
    // restored.
    EXPECT_EQ(DefaultInstallLogFolder(), row.folder) << (row.state ? row.state : "unset");
  }
  oldState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  oldHome.empty() ? unsetenv("HOME") : setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(Installs, EnqueueBuildsTheJobFromTheRecord) {
  CInstallQueue queue(context);
  // True does not mean that a job was queued: an unknown id, or one that is not in the given list,
  // also returns true and leaves neither a job nor an event.
  EXPECT_TRUE(queue.Enqueue(8, 8, "absent"));
  EXPECT_TRUE(queue.Enqueue(0, 3, "app"));  // not in list 3
  EXPECT_TRUE(Drain(events).empty());
  EXPECT_EQ(queue.QueuedJobs(), 0u);
  EXPECT_TRUE(queue.Enqueue(8, 8, "app"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{311, 8, 8, "app"}}));
  EXPECT_EQ(queue.QueuedJobs(), 1u);
}

// The catalog's texts reach the package as words, no shell between: blanks and double quotes
// make the words, everything else stays as it is and nothing else runs.
TEST_F(Installs, CatalogTextsReachTheInstallerAsWords) {
  // The file that a shell would create on reading these texts. It is looked for once, after the
  // last row.
  const std::string pwned = (dir / "pwned").string();
  const std::string folder = ToNarrow(settings.InstallFolder());
  struct Row {
    std::string args;
    std::string path;
    // The words after the package's own path. Double quotes group and single quotes do not. Inside
    // double quotes a doubled quote stands for one, so "say ""hi""" gives say "hi", while "" alone
    // is an empty word. A tab separates like a blank.
    std::vector<std::string> words;
  } rows[] = {
      {"--silent \"two words\" 'single quoted'", "--dir=", {"--silent", "two words", "'single", "quoted'", "--dir=" + folder}},
      {"$(touch " + pwned + ") `touch " + pwned + "` ; touch " + pwned + " | touch " + pwned,
       "",
       {"$(touch", pwned + ")", "`touch", pwned + "`", ";", "touch", pwned, "|", "touch", pwned}},
      {">" + pwned + " && touch " + pwned + " * ?", "", {">" + pwned, "&&", "touch", pwned, "*", "?"}},
      {"\"say \"\"hi\"\"\" \"\" a\tb $HOME", "", {"say \"hi\"", "", "a", "b", "$HOME"}},
      {"驱动|x \"程 序\"", "--dir=目录 $HOME;", {"驱动|x", "程 序", "--dir=目录 $HOME;" + folder}},
      {"", "", {}},
  };
  CInstallQueue queue(context);
  ASSERT_TRUE(queue.HasRunner());
  // The package is kept, so no deletion left over from one row can hit the package placed for the
  // next.
  settings.SetDeletePackage(false);
  for (const auto& row : rows) {
    // Without this the words of the previous row could pass for those of an installer that did not
    // start.
    fs::remove(RecordFile());
    PlacePackage();
    ASSERT_TRUE(queue.RunJob(Job(row.path, row.args)));
    EXPECT_EQ(RecordedWords(RecordFile()), row.words) << row.args << " " << row.path;
    const auto evs = DrainEvents(events);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].code, 303) << row.args;
  }
  EXPECT_FALSE(fs::exists(pwned));
}

// However the installer ends decides the row: only exit status 0 installs, reports and counts,
// and only then does the package go.
TEST_F(Installs, TheOutcomeDecidesTheState) {
  // Made by the installer itself. The cancel row waits for it before cancelling, and in the
  // refused row it must not appear.
  const fs::path started = dir / "started";
  const std::string mark = "touch '" + started.string() + "'\n";
  struct Row {
    const char* name;
    // The rows that hang use exec, so that sleep takes over the shell's process and the process
    // that was started is the one that has to end.
    std::string program;
    std::string args = "--silent";
    // Zero leaves the limit of the context as it is.
    std::chrono::milliseconds limit = 0ms;
    bool cancel = false;
    InstallOutcome outcome = InstallOutcome::Succeeded;
    // Its meaning follows the outcome: the exit status, the number of the signal, or the error
    // number when the start failed. A refused job has 0.
    int status = 0;
    std::wstring reason;
    // What the log holds after the command: standard output and standard error together, in the
    // order written.
    std::string output;
  } rows[] = {
      {"exit 0", "#!/bin/sh\necho installing; echo warning >&2\n", "--silent", 0ms, false, InstallOutcome::Succeeded, 0,
       L"", "installing\nwarning\n"},
      {"exit 1", "#!/bin/sh\necho failed >&2; exit 1\n", "--silent", 0ms, false, InstallOutcome::ExitStatus, 1, L"退出码 1",
       "failed\n"},
      {"exit 3", "#!/bin/sh\nexit 3\n", "--silent", 0ms, false, InstallOutcome::ExitStatus, 3, L"退出码 3", ""},
      {"exit 255", "#!/bin/sh\nexit 255\n", "--silent", 0ms, false, InstallOutcome::ExitStatus, 255, L"退出码 255", ""},
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", "--silent", 0ms, false, InstallOutcome::Signal, SIGKILL,
       L"被信号 9 终止", ""},
      {"not startable", "no interpreter line, no program\n", "--silent", 0ms, false, InstallOutcome::NotStarted, ENOEXEC,
       L"无法启动", ""},
      {"refused", "#!/bin/sh\n" + mark, "--dir=\xff", 0ms, false, InstallOutcome::Refused, 0, L"参数无效", ""},
      {"time limit", "#!/bin/sh\necho waiting\nexec sleep 60\n", "--silent", 300ms, false, InstallOutcome::TimedOut,
       SIGTERM, L"已超时", "waiting\n"},
      {"cancel", "#!/bin/sh\necho waiting\n" + mark + "exec sleep 60\n", "--silent", 0ms, true, InstallOutcome::Cancelled,
       SIGTERM, L"已取消", "waiting\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reports::Get().Clear();
    history.Clear();
    counters.completedInstalls = 0;
    // The log count below is per row, so the logs of the row before must go.
    fs::remove_all(dir / "logs");
    fs::remove(started);
    settings.SetDeletePackage(true);
    if (row.limit.count() > 0) context.timing.installTimeLimit = row.limit;
    WriteFile(Package(), row.program);
    // Taken before the run, because a successful one deletes the package.
    const std::string sha = Sha256Sum(Package());
    CInstallQueue queue(context);
    const InstallJob job = Job("", row.args);
    if (row.cancel) {
      // RunJob blocks until the installer ends, so the cancel has to come from a second thread. It
      // waits for the marker because the expected answer, Ending, is for an installer already
      // running.
      std::thread canceller([&] {
        ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }));
        EXPECT_EQ(queue.Cancel("app"), CInstallQueue::CancelResult::Ending);
      });
      ASSERT_TRUE(queue.RunJob(job));
      canceller.join();
    } else {
      ASSERT_TRUE(queue.RunJob(job));
    }
    // Back to the default before the next row. With 300 ms still in force, the cancel row could
    // end as timed out.
    context.timing.installTimeLimit = EngineTiming().installTimeLimit;
    const bool succeeded = row.outcome == InstallOutcome::Succeeded;

    const auto evs = DrainEvents(events);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].code, succeeded ? 303 : 314);
    EXPECT_EQ(evs[0].text, row.reason);
    // The start is reported whatever follows; the completion and the count only for a success.
    EXPECT_EQ(Reports::Get().Setups(), std::vector<std::string>{"app"});
    EXPECT_EQ(Reports::Get().Installs().size(), succeeded ? 1u : 0u);
    EXPECT_EQ(counters.completedInstalls.load(), succeeded ? 1 : 0);
    EXPECT_EQ(counters.installRunning.load(), 0);
    if (succeeded) {
      // The install thread deletes the package after RunJob has returned, hence the wait, with the
      // queue still alive.
      EXPECT_TRUE(WaitFor([&] { return !fs::exists(Package()); }));
    } else {
      // A failed install schedules no deletion, so the package stays there for a retry.
      EXPECT_EQ(queue.PendingDeletions(), 0u);
      EXPECT_TRUE(fs::exists(Package()));
    }
    EXPECT_FALSE(row.outcome == InstallOutcome::Refused && fs::exists(started));

    // One log, the command first.
    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string command = CInstallQueue::InstallCommand(Package().wstring(), row.args, "", settings.InstallFolder());
    // The command is logged even when the package was refused or could not start, and it shows the
    // real path under dl, not the one in the job.
    EXPECT_EQ(ReadFile(logs[0]), "$ " + command + "\n" + row.output);

    const auto begun = history.Begun();
    const auto ended = history.Ended();
    ASSERT_EQ(begun.size(), 1u);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(begun[0].id, "app");
    EXPECT_EQ(begun[0].name, L"名称-app");
    EXPECT_EQ(begun[0].version, L"2.0");
    EXPECT_EQ(begun[0].sizeText, L"1.5Kb");
    // 1536 bytes are 1.5 times 1024, the size text above.
    EXPECT_EQ(begun[0].sizeBytes, 1536);
    EXPECT_EQ(begun[0].installFolder, settings.InstallFolder());
    EXPECT_EQ(begun[0].packageSha256, sha);
    EXPECT_EQ(begun[0].logFile, logs[0].string());
    EXPECT_EQ(begun[0].outcome, InstallOutcome::Running);
    EXPECT_GT(begun[0].startedAt, 0);
    // The number of the attempt that is being ended. It is 1 in each row because the history was
    // cleared.
    EXPECT_EQ(ended[0].first, 1);
    EXPECT_EQ(ended[0].second.outcome, row.outcome);
    EXPECT_EQ(ended[0].second.status, row.status);
    // Not strictly greater, since a quick installer can begin and end at the same recorded time.
    EXPECT_GE(ended[0].second.endedAt, begun[0].startedAt);
    EXPECT_EQ(ended[0].second.logFile, logs[0].string());
  }
}

TEST_F(Installs, WithoutHistoryOrLogFolderNothingIsKept) {
  context.history = nullptr;
  context.installLogFolder.clear();
  {
    // The block ends this queue before the next is built; while one holds the runner, another gets
    // none.
    CInstallQueue queue(context);
    PlacePackage();
    ASSERT_TRUE(queue.RunJob(Job()));
    EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
    EXPECT_TRUE(Logs().empty());
  }
  // A history that cannot write: the attempt is not ended either, and the install goes on.
  context.history = &history;
  history.FailWrites(true);
  CInstallQueue failing(context);
  PlacePackage();
  ASSERT_TRUE(failing.RunJob(Job()));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
  // The fake also lists the attempt it refused to write, so 1 shows that the queue asked.
  EXPECT_EQ(history.Begun().size(), 1u);
  EXPECT_TRUE(history.Ended().empty());
}

TEST_F(Installs, PackageThatFailsItsCheckIsDeletedAndNeverRun) {
  trusted = false;
  CInstallQueue queue(context);
  PlacePackage();
  ASSERT_TRUE(queue.RunJob(Job()));
  // Already gone when RunJob returns, without waiting for the install thread as the deletion after
  // an install does.
  EXPECT_FALSE(fs::exists(Package()));
  EXPECT_FALSE(fs::exists(RecordFile()));
  const auto evs = DrainEvents(events);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].code, 309);
  EXPECT_EQ(evs[0].text, L"签名无效");
  EXPECT_TRUE(Reports::Get().Setups().empty());
  EXPECT_TRUE(Reports::Get().Installs().empty());
  EXPECT_TRUE(history.Begun().empty());
  EXPECT_EQ(counters.completedInstalls.load(), 0);
  EXPECT_EQ(counters.installRunning.load(), 0);
}

// What was checked is what runs: a file put in the package's place after the check is never
// started, and the check read the package through its open descriptor.
TEST_F(Installs, AFileSwappedInAfterTheCheckIsNotWhatRuns) {
  const fs::path swapped = dir / "swapped";
  const std::string original = RecordingInstaller(RecordFile());
  WriteFile(Package(), original);
  WriteFile(dir / "other.sh", "#!/bin/sh\ntouch '" + swapped.string() + "'\n");
  // Executable like a real package, so if it does not run, missing permission is not the reason.
  fs::permissions(dir / "other.sh", fs::perms::owner_all);
  // The rename gives the path to another file, while a descriptor opened earlier still leads to
  // the first one.
  afterCheck = [&] { fs::rename(dir / "other.sh", Package()); };
  CInstallQueue queue(context);
  ASSERT_TRUE(queue.RunJob(Job("", "--checked")));
  EXPECT_EQ(RecordedWords(RecordFile()), std::vector<std::string>{"--checked"});
  EXPECT_FALSE(fs::exists(swapped));
  ASSERT_EQ(trustAsked.size(), 1u);
  // A path of this form leads to the open file itself, whatever now stands under the package's
  // name.
  EXPECT_TRUE(trustAsked[0].string().starts_with("/proc/self/fd/")) << trustAsked[0];
  EXPECT_EQ(trustRead[0], original);
  // The digest is of the file that ran.
  EXPECT_EQ(history.Begun().at(0).packageSha256.size(), 64u);
  EXPECT_NE(history.Begun().at(0).packageSha256, Sha256Sum(Package()));
}

TEST_F(Installs, APackageAlreadyGoneIsNotDeletedAgain) {
  CInstallQueue queue(context);
  WriteFile(Package(), "#!/bin/sh\n/bin/rm -f \"" + Package().string() + "\"\n");  // the installer removes itself
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_FALSE(fs::exists(Package()));
  // A deletion is scheduled only for a package that is still there after the install.
  EXPECT_EQ(queue.PendingDeletions(), 0u);
}

TEST_F(Installs, APackageThatCannotBeRemovedGetsThreeAttempts) {
  context.trust = [](const fs::path&) { return true; };
  CInstallQueue queue(context);
  // The installer puts a folder in its package's place: one the system will not delete as a file.
  WriteFile(Package(), "#!/bin/sh\nrm -f '" + Package().string() + "'; mkdir -p '" + (Package() / "inner").string() + "'\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue.RunJob(Job()));
  ASSERT_EQ(queue.PendingDeletions(), 1u);
  // The install thread makes the attempts on its own; the job has ended meanwhile.
  ASSERT_TRUE(WaitFor([&] { return queue.PendingDeletions() == 0; }));
  // Each attempt, the first included, comes after a wait: three times 50 ms make at least 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * context.timing.deleteRetry);
  // After the third attempt the entry is dropped and the folder stays. The install still counts as
  // a success and no further event follows.
  EXPECT_TRUE(fs::exists(Package() / "inner"));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
}

// Nothing can run without the runner: a failure that counts for nothing.
TEST_F(Installs, WithoutARunnerNothingRunsAndTheInstallFails) {
  // Takes the runner before the queue can, which leaves the queue without one. It is released at
  // the end, or queues built later in this process would have none either.
  CCmdCommandOp* other = CCmdCommandOp::CreateRunner();
  ASSERT_NE(other, nullptr);
  {
    CInstallQueue queue(context);
    EXPECT_FALSE(queue.HasRunner());
    PlacePackage();
    ASSERT_TRUE(queue.RunJob(Job()));
    EXPECT_FALSE(fs::exists(RecordFile()));
    EXPECT_TRUE(fs::exists(Package()));
    const auto evs = DrainEvents(events);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].code, 314);
    EXPECT_EQ(evs[0].text, L"无法启动");
    EXPECT_TRUE(Reports::Get().Setups().empty());
    EXPECT_TRUE(Reports::Get().Installs().empty());
    EXPECT_EQ(counters.completedInstalls.load(), 0);
  }
  EXPECT_TRUE(CCmdCommandOp::ReleaseRunner(other));
}

TEST_F(Installs, LooksForThePackageUnderTheFolderInForceWhenTheJobRuns) {
  CInstallQueue queue(context);
  // Changed after the queue was built, so the folder must be read when the job runs and not kept
  // from the start.
  settings.SetDownloadFolder((dir / "moved").wstring());
  WriteFile(dir / "moved" / "app" / "app.sh", RecordingInstaller(RecordFile()));
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_TRUE(fs::exists(RecordFile()));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(dir / "moved" / "app" / "app.sh"); }));
}

// A batch is paced by its installers: each job starts as soon as the one before has ended,
// while the packages wait for their deletion, which the last one left at exit still gets.
TEST_F(Installs, ABatchRunsBackToBackWhileItsPackagesWaitForDeletion) {
  context.timing.install = 0ms;
  // No deletion comes due during the batch, which makes the count of three below exact.
  context.timing.deleteRetry = std::chrono::hours(1);
  // Each installer notes its start and end, so the order is read where it happens.
  const fs::path log = dir / "runs.log";
  const std::vector<std::string> ids = {"app", "b", "c"};
  for (const auto& id : ids) {
    const std::string to = " >> " + platform::ShellQuote(log.string()) + "\n";
    WriteFile(dir / "dl" / id / (id + ".sh"), "#!/bin/sh\necho start " + id + to + "echo end " + id + to);
  }
  // Held by pointer so that the test can end the queue and look at the files afterwards.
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
  // Ending the queue carries out the deletions still waiting, though their hour has not passed.
  queue.reset();
  for (const auto& id : ids) EXPECT_FALSE(fs::exists(dir / "dl" / id / (id + ".sh"))) << id;
}

// An installer that hangs holds the queue only until its time limit; a job still waiting can be
// taken out before it starts.
TEST_F(Installs, AHungInstallerLetsTheNextJobsGoOn) {
  context.timing.install = 0ms;
  context.timing.installTimeLimit = 300ms;
  const fs::path started = dir / "started";
  WriteFile(dir / "dl" / "app" / "app.sh", "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 60\n");
  WriteFile(dir / "dl" / "b" / "b.sh", "#!/bin/sh\nexec sleep 60\n");
  WriteFile(dir / "dl" / "c" / "c.sh", RecordingInstaller(RecordFile()));
  std::vector<EngineEvent> seen;
  // Draining takes the events away, so each poll adds them to seen. Otherwise the events of "app"
  // would be lost while waiting for "c".
  auto ended = [&](const std::string& id) {
    for (auto& ev : DrainEvents(events)) seen.push_back(ev);
    return std::any_of(seen.begin(), seen.end(), [&](const EngineEvent& e) { return e.id == id && (e.code == 303 || e.code == 314); });
  };
  CInstallQueue queue(context);
  queue.Enqueue(8, 8, "app");
  // Once the marker exists "app" occupies the queue, so "b" is certain to be still waiting when it
  // is cancelled.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }));
  // "b" waits behind "app": taken out, it never runs.
  queue.Enqueue(8, 8, "b");
  EXPECT_EQ(queue.Cancel("b"), CInstallQueue::CancelResult::Removed);
  EXPECT_EQ(queue.Cancel("b"), CInstallQueue::CancelResult::None);
  queue.Enqueue(8, 8, "c");
  ASSERT_TRUE(WaitFor([&] { return ended("c"); }));
  std::vector<std::pair<std::string, int>> outcomes;
  for (const auto& ev : seen) {
    if (ev.code == 303 || ev.code == 314 || ev.code == 301) outcomes.emplace_back(ev.id, ev.code);
  }
  // "app" fails at its limit of 300 ms, "b" has no start at all and "c" runs through.
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, int>>{{"app", 301}, {"app", 314}, {"c", 301}, {"c", 303}}));
  EXPECT_TRUE(fs::exists(RecordFile()));
  EXPECT_EQ(counters.completedInstalls.load(), 1);
}

// A retry installs the package that is still there; one that no longer passes its check is
// downloaded again, not reported as a failed download.
TEST_F(Installs, ARetryWhosePackageNoLongerPassesIsDownloadedAgain) {
  std::vector<std::string> asked;
  // The queue calls this in place of reporting a failure when the package of a retry fails its
  // check.
  CInstallQueue queue(context, [&](int home, int category, const std::string& id) {
    asked.push_back(std::to_string(home) + "/" + std::to_string(category) + "/" + id);
  });
  InstallJob job = Job();
  job.retry = true;
  PlacePackage();
  ASSERT_TRUE(queue.RunJob(job));
  EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}}));
  EXPECT_TRUE(asked.empty());
  trusted = false;
  PlacePackage();
  ASSERT_TRUE(queue.RunJob(job));
  // No 309 here, unlike for a first install with the same verdict, because the row goes on with a
  // new download.
  EXPECT_TRUE(Drain(events).empty());
  EXPECT_EQ(asked, std::vector<std::string>{"8/8/app"});
  EXPECT_FALSE(fs::exists(Package()));
}

// A reinstall whose download completes before the last install's package was deleted: the
// fresh package is installed, not deleted under its job.
TEST_F(Installs, AReinstallKeepsItsFreshPackage) {
  // The install thread holds the queued job; the test plays it, so nothing races the checks.
  context.timing.install = std::chrono::hours(1);
  context.timing.deleteRetry = std::chrono::hours(1);
  CInstallQueue queue(context);
  PlacePackage();
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_EQ(queue.PendingDeletions(), 1u);
  // Removed so that the record found at the end can only come from the second run.
  fs::remove(RecordFile());
  PlacePackage();
  queue.Enqueue(8, 8, "app");
  // Queuing the application again withdraws the deletion left by its first install, which would
  // otherwise remove the new package.
  EXPECT_EQ(queue.PendingDeletions(), 0u);
  ASSERT_TRUE(queue.RunJob(Job()));
  EXPECT_EQ(counters.completedInstalls.load(), 2);
  EXPECT_TRUE(fs::exists(RecordFile()));
  EXPECT_EQ(queue.PendingDeletions(), 1u);  // its own, after its install
}

TEST_F(Installs, ShutdownEndsAHungInstaller) {
  context.timing.install = 10ms;
  // The newline is written last, so a file that ends with one holds the whole pid. The redirection
  // alone creates the file empty.
  const fs::path pidFile = dir / "installer.pid";
  // An ignored signal stays ignored in child processes, so the sleep does not react to TERM either
  // and a stronger signal is needed to end the installer.
  WriteFile(Package(), "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pidFile.string() + "'\nsleep 60\n");
  auto queue = std::make_unique<CInstallQueue>(context);
  queue->Enqueue(8, 8, "app");
  ASSERT_TRUE(WaitFor([&] { return counters.installRunning.load() == 1; }));
  // The installer has set its trap once it wrote its pid.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(pidFile).ends_with("\n"); }));
  const auto start = std::chrono::steady_clock::now();
  queue.reset();
  // The shutdown may use up the whole grace period before it kills; the 2 seconds are slack for a
  // busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, CCmdCommandOp::kStopGrace + 2s);
  // The installer ignored TERM; it must not outlive the shutdown.
  const std::string pid = ReadFile(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(WaitFor([&] {
    // The file is empty once the process is gone. The state follows the name in brackets, so ") Z"
    // means a process that has ended but was not yet collected by its parent.
    const std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }, 2s)) << "installer " << pid << " still runs";
  // An install ended by the shutdown is recorded as cancelled, even though the installer had to be
  // killed.
  EXPECT_EQ(history.Ended().at(0).second.outcome, InstallOutcome::Cancelled);
}

}  // namespace
}  // namespace tessaly
