// A database that is damaged, from a newer program, or cannot be written never stops the
// program; a process killed in the middle of writing loses nothing it finished.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "state/StateDb.h"
#include "state/tests/StateFixture.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, without an error. Binary mode keeps the
// bytes exact, which the comparisons of a file before and after an open depend on.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parent folder is made first because a test may call this before any database has created it.
// The stream is a temporary that truncates what was there and closes at the end of the statement,
// so the bytes are in the file when the caller goes on.
void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The seed is fixed, so a failing run repeats with the same bytes. Each byte is the low eight bits
// of one draw.
std::string Garbage(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// "ok", or what quick_check (or the open) says.
std::string QuickCheck(const fs::path& file) {
  // Without SQLITE_OPEN_CREATE a missing file gives "cannot open"; with it, SQLite would make an
  // empty database that passes the check.
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first row is read: it is the single "ok" of a sound file, or else the first problem
    // found.
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
  }
  // SQLite usually hands out a connection even when the open fails, so the close runs on both
  // paths; on null it does nothing.
  sqlite3_close_v2(db);
  return result;
}

void SetUserVersion(const fs::path& file, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(db);
}

// Every field that is set here derives from i, so a test can rebuild the expected row from its
// number alone. For i = 7 that gives id "app7", 7000 bytes and a hash of 64 times 'b' (7 % 6 = 1).
// The end time, outcome and status keep their defaults, as for an attempt that has only begun.
InstallAttempt Numbered(int i) {
  InstallAttempt a;
  a.id = "app" + std::to_string(i);
  a.name = L"应用程序 " + std::to_wstring(i);
  a.version = std::to_wstring(i) + L".0";
  a.sizeText = std::to_wstring(i) + L"MB";
  a.sizeBytes = i * 1000LL;
  a.startedAt = 1767225600000LL + i;
  a.installFolder = L"/opt/文件夹/" + std::to_wstring(i);
  a.packageSha256 = std::string(64, static_cast<char>('a' + i % 6));
  a.logFile = "/tmp/log/" + std::to_string(i) + ".log";
  return a;
}

// Even numbers succeed with status 0, odd ones fail. The status of an odd number stays odd after %
// 256, so a failure never carries 0: 7 gives 7 and 257 gives 1.
InstallAttempt NumberedEnd(int i) {
  InstallAttempt a = Numbered(i);
  a.endedAt = a.startedAt + 10;
  a.outcome = i % 2 == 0 ? InstallOutcome::Succeeded : InstallOutcome::ExitStatus;
  a.status = i % 2 == 0 ? 0 : i % 256;
  return a;
}

// As with the attempts, the number alone rebuilds the entry: 5 gives 600005 bytes written, device
// and inode 15, and 5 percent. The % 101 keeps the percentage within 0 to 100.
InterruptedDownload NumberedDownload(int i) {
  InterruptedDownload d;
  d.id = "app" + std::to_string(i);
  d.url = "https://h/pkg/" + std::to_string(i);
  d.partialFile = L"/下载/" + std::to_wstring(i) + L".part";
  d.validator = "\"v" + std::to_string(i) + "\"";
  d.expectedLength = 1000000 + i;
  d.bytesWritten = d.fileSize = 600000 + i;
  d.device = d.inode = static_cast<std::uint64_t>(i) * 3;
  d.changeTimeNs = i * 7LL;
  d.percent = i % 101;
  return d;
}

// Both folders and the flag come from the same number, so a row mixed from two saves would show.
// The number ends the download folder, where the kill test reads it back.
StoredSettings NumberedSettings(int i) {
  return {L"/opt/安装/" + std::to_wstring(i), L"/下载/" + std::to_wstring(i), i % 2 == 0};
}

// A whole database holding `rows` attempts, everything in the main file.
void MakeValidFile(const fs::path& file, int rows) {
  {
    // The inner scope closes the database before the check below, and before a caller cuts or
    // overwrites the file.
    CStateDb db(file);
    for (int i = 0; i < rows; ++i) db.EndAttempt(db.BeginAttempt(Numbered(i)), NumberedEnd(i));
  }
  // Rows still waiting in a WAL would escape damage that a caller does to the main file alone.
  ASSERT_FALSE(fs::exists(file.string() + "-wal")) << "the last close checkpoints";
}

