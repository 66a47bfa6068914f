/*
 * Keeps settings, install attempts, interrupted downloads and downloaded packages in one SQLite
 * file, or in memory when that file cannot be used. The constructor makes the folders, has TryOpen
 * check and migrate the file, and moves a damaged or newer one aside to begin afresh. After that,
 * the public methods lock mutex_, take a cached statement from Connection, and bind, step and
 * reset it through Use; NoThrow turns an exception into the method's fallback value. BeginAttempt
 * hands out the key that EndAttempt needs, and ending an attempt rewrites that application's
 * installed_apps row in the same transaction.
 */
#include "state/StateDb.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <utility>

#include "platform/CodePage.h"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// How long SQLite keeps retrying a lock held by another connection before a call fails with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 1000;

// Each step brings the schema from its index to the next version, in one transaction with the
// user_version that records it.
constexpr const char* kMigrations[] = {
    // 0 → 1
    R"sql(
CREATE TABLE settings (
  only_row INTEGER PRIMARY KEY CHECK (only_row = 1),
  install_folder TEXT NOT NULL,
  download_folder TEXT NOT NULL,
  delete_package INTEGER NOT NULL
);
CREATE TABLE install_attempts (
  attempt INTEGER PRIMARY KEY,
  app_id TEXT NOT NULL,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  size_text TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  status INTEGER NOT NULL,
  install_folder TEXT NOT NULL,
  package_sha256 TEXT NOT NULL,
  log_file TEXT NOT NULL
);
CREATE INDEX install_attempts_last ON install_attempts (app_id, attempt) WHERE outcome <> -1;
CREATE INDEX install_attempts_running ON install_attempts (outcome) WHERE outcome = -1;
-- What install_attempts says is installed, kept in step by every end of an attempt, so that
-- start-up reads 2,000 short rows and not the whole history.
CREATE TABLE installed_apps (
  app_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  size_text TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  installed_at INTEGER NOT NULL,
  package_sha256 TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE interrupted_downloads (
  app_id TEXT PRIMARY KEY,
  home_category INTEGER NOT NULL,
  category INTEGER NOT NULL,
  url TEXT NOT NULL,
  partial_file TEXT NOT NULL,
  validator TEXT NOT NULL,
  expected_length INTEGER NOT NULL,
  bytes_written INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  change_time_ns INTEGER NOT NULL,
  percent INTEGER NOT NULL,
  checkpoint INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE downloaded_packages (
  app_id TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  file TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL
) WITHOUT ROWID;
)sql",
};
// Adding a migration and raising kSchemaVersion must go together: Migrate indexes the array with
// every version below kSchemaVersion.
static_assert(std::size(kMigrations) == CStateDb::kSchemaVersion);

// The statements below spell outcomes as numbers.
static_assert(static_cast<int>(InstallOutcome::Running) == -1 && static_cast<int>(InstallOutcome::Succeeded) == 0 &&
              static_cast<int>(InstallOutcome::Signal) == 2);

constexpr const char* kInsertAttempt =
    "INSERT INTO install_attempts (app_id, name, version, size_text, size_bytes, started_at, "
    "ended_at, outcome, status, install_folder, package_sha256, log_file) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The hash and the log are often known only at the end; an empty one keeps what Begin wrote.
constexpr const char* kEndAttempt =
    "UPDATE install_attempts SET ended_at = ?1, outcome = ?2, status = ?3, "
    "log_file = CASE WHEN ?4 = '' THEN log_file ELSE ?4 END, "
    "package_sha256 = CASE WHEN ?5 = '' THEN package_sha256 ELSE ?5 END "
    "WHERE attempt = ?6 RETURNING app_id";
// The installed row of one application, as its last ended attempt has it.
constexpr const char* kForgetInstalled = "DELETE FROM installed_apps WHERE app_id = ?";
// Looks only at the latest ended attempt. If attempt 5 succeeded (0) and attempt 6 ended with
// outcome 2, MAX gives 6, the outcome test fails and no row is inserted. A later attempt still
// running (-1) is passed over, so 5 would still count.
constexpr const char* kRecordInstalled =
    "INSERT INTO installed_apps (app_id, name, version, size_text, size_bytes, installed_at, package_sha256) "
    "SELECT app_id, name, version, size_text, size_bytes, ended_at, package_sha256 FROM install_attempts "
    "WHERE attempt = (SELECT MAX(attempt) FROM install_attempts WHERE app_id = ?1 AND outcome <> -1) "
    "AND outcome = 0";
// The readers below fetch columns by position, so the order of a SELECT list and the indexes in
// its reader must change together.
constexpr const char* kInstalledApps =
    "SELECT app_id, name, version, size_text, size_bytes, installed_at, package_sha256 FROM installed_apps "
    "ORDER BY app_id";
constexpr const char* kHistory =
    "SELECT app_id, name, version, size_text, size_bytes, started_at, ended_at, outcome, status, "
    "install_folder, package_sha256, log_file FROM install_attempts ORDER BY attempt DESC LIMIT ?";
constexpr const char* kLeftRunning = "SELECT DISTINCT app_id FROM install_attempts WHERE outcome = -1";
// Outcome 2 is InstallOutcome::Signal, so an attempt left running ends as if by a signal, with
// status 0.
constexpr const char* kEndLeftRunning =
    "UPDATE install_attempts SET outcome = 2, status = 0, ended_at = ? WHERE outcome = -1";
constexpr const char* kLoadSettings =
    "SELECT install_folder, download_folder, delete_package FROM settings WHERE only_row = 1";
// The key is fixed at 1, so saving again replaces the single row the table's CHECK allows.
constexpr const char* kSaveSettings =
    "INSERT OR REPLACE INTO settings (only_row, install_folder, download_folder, delete_package) "
    "VALUES (1, ?, ?, ?)";
constexpr const char* kPutDownload =
    "INSERT OR REPLACE INTO interrupted_downloads (app_id, home_category, category, url, "
    "partial_file, validator, expected_length, bytes_written, device, inode, file_size, "
    "change_time_ns, percent, checkpoint) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kRemoveDownload = "DELETE FROM interrupted_downloads WHERE app_id = ?";
// Replacing a row gives it a new, higher rowid, so a download put again moves to the end. With A
// at 1 and B at 2, putting A again stores it at 3 and the list reads B, A.
constexpr const char* kDownloads =
    "SELECT app_id, home_category, category, url, partial_file, validator, expected_length, "
    "bytes_written, device, inode, file_size, change_time_ns, percent, checkpoint FROM interrupted_downloads "
    "ORDER BY rowid";
constexpr const char* kPutPackage =
    "INSERT OR REPLACE INTO downloaded_packages (app_id, url, file, size_bytes, sha256) VALUES (?, ?, ?, ?, ?)";
constexpr const char* kPackage = "SELECT url, file, size_bytes, sha256 FROM downloaded_packages WHERE app_id = ?";

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Utf8(const std::wstring& text) { return platform::Narrow(text, platform::CodePage::Utf8); }

// Makes the missing folders of `folder`, each with mode 0700; those that exist are left as they are.
bool MakeFolders(const fs::path& folder) {
  // A bare file name has an empty parent path: there is nothing to make, and the recursion stops
  // here too.
  if (folder.empty()) return true;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (!MakeFolders(folder.parent_path())) return false;
  // EEXIST counts as success because another process may make the same folder between the check
  // above and this call.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// "20270104T120305Z": part of the name a moved-aside file gets.
std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Renames the file with its -wal and -shm to `<file>.<why>-<stamp>[-n]`; the new main name, or
// empty when the main file could not be moved.
fs::path MoveAside(const fs::path& file, const std::string& why) {
  const std::string base = file.string() + "." + why + "-" + UtcStamp();
  fs::path aside = base;
  std::error_code ec;
  // Tries -1, -2 and so on until neither the main name nor its -wal is taken, so an earlier file
  // put aside within the same second is not overwritten.
  for (int n = 1; fs::exists(aside, ec) || fs::exists(aside.string() + "-wal", ec); ++n)
    aside = base + "-" + std::to_string(n);
  if (::rename(file.c_str(), aside.c_str()) != 0) return {};
  // SQLite finds a WAL by the database's name plus "-wal". Moving the companions under the new
  // name keeps unfolded commits with the old file and away from the fresh one created in its
  // place.
  for (const char* companion : {"-wal", "-shm"}) {
    const std::string from = file.string() + companion;
    if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), (aside.string() + companion).c_str());
  }
  return aside;
}

