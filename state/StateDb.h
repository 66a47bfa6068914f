// The per-user database behind the remembered state: settings, install history and the
// journal of interrupted downloads, in one SQLite file (schema in StateDb.cpp, versioned by
// PRAGMA user_version, each version reached from the one before by one migration).
//
// Rules the callers can rely on:
// - Every call is one transaction and takes one lock of its own (the last in every lock order;
//   nothing else is taken under it). A call waits at most the busy timeout (1 s) for another
//   process that writes the same file; reads never wait for a writer (WAL).
// - A committed call survives the process being killed; a power cut may lose the last few
//   (WAL with synchronous=NORMAL), never the file.
// - Nothing here throws or stops the program: a write that fails returns false (0 for
//   BeginAttempt), a read that fails returns nothing.
// - A file that is damaged (not a database, fails quick_check) or was written by a newer schema
//   is renamed to `<file>.damaged-<UTC time>` or `<file>.newer-<UTC time>` with its -wal and -shm,
//   never deleted, and a fresh database is made in its place. A file or folder that cannot be
//   written leaves the database in memory for the session and the file as it was. Either way
//   one line goes to stderr.
// - An application is installed when its last ended attempt (in the order of BeginAttempt)
//   succeeded, at that attempt's version: a later failed or cancelled reinstall or update makes
//   it not installed; an attempt still running does not count.
// - Attempts still Running when the database opens, with no other process holding it open,
//   were left by a process that died: they are ended as Signal with status 0 (signal unknown)
//   at that moment. `<file>.lock` beside the database tells whether another process has it open.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/InstallHistory.h"

struct sqlite3_stmt;

namespace tessaly {

// $XDG_STATE_HOME/tessaly/tessaly.db, or ~/.local/state/tessaly/tessaly.db when XDG_STATE_HOME
// is unset or not absolute (HOME, else the password database, gives ~).
std::filesystem::path DefaultStateDbPath();

class CStateDb final : public IInstallHistory, public ISettingsStore, public IDownloadJournal {
 public:
  enum class Opened {
    File,      // the file at the path, as it was (or newly made, or brought to the current schema)
    Replaced,  // the old file was moved aside (MovedAside()) and a fresh one made
    InMemory,  // nothing is written to disk this session
  };

  static constexpr int kSchemaVersion = 1;

  // Opens or makes the database at `file`, making missing folders with mode 0700. An empty
  // path opens an in-memory database (quietly: nothing was asked of the disk).
  explicit CStateDb(const std::filesystem::path& file);
  ~CStateDb() override;
  CStateDb(const CStateDb&) = delete;
  CStateDb& operator=(const CStateDb&) = delete;

  Opened HowOpened() const { return opened_; }
  // Where the old file went when it was moved aside; empty otherwise.
  const std::filesystem::path& MovedAside() const { return movedAside_; }

  std::int64_t BeginAttempt(const InstallAttempt& attempt) override;
  // False for an unknown key or an outcome of Running. An empty hash or log keeps the one
  // given at the begin.
  bool EndAttempt(std::int64_t key, const InstallAttempt& attempt) override;
  // Ordered by id.
  std::vector<InstalledApp> InstalledApps() const override;
  std::vector<InstallAttempt> History(std::size_t limit) const override;

  std::optional<StoredSettings> LoadSettings() const override;
  bool SaveSettings(const StoredSettings& settings) override;

  bool PutDownload(const InterruptedDownload& download) override;
  bool RemoveDownload(const std::string& id) override;
  // Oldest put first; a put that replaces an entry counts as new.
  std::vector<InterruptedDownload> Downloads() const override;
  // One row per application, replaced by its next download.
  bool PutPackage(const DownloadedPackage& package) override;
  std::optional<DownloadedPackage> Package(const std::string& id) const override;

 private:
  struct Connection;
  // The prepared statement of `sql` (one of the constants), or null. These and the three
  // below run under mutex_, or in the constructor.
  sqlite3_stmt* Statement(const char* sql) const;
  // Runs `body` (which gives false to roll back) in one write transaction.
  template <class Body>
  bool InTransaction(Body&& body);
  // Brings the installed row of `id` in line with its last ended attempt.
  bool RefreshInstalled(const std::string& id);
  // Ends the attempts a dead process left running, as Signal with status 0.
  bool EndLeftRunning();

  // Guards conn_ and every statement on it.
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
  Opened opened_ = Opened::File;
  std::filesystem::path movedAside_;
};

// The program's database at DefaultStateDbPath(), opened on the first call (from any thread)
// and closed at static destruction, so every thread that uses it must have ended by then.
// The open checks the whole file (a few ms with a long history), so the first call belongs on
// a worker rather than the window thread. Tests that reach it set XDG_STATE_HOME to a folder
// of their own first.
CStateDb& UserStateDb();

// UserStateDb() behind the three interfaces, opened by the first call that needs it, so that
// the window's thread, which never calls first, does not pay for the open.
class CUserState final : public IInstallHistory, public ISettingsStore, public IDownloadJournal {
 public:
  std::int64_t BeginAttempt(const InstallAttempt& attempt) override { return UserStateDb().BeginAttempt(attempt); }
  bool EndAttempt(std::int64_t key, const InstallAttempt& attempt) override {
    return UserStateDb().EndAttempt(key, attempt);
  }
  std::vector<InstalledApp> InstalledApps() const override { return UserStateDb().InstalledApps(); }
  std::vector<InstallAttempt> History(std::size_t limit) const override { return UserStateDb().History(limit); }

  std::optional<StoredSettings> LoadSettings() const override { return UserStateDb().LoadSettings(); }
  bool SaveSettings(const StoredSettings& settings) override { return UserStateDb().SaveSettings(settings); }

  bool PutDownload(const InterruptedDownload& download) override { return UserStateDb().PutDownload(download); }
  bool RemoveDownload(const std::string& id) override { return UserStateDb().RemoveDownload(id); }
  std::vector<InterruptedDownload> Downloads() const override { return UserStateDb().Downloads(); }
  bool PutPackage(const DownloadedPackage& package) override { return UserStateDb().PutPackage(package); }
  std::optional<DownloadedPackage> Package(const std::string& id) const override { return UserStateDb().Package(id); }
};

CUserState& UserState();

}  // namespace tessaly