class StateDbDamage : public testing::StateFolder {};

// `make` gets the path of a database that does not exist yet and must leave the bad file there
// with no connection open on it. `aside` is the word expected between "tessaly.db." and the time
// in the new name.
struct DamageCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* aside;  // the moved file's name part
};

// StateFolder is already a test fixture, so only the parameter interface is added to it;
// TestWithParam would bring in a second testing::Test base.
class DamagedFile : public testing::StateFolder, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, IsKeptBesideAndAFreshOneServes) {
  GetParam().make(file);
  // The copies are taken before the constructor runs, because opening moves both files away from
  // these names.
  const std::string before = ReadAll(file);
  const bool hadWal = fs::exists(file.string() + "-wal");
  const std::string walBefore = hadWal ? ReadAll(file.string() + "-wal") : "";

  ::testing::internal::CaptureStderr();
  {
    CStateDb db(file);
    // The capture ends right after the constructor, so the count of one line covers the open alone
    // and not the calls further down.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    // This must stop the test on failure: with nothing moved aside, the path examined next would
    // be empty.
    ASSERT_EQ(db.HowOpened(), CStateDb::Opened::Replaced);

    const fs::path aside = db.MovedAside();
    EXPECT_EQ(aside.parent_path(), file.parent_path());
    // The time in the name changes with each run, so only the part before it is matched, such as
    // "tessaly.db.damaged-".
    EXPECT_NE(aside.filename().string().find(std::string("tessaly.db.") + GetParam().aside + "-"), std::string::npos)
        << aside;
    // Comparing inside EXPECT_TRUE keeps kilobytes of binary out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(ReadAll(aside) == before) << "the old file is kept as it was";
    if (hadWal) {
      EXPECT_TRUE(ReadAll(aside.string() + "-wal") == walBefore) << "and its WAL";
    }
    EXPECT_NE(err.find(aside.string()), std::string::npos) << err;

    // Several cases start from a file with hundreds of good attempts; none of them may show up in
    // the fresh database.
    EXPECT_FALSE(db.LoadSettings().has_value());
    EXPECT_TRUE(db.History(10).empty());
    ASSERT_TRUE(db.SaveSettings({L"/opt/新", L"/d", true}));
  }
  // The first object is closed by now, so this open shows that the replacement is a sound file on
  // disk: it is accepted as it is and not moved again.
  CStateDb again(file);
  EXPECT_EQ(again.HowOpened(), CStateDb::Opened::File);
  EXPECT_EQ(again.LoadSettings()->installFolder, L"/opt/新");
}