// Decides what the constructor does with the file: Damaged and Newer get it moved aside and
// replaced, while Unusable leaves it where it is and the session runs in memory.
enum class Trial { Ok, Damaged, Newer, Unusable };

Trial Classify(int rc) {
  // Extended codes carry the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff is
  // 11, SQLITE_CORRUPT. Other codes, such as SQLITE_BUSY, say nothing about the contents, so they
  // must not get the file moved aside.
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? Trial::Damaged : Trial::Unusable;
}

// Runs SQL that returns nothing; the sqlite code.
int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The first column of the first row of a one-row pragma.
int PragmaText(sqlite3* db, const char* sql, std::string& out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Brings the database to the current schema in one transaction.
int Migrate(sqlite3* db) {
  // IMMEDIATE takes the write lock at once, so the version read next cannot be changed by another
  // process before the steps run.
  int rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  std::string text;
  rc = PragmaText(db, "PRAGMA user_version", text);  // again: another process may have migrated
  int version = std::atoi(text.c_str());
  const bool behind = rc == SQLITE_OK && version < CStateDb::kSchemaVersion;
  // From version 0 with kSchemaVersion 1, this runs kMigrations[0] and stops. When another process
  // has already migrated, `behind` is false and an empty transaction is committed.
  for (; behind && rc == SQLITE_OK && version < CStateDb::kSchemaVersion; ++version)
    rc = Exec(db, kMigrations[version]);
  if (behind && rc == SQLITE_OK) {
    const std::string set = "PRAGMA user_version = " + std::to_string(CStateDb::kSchemaVersion);
    rc = Exec(db, set.c_str());
  }
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  // Also covers a failed COMMIT, which can leave the transaction open. Schema and user_version are
  // undone together, so the next open starts from the old version.
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

struct TrialResult {
  Trial trial = Trial::Unusable;
  sqlite3* db = nullptr;  // open when Ok
  std::string why;        // for the stderr line
};

// False for a file with bytes that are not a database's: SQLite is not let near it, since even
// a failed open deletes the file's -wal at close.
bool LooksLikeDatabase(const fs::path& file) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminator: 16 bytes
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // missing (made afresh) or unreadable (SQLite says why)
  char head[sizeof kMagic] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 0) return true;  // a folder, say: SQLite cannot open it either, and it is left alone
  // An empty file passes, since SQLite treats it as a new database. A file of 1 to 15 bytes cannot
  // hold the whole header and is refused.
  return n == 0 || (n == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0);
}

