// The state database as its callers use it: each interface round-trips through a reopen, the
// last-attempt rule, attempts a dead process left running, and use from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "state/StateDb.h"
#include "state/tests/StateFixture.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Outcome = InstallOutcome;

// The id is widened one char at a time, so it must be ASCII. The name, folder and log path carry
// other characters on purpose, to take text conversion through the database. The two sizes agree:
// 12.5 * 1024 * 1024 = 13107200.
InstallAttempt Attempt(const std::string& id, const std::wstring& version, std::int64_t startedAt = 1000) {
  InstallAttempt a;
  a.id = id;
  a.name = L"应用 " + std::wstring(id.begin(), id.end()) + L" ✓";
  a.version = version;
  a.sizeText = L"12.5MB";
  a.sizeBytes = 13107200;
  a.startedAt = startedAt;
  a.installFolder = L"/opt/软件 folder";
  a.packageSha256 = std::string(64, 'a');
  a.logFile = "/tmp/日志/" + id + ".log";
  return a;
}

// Works on its own copy, so the caller's attempt stays as begun. An attempt started at 1000 ends
// at 1500.
InstallAttempt Ended(InstallAttempt a, Outcome outcome, int status = 0) {
  a.outcome = outcome;
  a.status = status;
  a.endedAt = a.startedAt + 500;
  return a;
}

// Field by field, so that a failure names the one that differs. A field added to InstallAttempt
// goes unchecked until it gets a line here.
void ExpectSameAttempt(const InstallAttempt& got, const InstallAttempt& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.sizeText, want.sizeText);
  EXPECT_EQ(got.sizeBytes, want.sizeBytes);
  EXPECT_EQ(got.startedAt, want.startedAt);
  EXPECT_EQ(got.endedAt, want.endedAt);
  EXPECT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.installFolder, want.installFolder);
  EXPECT_EQ(got.packageSha256, want.packageSha256);
  EXPECT_EQ(got.logFile, want.logFile);
}

class StateDb : public testing::StateFolder {};

TEST_F(StateDb, MakesItsFoldersPrivateAndOpensTheFile) {
  // Two levels are missing, so the mode is checked on the intermediate folder as well as on the
  // last one.
  const fs::path deep = dir / "a" / "b" / "tessaly.db";
  CStateDb db(deep);
  EXPECT_EQ(db.HowOpened(), CStateDb::Opened::File);
  EXPECT_TRUE(fs::exists(deep));
  for (const fs::path& folder : {dir / "a", dir / "a" / "b"}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an extra one
    // of those would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(StateDb, SettingsRoundTripThroughAReopenAndTheLastSaveWins) {
  {
    CStateDb db(file);
    // Before the first save there are no settings at all, which a caller can tell apart from saved
    // ones.
    EXPECT_FALSE(db.LoadSettings().has_value());
    ASSERT_TRUE(db.SaveSettings({L"/opt/旧", L"/tmp/old", true}));
    ASSERT_TRUE(db.SaveSettings({L"/home/用户/程序 ☃", L"/home/用户/下载/Download", false}));
  }
  // The first object is closed by now, so what is read here comes from the file and not from
  // anything it held in memory.
  CStateDb db(file);
  const auto s = db.LoadSettings();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->installFolder, L"/home/用户/程序 ☃");
  EXPECT_EQ(s->downloadFolder, L"/home/用户/下载/Download");
  EXPECT_FALSE(s->deletePackage);
}

TEST_F(StateDb, AttemptsRoundTripNewestFirstAndEndOnlyWhatWasBegun) {
  std::vector<InstallAttempt> made;
  {
    CStateDb db(file);
    for (int i = 0; i < 5; ++i) {
      InstallAttempt a = Attempt("app" + std::to_string(i), L"1." + std::to_wstring(i), 1000 + i);
      const std::int64_t key = db.BeginAttempt(a);
      ASSERT_GT(key, 0);
      // The statuses stored are 0, 1, 2, 9 and 4: number 3 ends by signal 9, the others with their
      // own number. An ExitStatus of 0 has to come back unchanged as well.
      a = Ended(a, i == 3 ? Outcome::Signal : Outcome::ExitStatus, i == 3 ? 9 : i);
      ASSERT_TRUE(db.EndAttempt(key, a));
      made.push_back(a);
    }
    EXPECT_FALSE(db.EndAttempt(9999, Ended(Attempt("x", L"1"), Outcome::Succeeded)));
    // Attempt() sets no outcome, so this end still says Running. Key 1 was already ended in the
    // loop, and the comparison after the reopen shows that the refused call changed nothing.
    EXPECT_FALSE(db.EndAttempt(1, Attempt("x", L"1"))) << "an end must say how it ended";
  }
  CStateDb db(file);
  const auto all = db.History(100);
  ASSERT_EQ(all.size(), 5u);
  // The newest comes first, so all[0] is compared with made[4] and all[4] with made[0].
  for (size_t i = 0; i < all.size(); ++i) ExpectSameAttempt(all[i], made[made.size() - 1 - i]);
  const auto two = db.History(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "app4");
  EXPECT_EQ(two[1].id, "app3");
  // A limit of 0 means no rows, not "no limit".
  EXPECT_TRUE(db.History(0).empty());
}