INSTANTIATE_TEST_SUITE_P(
    StateDb, DamagedFile,
    ::testing::Values(
        DamageCase{"Garbage", [](const fs::path& f) { WriteAll(f, Garbage(16384)); }, "damaged"},
        DamageCase{"GarbageWithItsWal",
                   [](const fs::path& f) {
                     WriteAll(f, Garbage(8192));
                     // The database is garbage as well, so this WAL has nothing to belong to. It
                     // must still move along with the main file, which the test compares byte for
                     // byte.
                     WriteAll(f.string() + "-wal", Garbage(4096));
                   },
                   "damaged"},
        DamageCase{"NotADatabaseButText", [](const fs::path& f) { WriteAll(f, "hello\n"); }, "damaged"},
        DamageCase{"Truncated",
                   [](const fs::path& f) {
                     MakeValidFile(f, 400);
                     // The cut leaves the start of the file intact, so the header still names a
                     // valid database and only the missing pages give the damage away.
                     fs::resize_file(f, fs::file_size(f) / 2);
                   },
                   "damaged"},
        DamageCase{"TruncatedInRollbackMode",
                   [](const fs::path& f) {
                     MakeValidFile(f, 400);
                     sqlite3* db = nullptr;
                     ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
                     // The journal mode is stored in the file, so this one no longer opens in WAL
                     // mode and the same truncation is met on the rollback journal path. The
                     // connection has to be closed before the file is cut.
                     EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
                     sqlite3_close_v2(db);
                     fs::resize_file(f, fs::file_size(f) / 2);
                   },
                   "damaged"},
        DamageCase{"PagesOverwritten",
                   [](const fs::path& f) {
                     MakeValidFile(f, 400);
                     std::string bytes = ReadAll(f);
                     // This overwrites bytes 8192 to 20479 and spares the header, so the file
                     // still opens as a database and the damage lies in its pages. The 400
                     // attempts make the file long enough for the range; with only a few rows the
                     // fill could run past the end of the string.
                     std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 5 * 4096, '\x55');
                     WriteAll(f, bytes);
                   },
                   "damaged"},
        DamageCase{"PagesOverwrittenWithItsWal",
                   [](const fs::path& f) {
                     MakeValidFile(f, 400);
                     // A copy taken while a writer has it open, as a crash leaves it.
                     const fs::path live = f.parent_path() / "live.db";
                     fs::copy_file(f, live);
                     {
                       CStateDb writer(live);
                       // The save lands in the WAL of live.db and stays there while the writer is
                       // open. Both copies must be made inside this scope, since the last close
                       // checkpoints and removes the WAL.
                       ASSERT_TRUE(writer.SaveSettings({L"/opt", L"/d", true}));
                       // The main file is copied again together with its WAL, so that the two
                       // belong to each other before the pages are spoiled.
                       fs::copy_file(live, f, fs::copy_options::overwrite_existing);
                       fs::copy_file(live.string() + "-wal", f.string() + "-wal");
                     }
                     std::string bytes = ReadAll(f);
                     std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 5 * 4096, '\x55');
                     WriteAll(f, bytes);
                   },
                   "damaged"},
        DamageCase{"NewerSchema",
                   [](const fs::path& f) {
                     MakeValidFile(f, 3);
                     // The contents are sound, so the version number is the only reason to move
                     // this file.
                     SetUserVersion(f, CStateDb::kSchemaVersion + 1);
                   },
                   "newer"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(StateDbDamage, AnEmptyFileIsAnEmptyDatabaseBroughtToTheSchema) {
  // SQLite takes a file of zero bytes for a database with no tables and user_version 0. It
  // therefore goes through the normal migration, is not moved aside and prints nothing.
  WriteAll(file, "");
  ::testing::internal::CaptureStderr();
  CStateDb db(file);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(db.HowOpened(), CStateDb::Opened::File);
  EXPECT_TRUE(db.SaveSettings({L"/opt", L"/d", false}));
  EXPECT_GT(db.BeginAttempt(Numbered(1)), 0);
  EXPECT_EQ(db.History(5).size(), 1u);
}

// Opens where nothing can be written: in memory, one line on stderr; 0 when all holds.
int OpensInMemory(const fs::path& file) {
  ::testing::internal::CaptureStderr();
  CStateDb db(file);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Failures come back as numbers because this also runs in a child process, whose exit status is
  // all the parent sees. Codes 12 to 15 stay clear of the 10 a caller uses for its own setup.
  if (std::count(err.begin(), err.end(), '\n') != 1 || err.find(file.string()) == std::string::npos) return 12;
  if (db.HowOpened() != CStateDb::Opened::InMemory || !db.MovedAside().empty()) return 13;
  if (!db.SaveSettings({L"/opt/内存", L"/d", true}) || db.LoadSettings()->installFolder != L"/opt/内存") return 14;
  // Attempt 0 is even, so it ends as a success and must appear as the one installed application.
  const std::int64_t key = db.BeginAttempt(Numbered(0));
  if (key <= 0 || !db.EndAttempt(key, NumberedEnd(0)) || db.InstalledApps().size() != 1) return 15;
  return 0;
}

TEST_F(StateDbDamage, AReadOnlyFolderLeavesItsDatabaseAloneAndWorksInMemory) {
  MakeValidFile(file, 5);
  const std::string before = ReadAll(file);
  const fs::path folder = file.parent_path();
  // Root ignores folder modes, so the files are given to the user that the child below switches
  // to. That makes the owner bits set next apply to the child.
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  // The owner can still list and enter the folder but create nothing in it, neither a -wal file
  // nor a renamed copy of the database.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // The switch of user cannot be undone, so it happens in a child. The group changes first,
  // because after setuid the process would no longer have the right to change it.
  EXPECT_EQ(testing::InChild([&] {
              // A folder's mode does not stop root.
              if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
              return OpensInMemory(file);
            }),
            0);
  // The rights come back before the checks, so that the files can be read and the folder removed
  // afterwards.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(ReadAll(file), before);
  // A count of two rules out a leftover -wal or -shm as well as a copy moved aside.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "the file and its lock";
}

TEST_F(StateDbDamage, SomethingInTheWayIsLeftAloneAndTheDatabaseWorksInMemory) {
  const struct {
    const char* name;
    fs::path inTheWay;  // a file where a folder should be, or a folder where the file should be
    bool isFolder;
  } cases[] = {
      {"a file where its folder should be", dir / "tessaly", false},
      {"a folder where the file should be", file, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.isFolder)
      fs::create_directories(c.inTheWay / "inside");
    else
      WriteAll(c.inTheWay, "in the way");
    // The helper also requires MovedAside() to be empty, so what stands in the way is not treated
    // as a damaged database.
    EXPECT_EQ(OpensInMemory(file), 0);
    EXPECT_TRUE(c.isFolder ? fs::is_directory(c.inTheWay / "inside") : ReadAll(c.inTheWay) == "in the way");
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    // The cases overlap: the file of the first stands where the second needs a folder, so each
    // obstacle must be gone before the next round.
    fs::remove_all(c.inTheWay);
  }
}

TEST_F(StateDbDamage, AnotherWriterDelaysAWriteAtMostTheBusyTimeoutAndNeverAReader) {
  CStateDb db(file);
  ASSERT_TRUE(db.SaveSettings({L"/opt/一", L"/d", true}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the next
  // call is certain to meet it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(db.BeginAttempt(Numbered(1)), 0) << "given up after the busy timeout";
  // The lock is still held here; under WAL the read sees the last committed settings and does not
  // wait.
  EXPECT_EQ(db.LoadSettings()->installFolder, L"/opt/一");
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  EXPECT_TRUE(db.SaveSettings({L"/opt/二", L"/d", true}));
  EXPECT_EQ(db.LoadSettings()->installFolder, L"/opt/二");
  // The attempt that was given up must have left no row behind.
  EXPECT_TRUE(db.History(5).empty());
}

TEST_F(StateDbDamage, AKilledWriterLosesNothingItFinishedAndHalfWritesNothing) {
  // Reading stops when round 300 is reported, so 301 rounds are confirmed. The number must not
  // leave remainder 1 on division by 3: with 301, the download of the last confirmed round might
  // already be removed by round 302, which nobody confirmed, and the check on downloads would be
  // unsure.
  constexpr int kConfirmed = 300;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  // The child never leaves this block: it loops until it is killed or ends through _exit, which
  // skips the test framework and exit handlers it inherited. The exit codes 2 to 6 tell which call
  // failed.
  if (pid == 0) {
    close(fds[0]);
    CStateDb db(file);
    for (int i = 0;; ++i) {
      const std::int64_t key = db.BeginAttempt(Numbered(i));
      if (key <= 0 || !db.EndAttempt(key, NumberedEnd(i))) _exit(2);
      if (!db.PutDownload(NumberedDownload(i))) _exit(3);
      // Every third round removes the download of the round before it: round 5 removes "app4".
      if (i % 3 == 2 && !db.RemoveDownload(NumberedDownload(i - 1).id)) _exit(4);
      if (!db.SaveSettings(NumberedSettings(i))) _exit(5);
      // The number is sent only after the calls of the round have returned, so a number that
      // arrives proves that they were committed.
      if (write(fds[1], &i, sizeof i) != sizeof i) _exit(6);
    }
  }
  // The parent must drop its own write end, or a read after an early death of the child would
  // block forever instead of reporting the end of the pipe.
  close(fds[1]);
  int confirmed = -1;
  bool writing = true;
  // At the end of the pipe `confirmed` keeps the last number received and `writing` turns false.
  // The child goes on writing meanwhile, so the kill can land in the middle of a later round.
  while (writing && confirmed < kConfirmed)
    writing = read(fds[0], &confirmed, sizeof confirmed) == static_cast<ssize_t>(sizeof confirmed);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  ASSERT_TRUE(writing) << "the writer ended by itself, status " << status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // The check comes before CStateDb opens the file, since that would move a damaged file aside and
  // put a good one in its place.
  EXPECT_EQ(QuickCheck(file), "ok");
  CStateDb db(file);
  ASSERT_EQ(db.HowOpened(), CStateDb::Opened::File);

  auto history = db.History(1000000);
  // History gives the newest first; reversed, the position of a row equals the number of its
  // attempt.
  std::reverse(history.begin(), history.end());
  ASSERT_GT(history.size(), static_cast<size_t>(confirmed));
  for (size_t j = 0; j < history.size(); ++j) {
    const int i = static_cast<int>(j);
    InstallAttempt want = NumberedEnd(i);
    // Only an attempt past the last confirmed round may have been cut off. NumberedEnd never
    // yields Signal, so this outcome can only come from the cleanup at open, and its end time is
    // that moment, which is taken from the row itself.
    if (i > confirmed && history[j].outcome == InstallOutcome::Signal) {  // killed between begin and end
      want = Numbered(i);
      want.outcome = InstallOutcome::Signal;
      want.endedAt = history[j].endedAt;
    }
    const InstallAttempt& got = history[j];
    ASSERT_TRUE(got.id == want.id && got.name == want.name && got.version == want.version &&
                got.sizeText == want.sizeText && got.sizeBytes == want.sizeBytes &&
                got.startedAt == want.startedAt && got.endedAt == want.endedAt && got.outcome == want.outcome &&
                got.status == want.status && got.installFolder == want.installFolder &&
                got.packageSha256 == want.packageSha256 && got.logFile == want.logFile)
        << "attempt " << j;
  }

  std::vector<std::string> present;
  for (const InterruptedDownload& d : db.Downloads()) {
    // The number follows the three letters of "app". Entries from unconfirmed rounds are compared
    // too: they may be present or absent, but not half written.
    const int i = std::stoi(d.id.substr(3));
    const InterruptedDownload want = NumberedDownload(i);
    EXPECT_TRUE(d.url == want.url && d.partialFile == want.partialFile && d.validator == want.validator &&
                d.expectedLength == want.expectedLength && d.bytesWritten == want.bytesWritten &&
                d.device == want.device && d.inode == want.inode && d.changeTimeNs == want.changeTimeNs &&
                d.percent == want.percent)
        << d.id;
    present.push_back(d.id);
  }
  for (int i = 0; i <= confirmed; ++i) {
    // A removal counts only if the round that made it is confirmed: "app298" went in round 299, so
    // it must be gone, while "app299" and "app300" must be there.
    const bool removed = i % 3 == 1 && i + 1 <= confirmed;
    const bool there = std::find(present.begin(), present.end(), NumberedDownload(i).id) != present.end();
    EXPECT_EQ(there, !removed) << i;
  }

  const auto settings = db.LoadSettings();
  ASSERT_TRUE(settings.has_value());
  // The prefix "/下载/" is four wide characters, so "/下载/312" gives 312.
  const int k = std::stoi(settings->downloadFolder.substr(4));
  // A save made after the last confirmed round may have been committed too, so a later number is
  // as good. The other fields must then match that same number.
  EXPECT_GE(k, confirmed);
  const StoredSettings want = NumberedSettings(k);
  EXPECT_EQ(settings->installFolder, want.installFolder);
  EXPECT_EQ(settings->deletePackage, want.deletePackage);
}

}  // namespace
}  // namespace tessaly