// The first error of quick_check on one line, for the message.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Opens the file, checks it whole, and brings it to the current schema.
TrialResult TryOpen(const fs::path& file) {
  TrialResult r;
  if (!LooksLikeDatabase(file)) {
    r.trial = Trial::Damaged;
    r.why = "not a database";
    return r;
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
  // once; mutex_ in CStateDb sees to that.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // Closes the handle on each failure, including a failed open, because sqlite3_open_v2 usually
  // hands back a handle even then.
  auto fail = [&](Trial trial, std::string why) {
    r.trial = trial;
    r.why = std::move(why);
    sqlite3_close_v2(db);
    return r;
  };
  auto failRc = [&](int code) { return fail(Classify(code), sqlite3_errstr(code)); };
  if (rc != SQLITE_OK) return failRc(rc);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Until the file is known whole, a close must not fold the WAL into it and delete it.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // SQLite may open a write-protected file read-only although READWRITE was asked for, so a
  // successful open does not prove that it can be written.
  if (sqlite3_db_readonly(db, "main") == 1) return fail(Trial::Unusable, "read-only file");

  // Judged before anything is written, so a file moved aside is as it was found.
  std::string text;
  if ((rc = PragmaText(db, "PRAGMA quick_check(1)", text)) != SQLITE_OK) return failRc(rc);
  if (text != "ok") return fail(Trial::Damaged, "quick_check: " + OneLine(text));
  if ((rc = PragmaText(db, "PRAGMA user_version", text)) != SQLITE_OK) return failRc(rc);
  const int version = std::atoi(text.c_str());
  if (version > CStateDb::kSchemaVersion) return fail(Trial::Newer, "schema " + text);
  if ((rc = PragmaText(db, "PRAGMA journal_mode = WAL", text)) != SQLITE_OK) return failRc(rc);
  if (text != "wal") return fail(Trial::Unusable, "no WAL journal (" + text + ")");
  // With WAL, NORMAL syncs at checkpoints and not at each commit: a power cut may lose the latest
  // commits but does not corrupt the database.
  if ((rc = Exec(db, "PRAGMA synchronous = NORMAL")) != SQLITE_OK) return failRc(rc);
  if (version < CStateDb::kSchemaVersion && (rc = Migrate(db)) != SQLITE_OK) return failRc(rc);
  // The file has proved whole and current, so the last close may again fold the WAL into it.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  r.trial = Trial::Ok;
  r.db = db;
  return r;
}

// Builds the same schema as on disk, so the statements work unchanged, but the rows go with the
// connection. When even this fails, the null handle makes Statement return null and the methods
// give their fallback values.
sqlite3* OpenInMemory() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
      Migrate(db) == SQLITE_OK)
    return db;
  sqlite3_close_v2(db);
  return nullptr;
}

}  // namespace