TEST_F(StateDb, EndKeepsTheHashAndLogOfTheBeginWhenItBringsNone) {
  CStateDb db(file);
  InstallAttempt a = Attempt("app", L"1");
  const std::int64_t key = db.BeginAttempt(a);
  InstallAttempt end = Ended(a, Outcome::Succeeded);
  // The installer may end without knowing either value; empty means "nothing new", so the two
  // given at the begin must stay.
  end.packageSha256.clear();
  end.logFile.clear();
  ASSERT_TRUE(db.EndAttempt(key, end));
  const auto h = db.History(1);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].packageSha256, a.packageSha256);
  EXPECT_EQ(h[0].logFile, a.logFile);
}

// Each step: the version, and how the attempt ends (Running: it never does).
struct Step {
  const wchar_t* version;
  Outcome outcome;
};
// The steps run in order on one application and each begins a new attempt. A null `installed`
// means that the application must be missing from the list altogether.
struct LastAttemptCase {
  const char* name;
  std::vector<Step> steps;
  const wchar_t* installed;  // the version shown installed, or null
};

class LastAttempt : public testing::StateFolder, public ::testing::WithParamInterface<LastAttemptCase> {};

TEST_P(LastAttempt, DecidesWhatIsInstalled) {
  CStateDb db(file);
  std::int64_t t = 1000;
  // Another application's attempts interleave, to show the rule is per application.
  const std::int64_t other = db.BeginAttempt(Attempt("other", L"9", t));
  for (const Step& step : GetParam().steps) {
    // The time moves on by 10 with each step, so the attempts start at 1010, 1020 and so on, after
    // the other application's 1000.
    const InstallAttempt a = Attempt("app", step.version, t += 10);
    const std::int64_t key = db.BeginAttempt(a);
    ASSERT_GT(key, 0);
    if (step.outcome != Outcome::Running) {
      // Status 1 is passed even with Succeeded, so the cases also show that the outcome decides
      // and the status does not.
      ASSERT_TRUE(db.EndAttempt(key, Ended(a, step.outcome, 1)));
    }
  }
  // The other application began first and ends last, after the steps have settled "app". Its
  // success must neither bring "app" back nor hide it.
  ASSERT_TRUE(db.EndAttempt(other, Ended(Attempt("other", L"9", 1000), Outcome::Succeeded)));

  const auto apps = db.InstalledApps();
  std::vector<std::string> ids;
  for (const auto& app : apps) ids.push_back(app.id);
  if (!GetParam().installed) {
    EXPECT_EQ(ids, std::vector<std::string>{"other"});
    // Without "app" in the list, apps[0] would be the other application and the checks below would
    // look at the wrong one.
    return;
  }
  // The order is part of the check: the list is sorted by id, although "other" was the last to
  // end.
  ASSERT_EQ(ids, (std::vector<std::string>{"app", "other"}));
  const InstalledApp& app = apps[0];
  EXPECT_EQ(app.version, GetParam().installed);
  EXPECT_EQ(app.name, L"应用 app ✓");
  EXPECT_EQ(app.sizeText, L"12.5MB");
  EXPECT_EQ(app.sizeBytes, 13107200);
  EXPECT_EQ(app.packageSha256, std::string(64, 'a'));
  EXPECT_GT(app.installedAt, 1000);
}