// One connection with its statements, prepared once and reused.
struct CStateDb::Connection {
  sqlite3* db = nullptr;
  // A shared flock on `<file>.lock` while open: whoever gets it exclusive at open is alone.
  int lockFd = -1;
  // Keyed by the pointer, not by the text, so callers must pass the k... constants above, whose
  // addresses stay valid and distinct. A reused buffer with new SQL in it would get the old
  // statement back.
  std::map<const char*, sqlite3_stmt*> statements;

  // Statements go before the connection, since sqlite3_close_v2 would otherwise put off the real
  // close until they are finalized. The lock file is closed last, so the shared lock covers the
  // whole life of the connection.
  ~Connection() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    if (lockFd >= 0) ::close(lockFd);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    statements.emplace(sql, stmt);
    return stmt;
  }
};

namespace {

// One use of a cached statement: binds in order, and is reset when it goes.
class Use {
 public:
  // A null statement is allowed: ok_ starts false, so Bind touches nothing and Run and Next return
  // false. That is why callers may chain them without testing first. Int, Text and Wide need a
  // row, that is, a Next that returned true.
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt), ok_(stmt != nullptr) {}
  // The reset ends the statement's hold on the database, without which an unfinished read would
  // keep its snapshot open; clearing the bindings lets go of the copied text.
  ~Use() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }

  Use& Bind(std::int64_t value) {
    // Parameters count from 1, hence the increment before use. After one failed bind the rest are
    // skipped, and the failure shows up in Run or Next.
    ok_ = ok_ && sqlite3_bind_int64(stmt_, ++bound_, value) == SQLITE_OK;
    return *this;
  }
  Use& Bind(const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes now. The wide overload needs this, as its
    // converted string is gone before the statement is stepped.
    ok_ = ok_ && sqlite3_bind_text(stmt_, ++bound_, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Use& Bind(const std::wstring& text) { return Bind(Utf8(text)); }
  // Runs a statement that changes rows; true when it did, `rows` of them when given.
  bool Run(int rows = -1) {
    if (!ok_ || sqlite3_step(stmt_) != SQLITE_DONE) return false;
    // Run(1) demands exactly one changed row, while plain Run() also accepts none, as when a
    // DELETE finds nothing.
    return rows < 0 || sqlite3_changes(sqlite3_db_handle(stmt_)) == rows;
  }
  bool Next() { return ok_ && sqlite3_step(stmt_) == SQLITE_ROW; }

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The text is fetched before its length, so the byte count is that of the UTF-8 form. A NULL
    // column reads as an empty string.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::wstring Wide(int column) const { return platform::Widen(Text(column), platform::CodePage::Utf8); }

 private:
  sqlite3_stmt* stmt_;
  int bound_ = 0;
  bool ok_;
};

// Runs `body` so that nothing it raises leaves the call: a failure is `fallback`.
template <class T, class Body>
T NoThrow(T fallback, Body&& body) {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

fs::path DefaultStateDbPath() {
  fs::path base;
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as is a relative HOME below, so the path does not depend
  // on the working directory. With HOME=/home/user the result is
  // /home/user/.local/state/tessaly/tessaly.db.
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/";
    }
    base = fs::path(home) / ".local" / "state";
  }
  return base / "tessaly" / "tessaly.db";
}