// The pair to keep apart is UpdateFailed and UpdateStillRunning. Once 2.0 has failed nothing is
// installed, with no return to 1.0; while 2.0 is still running, 1.0 stays.
INSTANTIATE_TEST_SUITE_P(
    StateDb, LastAttempt,
    ::testing::Values(
        LastAttemptCase{"Succeeded", {{L"1.0", Outcome::Succeeded}}, L"1.0"},
        LastAttemptCase{"FailedOnly", {{L"1.0", Outcome::ExitStatus}}, nullptr},
        LastAttemptCase{"RetrySucceeded", {{L"1.0", Outcome::NotStarted}, {L"1.0", Outcome::Succeeded}}, L"1.0"},
        LastAttemptCase{"UpdateSucceeded", {{L"1.0", Outcome::Succeeded}, {L"2.0 测试", Outcome::Succeeded}},
                        L"2.0 测试"},
        LastAttemptCase{"UpdateFailed", {{L"1.0", Outcome::Succeeded}, {L"2.0", Outcome::ExitStatus}}, nullptr},
        LastAttemptCase{"ReinstallCancelled", {{L"1.0", Outcome::Succeeded}, {L"1.0", Outcome::Cancelled}}, nullptr},
        LastAttemptCase{"UpdateStillRunning", {{L"1.0", Outcome::Succeeded}, {L"2.0", Outcome::Running}}, L"1.0"},
        LastAttemptCase{"FirstStillRunning", {{L"1.0", Outcome::Running}}, nullptr}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(StateDb, TheLastAttemptIsTheLastBegunNotTheLastEnded) {
  CStateDb db(file);
  const InstallAttempt older = Attempt("app", L"1", 1000), newer = Attempt("app", L"2", 2000);
  // The two begins run from left to right, so the older attempt gets its place in the order first.
  const std::int64_t olderKey = db.BeginAttempt(older), newerKey = db.BeginAttempt(newer);
  ASSERT_TRUE(db.EndAttempt(newerKey, Ended(newer, Outcome::Succeeded)));
  // The older attempt ends last, and as a failure. If the order of ending counted, the application
  // would now be gone; the newer success keeps version 2 installed.
  ASSERT_TRUE(db.EndAttempt(olderKey, Ended(older, Outcome::ExitStatus, 3)));
  const auto apps = db.InstalledApps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].version, L"2");
}

TEST_F(StateDb, AnAttemptLeftRunningIsEndedAtTheNextOpenUnlessItsProcessStillHoldsTheFile) {
  {
    CStateDb db(file);
    const std::int64_t installed = db.BeginAttempt(Attempt("app", L"1"));
    ASSERT_TRUE(db.EndAttempt(installed, Ended(Attempt("app", L"1"), Outcome::Succeeded)));
    // This attempt is never ended. The close at the end of the scope leaves it Running in the
    // file, as the death of its process would.
    ASSERT_GT(db.BeginAttempt(Attempt("app", L"2")), 0);  // the update the process died in
    ASSERT_EQ(db.InstalledApps().size(), 1u);
  }
  {
    // Nobody else has the file open at this moment, so the constructor ends the attempt left over
    // from the block above.
    CStateDb first(file);
    const std::int64_t live = first.BeginAttempt(Attempt("live", L"1"));
    ASSERT_GT(live, 0);
    const auto h = first.History(10);
    // From newest to oldest: "live", the interrupted update to version 2, and the success of
    // version 1.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[1].version, L"2");
    EXPECT_EQ(h[1].outcome, Outcome::Signal);
    EXPECT_EQ(h[1].status, 0);
    // The end time is the clock at the open, so only its order relative to the start can be
    // checked.
    EXPECT_GE(h[1].endedAt, h[1].startedAt);
    EXPECT_EQ(h[2].outcome, Outcome::Succeeded);
    EXPECT_TRUE(first.InstalledApps().empty()) << "its last ended attempt failed";

    // Both objects live in one process, so the check for another holder has to tell two opens
    // apart and not just two processes.
    CStateDb second(file);  // the first still has it open: its running attempt is its own
    EXPECT_EQ(second.History(1).at(0).outcome, Outcome::Running);
    EXPECT_TRUE(first.EndAttempt(live, Ended(Attempt("live", L"1"), Outcome::Succeeded)));
    // The second object sees at once what the first committed. "live" is the only entry, since the
    // interrupted update took "app" off the list.
    ASSERT_EQ(second.InstalledApps().size(), 1u);
  }
}

// The number varies the fields, so that two entries with the same id can be told apart. For n = 15
// the categories are 15 and (15 + 3) % 17 = 1.
InterruptedDownload Download(const std::string& id, int n) {
  InterruptedDownload d;
  d.id = id;
  d.homeCategory = n % 17;
  d.category = (n + 3) % 17;
  d.url = "https://127.0.0.1:18443/pkg/" + id + ".sh?x=1&y=%E4";
  d.partialFile = L"/home/用户/Download/" + std::wstring(id.begin(), id.end()) + L"/包.sh.part";
  d.validator = "\"etag-" + std::to_string(n) + "\"";
  d.expectedLength = 256LL * 1024 * 1024 + n;
  d.bytesWritten = 150LL * 1024 * 1024 + n;
  d.device = 0xfd00000000000001ULL + static_cast<unsigned>(n);  // above INT64_MAX
  // SQLite integers are signed 64-bit, so values this large must pass through negative numbers and
  // come back bit for bit. For n = 1 this is the highest value less one.
  d.inode = 0xffffffffffffffffULL - static_cast<unsigned>(n);
  d.fileSize = d.bytesWritten;
  d.changeTimeNs = 1767225600123456789LL + n;
  d.percent = 60;
  d.checkpoint = n % 2 == 1;
  return d;
}

// As with the attempts, a field added to InterruptedDownload needs its own line here to be
// checked.
void ExpectSameDownload(const InterruptedDownload& got, const InterruptedDownload& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.homeCategory, want.homeCategory);
  EXPECT_EQ(got.category, want.category);
  EXPECT_EQ(got.url, want.url);
  EXPECT_EQ(got.partialFile, want.partialFile);
  EXPECT_EQ(got.validator, want.validator);
  EXPECT_EQ(got.expectedLength, want.expectedLength);
  EXPECT_EQ(got.bytesWritten, want.bytesWritten);
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.inode, want.inode);
  EXPECT_EQ(got.fileSize, want.fileSize);
  EXPECT_EQ(got.changeTimeNs, want.changeTimeNs);
  EXPECT_EQ(got.percent, want.percent);
  EXPECT_EQ(got.checkpoint, want.checkpoint);
}

TEST_F(StateDb, DownloadsRoundTripAPutReplacesAndARemoveForgets) {
  {
    CStateDb db(file);
    ASSERT_TRUE(db.PutDownload(Download("a", 1)));
    ASSERT_TRUE(db.PutDownload(Download("b", 2)));
    ASSERT_TRUE(db.PutDownload(Download("c", 3)));
    // The same id with another number: this must replace the earlier entry and also move it behind
    // "c", which was put in between. After the removal of "a", the order left is "c", "b".
    ASSERT_TRUE(db.PutDownload(Download("b", 7)));
    ASSERT_TRUE(db.RemoveDownload("a"));
    EXPECT_TRUE(db.RemoveDownload("never")) << "removing what is not there is no failure";
  }
  CStateDb db(file);
  const auto rows = db.Downloads();
  ASSERT_EQ(rows.size(), 2u);
  ExpectSameDownload(rows[0], Download("c", 3));
  ExpectSameDownload(rows[1], Download("b", 7));
}

TEST_F(StateDb, APackageRecordSurvivesAReopenAndTheNextDownloadReplacesIt) {
  // The two records share nothing but the id, so a replacement that kept an old field would show.
  const DownloadedPackage first{"a", "https://h/a.sh", L"/dl/a/包.sh", 1536, std::string(64, 'e')};
  const DownloadedPackage second{"a", "https://h/a2.sh", L"/dl/a/a2.sh", 99, std::string(64, 'f')};
  {
    CStateDb db(file);
    EXPECT_FALSE(db.Package("a"));
    ASSERT_TRUE(db.PutPackage(first));
  }
  CStateDb db(file);
  const auto same = [](const DownloadedPackage& got, const DownloadedPackage& want) {
    return got.id == want.id && got.url == want.url && got.file == want.file && got.sizeBytes == want.sizeBytes &&
           got.sha256 == want.sha256;
  };
  // Package() gives an optional, so its presence is asserted before it is dereferenced below.
  ASSERT_TRUE(db.Package("a"));
  EXPECT_TRUE(same(*db.Package("a"), first));
  ASSERT_TRUE(db.PutPackage(second));
  EXPECT_TRUE(same(*db.Package("a"), second));
  // An application with no record gives nothing, even though the table holds a row for another
  // one.
  EXPECT_FALSE(db.Package("b"));
}