CStateDb::CStateDb(const fs::path& file) : conn_(std::make_unique<Connection>()) {
  // Stands until a file has been opened, so each early return below already reports memory.
  opened_ = Opened::InMemory;
  if (file.empty()) {
    conn_->db = OpenInMemory();
    return;
  }
  // Starts as Unusable, which is what remains when the folder cannot be made.
  TrialResult trial;
  if (MakeFolders(file.parent_path()))
    trial = TryOpen(file);
  else
    trial.why = std::string("cannot make its folder: ") + std::strerror(errno);
  bool replaced = false;
  if (trial.trial == Trial::Damaged || trial.trial == Trial::Newer) {
    const bool damaged = trial.trial == Trial::Damaged;
    movedAside_ = MoveAside(file, damaged ? "damaged" : "newer");
    if (movedAside_.empty()) {
      // Opening the path again would only meet the same file, so it is left in place and the
      // session goes to memory.
      trial.trial = Trial::Unusable;
      trial.why += ", and it cannot be moved aside";
    } else {
      std::fprintf(stderr, "tessaly: the state database %s %s (%s); kept as %s, starting a fresh one\n",
                   file.c_str(), damaged ? "is damaged" : "is from a newer version", trial.why.c_str(),
                   movedAside_.c_str());
      // The old name is free now, so this makes a new file and migrates it from version 0. If that
      // fails too, the session is in memory although movedAside_ is set.
      trial = TryOpen(file);
      replaced = true;
    }
  }
  if (trial.trial != Trial::Ok) {
    std::fprintf(stderr, "tessaly: cannot use the state database %s (%s); nothing is remembered this session\n",
                 file.c_str(), trial.why.c_str());
    conn_->db = OpenInMemory();
    return;
  }
  conn_->db = trial.db;
  opened_ = replaced ? Opened::Replaced : Opened::File;
  // Alone with the file: attempts still running were left by a process that died.
  conn_->lockFd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without the lock the database still works, but attempts marked running stay so, as nothing
  // shows whether another process owns them.
  if (conn_->lockFd < 0) return;
  // Does not wait: when another process holds the shared lock, running attempts may be its own and
  // are left alone. The shared lock taken next, whichever way this went, tells later openers that
  // this process is here.
  if (::flock(conn_->lockFd, LOCK_EX | LOCK_NB) == 0) EndLeftRunning();
  ::flock(conn_->lockFd, LOCK_SH);
}

sqlite3_stmt* CStateDb::Statement(const char* sql) const { return conn_->db ? conn_->Prepare(sql) : nullptr; }

CStateDb::~CStateDb() = default;