TEST(StateDbPath, FollowsXdgStateHomeWhenAbsoluteElseHome) {
  struct Case {
    const char* xdg;  // null: unset
    const char* want;
  };
  const Case cases[] = {
      {"/x/state", "/x/state/tessaly/tessaly.db"},
      {"relative/state", "/h/me/.local/state/tessaly/tessaly.db"},
      {"", "/h/me/.local/state/tessaly/tessaly.db"},
      {nullptr, "/h/me/.local/state/tessaly/tessaly.db"},
  };
  // The old values are copied into strings because setenv may overwrite or free the text that
  // getenv points to.
  const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  const char* oldXdgPtr = getenv("XDG_STATE_HOME");
  const std::string oldXdg = oldXdgPtr ? oldXdgPtr : "";
  setenv("HOME", "/h/me", 1);
  for (const Case& c : cases) {
    if (c.xdg)
      setenv("XDG_STATE_HOME", c.xdg, 1);
    else
      unsetenv("XDG_STATE_HOME");
    // EXPECT rather than ASSERT, so that a failure still reaches the lines that put the
    // environment back for the tests after this one.
    EXPECT_EQ(DefaultStateDbPath(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  setenv("HOME", oldHome.c_str(), 1);
  // By now the pointer only tells whether the variable was set; its text may be stale, so the
  // value comes from the copy.
  if (oldXdgPtr)
    setenv("XDG_STATE_HOME", oldXdg.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

TEST_F(StateDb, TheProgramsDatabaseOpensOnceAtTheDefaultPath) {
  // In a child: the program's database lives until exit, and each run here wants a fresh one.
  const fs::path state = dir / "state";
  EXPECT_EQ(testing::InChild([&] {
              // The path is settled when UserStateDb() is first called, so the variable has to be
              // set before that. Each failure returns its own number, which becomes the exit
              // status the parent compares with 0.
              setenv("XDG_STATE_HOME", state.c_str(), 1);
              CStateDb& db = UserStateDb();
              if (&db != &UserStateDb()) return 1;
              if (db.HowOpened() != CStateDb::Opened::File) return 2;
              if (!db.SaveSettings({L"/opt", L"/d", true})) return 3;
              return fs::exists(state / "tessaly" / "tessaly.db") ? 0 : 4;
            }),
            0);
}

TEST_F(StateDb, ThreadsShareOneDatabase) {
  CStateDb db(file);
  constexpr int kThreads = 4, kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // No two rounds share an id, in one thread or across them, so the totals at the end are
        // exact.
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        InstallAttempt a = Attempt(id, L"1");
        const std::int64_t key = db.BeginAttempt(a);
        if (key <= 0 || !db.EndAttempt(key, Ended(a, Outcome::Succeeded))) ++failures;
        // The even rounds remove what they have just put, which leaves 30 of the 60 downloads of
        // each thread.
        if (!db.PutDownload(Download(id, i)) || (i % 2 == 0 && !db.RemoveDownload(id))) ++failures;
        if (!db.SaveSettings({L"/opt/" + std::to_wstring(t), L"/d", i % 2 == 0})) ++failures;
        if (!db.LoadSettings().has_value()) ++failures;
        // The results of these reads are dropped; they are here to run between the writes of the
        // other threads.
        db.InstalledApps();
        db.History(5);
        db.Downloads();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // With 4 threads of 60 rounds, 240 attempts must be there and 240 applications installed, while
  // 120 downloads remain. A lost or doubled write would change a count even if no call had
  // reported a failure.
  EXPECT_EQ(db.InstalledApps().size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(db.History(100000).size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(db.Downloads().size(), static_cast<size_t>(kThreads * kRounds / 2));
}

TEST(StateDbInMemory, AnEmptyPathKeepsEverythingInMemory) {
  // The braces make an empty path, which asks for a database in memory.
  CStateDb db({});
  EXPECT_EQ(db.HowOpened(), CStateDb::Opened::InMemory);
  ASSERT_TRUE(db.SaveSettings({L"/opt/内存", L"/d", false}));
  EXPECT_EQ(db.LoadSettings()->installFolder, L"/opt/内存");
  const std::int64_t key = db.BeginAttempt(Attempt("app", L"1"));
  ASSERT_TRUE(db.EndAttempt(key, Ended(Attempt("app", L"1"), Outcome::Succeeded)));
  EXPECT_EQ(db.InstalledApps().size(), 1u);
}

}  // namespace
}  // namespace tessaly