// Returns true only after a successful COMMIT. A body that returns false has its changes rolled
// back, so the bodies below can stop at the first failed statement.
template <class Body>
bool CStateDb::InTransaction(Body&& body) {
  sqlite3* db = conn_->db;
  if (!db || Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return false;
  if (body() && Exec(db, "COMMIT") == SQLITE_OK) return true;
  Exec(db, "ROLLBACK");
  return false;
}

// Returns the key to pass to EndAttempt, or 0 on failure; the keys SQLite assigns here start at 1.
// `attempt` is the table's rowid, so sqlite3_last_insert_rowid gives it, read under the lock
// before another insert can change it.
std::int64_t CStateDb::BeginAttempt(const InstallAttempt& a) {
  return NoThrow<std::int64_t>(0, [&]() -> std::int64_t {
    std::lock_guard lock(mutex_);
    Use use(Statement(kInsertAttempt));
    if (!use) return 0;
    use.Bind(a.id).Bind(a.name).Bind(a.version).Bind(a.sizeText).Bind(a.sizeBytes).Bind(a.startedAt);
    use.Bind(a.endedAt).Bind(static_cast<std::int64_t>(a.outcome)).Bind(a.status).Bind(a.installFolder);
    use.Bind(a.packageSha256).Bind(a.logFile);
    return use.Run(1) ? sqlite3_last_insert_rowid(conn_->db) : 0;
  });
}

// Refuses Running as an end. The UPDATE returns the row's own app_id, so the installed list
// follows what Begin stored and not `a.id`; an unknown key returns no row and gives false.
bool CStateDb::EndAttempt(std::int64_t key, const InstallAttempt& a) {
  return NoThrow(false, [&] {
    if (a.outcome == InstallOutcome::Running) return false;
    std::lock_guard lock(mutex_);
    return InTransaction([&] {
      std::string id;
      {
        Use use(Statement(kEndAttempt));
        use.Bind(a.endedAt).Bind(static_cast<std::int64_t>(a.outcome)).Bind(a.status).Bind(a.logFile);
        use.Bind(a.packageSha256).Bind(key);
        if (!use || !use.Next()) return false;
        // The id is copied before the inner scope closes. The statement has to be reset there,
        // since COMMIT fails while a writing statement is still in progress.
        id = use.Text(0);
      }
      return RefreshInstalled(id);
    });
  });
}

// Expects an open transaction, since between the two statements the application has no installed
// row. Inserting nothing is a success: the last ended attempt did not install it.
bool CStateDb::RefreshInstalled(const std::string& id) {
  return Use(Statement(kForgetInstalled)).Bind(id).Run() && Use(Statement(kRecordInstalled)).Bind(id).Run();
}

bool CStateDb::EndLeftRunning() {
  return InTransaction([&] {
    // Collected before the update, which clears the -1 that the query looks for.
    std::vector<std::string> ids;
    {
      Use use(Statement(kLeftRunning));
      while (use && use.Next()) ids.push_back(use.Text(0));
    }
    if (ids.empty()) return true;
    if (!Use(Statement(kEndLeftRunning)).Bind(NowMs()).Run()) return false;
    for (const std::string& id : ids)
      if (!RefreshInstalled(id)) return false;
    return true;
  });
}


std::vector<InstalledApp> CStateDb::InstalledApps() const {
  return NoThrow(std::vector<InstalledApp>(), [&] {
    std::vector<InstalledApp> apps;
    std::lock_guard lock(mutex_);
    Use use(Statement(kInstalledApps));
    while (use && use.Next()) {
      InstalledApp& app = apps.emplace_back();
      app.id = use.Text(0);
      app.name = use.Wide(1);
      app.version = use.Wide(2);
      app.sizeText = use.Wide(3);
      app.sizeBytes = use.Int(4);
      app.installedAt = use.Int(5);
      app.packageSha256 = use.Text(6);
    }
    return apps;
  });
}

std::vector<InstallAttempt> CStateDb::History(std::size_t limit) const {
  return NoThrow(std::vector<InstallAttempt>(), [&] {
    std::vector<InstallAttempt> rows;
    std::lock_guard lock(mutex_);
    Use use(Statement(kHistory));
    // SQLite takes a negative LIMIT as no limit. The clamp keeps a huge value positive: SIZE_MAX
    // becomes INT64_MAX where a plain cast would give -1. A limit of 0 yields no rows.
    if (use) use.Bind(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    while (use && use.Next()) {
      InstallAttempt& a = rows.emplace_back();
      a.id = use.Text(0);
      a.name = use.Wide(1);
      a.version = use.Wide(2);
      a.sizeText = use.Wide(3);
      a.sizeBytes = use.Int(4);
      a.startedAt = use.Int(5);
      a.endedAt = use.Int(6);
      a.outcome = static_cast<InstallOutcome>(use.Int(7));
      a.status = static_cast<int>(use.Int(8));
      a.installFolder = use.Wide(9);
      a.packageSha256 = use.Text(10);
      a.logFile = use.Text(11);
    }
    return rows;
  });
}

// Empty both when nothing has been saved yet and when the read fails; the caller cannot tell the
// two apart.
std::optional<StoredSettings> CStateDb::LoadSettings() const {
  return NoThrow(std::optional<StoredSettings>(), [&]() -> std::optional<StoredSettings> {
    std::lock_guard lock(mutex_);
    Use use(Statement(kLoadSettings));
    if (!use || !use.Next()) return std::nullopt;
    return StoredSettings{use.Wide(0), use.Wide(1), use.Int(2) != 0};
  });
}

bool CStateDb::SaveSettings(const StoredSettings& s) {
  return NoThrow(false, [&] {
    std::lock_guard lock(mutex_);
    Use use(Statement(kSaveSettings));
    return use && use.Bind(s.installFolder).Bind(s.downloadFolder).Bind(s.deletePackage ? 1 : 0).Run();
  });
}

bool CStateDb::PutDownload(const InterruptedDownload& d) {
  return NoThrow(false, [&] {
    std::lock_guard lock(mutex_);
    Use use(Statement(kPutDownload));
    if (!use) return false;
    use.Bind(d.id).Bind(d.homeCategory).Bind(d.category).Bind(d.url).Bind(d.partialFile).Bind(d.validator);
    // SQLite integers are signed, so device and inode are stored by bit pattern:
    // 18446744073709551615 goes in as -1, and the cast in Downloads brings it back.
    use.Bind(d.expectedLength).Bind(d.bytesWritten).Bind(static_cast<std::int64_t>(d.device));
    use.Bind(static_cast<std::int64_t>(d.inode)).Bind(d.fileSize).Bind(d.changeTimeNs).Bind(d.percent);
    use.Bind(d.checkpoint ? 1 : 0);
    return use.Run();
  });
}

// True also when there was no such download.
bool CStateDb::RemoveDownload(const std::string& id) {
  return NoThrow(false, [&] {
    std::lock_guard lock(mutex_);
    Use use(Statement(kRemoveDownload));
    return use && use.Bind(id).Run();
  });
}

std::vector<InterruptedDownload> CStateDb::Downloads() const {
  return NoThrow(std::vector<InterruptedDownload>(), [&] {
    std::vector<InterruptedDownload> rows;
    std::lock_guard lock(mutex_);
    Use use(Statement(kDownloads));
    while (use && use.Next()) {
      InterruptedDownload& d = rows.emplace_back();
      d.id = use.Text(0);
      d.homeCategory = static_cast<int>(use.Int(1));
      d.category = static_cast<int>(use.Int(2));
      d.url = use.Text(3);
      d.partialFile = use.Wide(4);
      d.validator = use.Text(5);
      d.expectedLength = use.Int(6);
      d.bytesWritten = use.Int(7);
      d.device = static_cast<std::uint64_t>(use.Int(8));
      d.inode = static_cast<std::uint64_t>(use.Int(9));
      d.fileSize = use.Int(10);
      d.changeTimeNs = use.Int(11);
      d.percent = static_cast<int>(use.Int(12));
      d.checkpoint = use.Int(13) != 0;
    }
    return rows;
  });
}

bool CStateDb::PutPackage(const DownloadedPackage& p) {
  return NoThrow(false, [&] {
    std::lock_guard lock(mutex_);
    Use use(Statement(kPutPackage));
    return use && use.Bind(p.id).Bind(p.url).Bind(p.file).Bind(p.sizeBytes).Bind(p.sha256).Run();
  });
}

std::optional<DownloadedPackage> CStateDb::Package(const std::string& id) const {
  return NoThrow(std::optional<DownloadedPackage>(), [&]() -> std::optional<DownloadedPackage> {
    std::lock_guard lock(mutex_);
    Use use(Statement(kPackage));
    if (!use || !use.Bind(id).Next()) return std::nullopt;
    // The id comes from the argument, as the query does not select it.
    return DownloadedPackage{id, use.Text(0), use.Wide(1), use.Int(2), use.Text(3)};
  });
}

CStateDb& UserStateDb() {
  // Built on first use, so the environment is read once and later changes to it do not move the
  // database.
  static CStateDb db(DefaultStateDbPath());
  return db;
}

CUserState& UserState() {
  static CUserState state;
  return state;
}

}  // namespace tessaly
