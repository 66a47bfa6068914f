// What the program remembers across restarts, as the engine and the window see it: the three
// settings, every install attempt, and the downloads a restart interrupted. The per-user
// database implements these; tests stand in with fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// How an install attempt ended. Only Succeeded counts as installed.
enum class InstallOutcome : int {
  Running = -1,     // begun and not (yet) ended; a process that died mid-install leaves this
  Succeeded = 0,    // exit status 0
  ExitStatus = 1,   // a non-zero exit status (in `status`)
  Signal = 2,       // ended by a signal (its number in `status`)
  NotStarted = 3,   // could not be started
  Refused = 4,      // refused before anything ran (a word with no valid text, too long …)
  TimedOut = 5,     // ended at the time limit
  Cancelled = 6,    // ended by the user
};

// Wall-clock times are milliseconds since the Unix epoch.
struct InstallAttempt {
  std::string id;
  std::wstring name;
  std::wstring version;
  std::wstring sizeText;
  std::int64_t sizeBytes = 0;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  InstallOutcome outcome = InstallOutcome::Running;
  int status = 0;  // exit status or signal number
  std::wstring installFolder;
  std::string packageSha256;  // lower-case hex, empty when unknown
  std::string logFile;        // the installer's output, kept per install
};

// An application whose last recorded attempt succeeded.
struct InstalledApp {
  std::string id;
  std::wstring name;
  std::wstring version;
  std::wstring sizeText;
  std::int64_t sizeBytes = 0;
  std::int64_t installedAt = 0;
  std::string packageSha256;
};

struct StoredSettings {
  std::wstring installFolder;
  std::wstring downloadFolder;
  bool deletePackage = true;
};

// A download the program ended while it ran or was paused, with what a resume needs.
struct InterruptedDownload {
  std::string id;
  int homeCategory = 0;
  int category = 0;
  std::string url;
  std::wstring partialFile;
  std::string validator;  // ETag or Last-Modified of the first answer
  std::int64_t expectedLength = 0;
  std::int64_t bytesWritten = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t fileSize = 0;
  std::int64_t changeTimeNs = 0;
  int percent = 0;
  // A checkpoint of a running transfer (vouches for its first bytesWritten bytes only) rather
  // than the exact record of a transfer ended at a close.
  bool checkpoint = false;
};

// A package as its download left it, so that a later install can use it again without
// fetching it: it must still be that file (size and SHA-256) and come from that address.
struct DownloadedPackage {
  std::string id;
  std::string url;
  std::wstring file;
  std::int64_t sizeBytes = 0;
  std::string sha256;  // lower-case hex
};

// Every call is one transaction and safe from any thread; a failed write is reported as false
// and never stops the program.
class IInstallHistory {
 public:
  virtual ~IInstallHistory() = default;
  // Records an attempt that has begun; its key, or 0 when nothing could be written.
  virtual std::int64_t BeginAttempt(const InstallAttempt& attempt) = 0;
  // Completes the attempt `key` with the outcome, end time and log of `attempt`.
  virtual bool EndAttempt(std::int64_t key, const InstallAttempt& attempt) = 0;
  virtual std::vector<InstalledApp> InstalledApps() const = 0;
  // Newest first, at most `limit` rows.
  virtual std::vector<InstallAttempt> History(std::size_t limit) const = 0;
};

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // None when no settings were ever saved (the defaults hold).
  virtual std::optional<StoredSettings> LoadSettings() const = 0;
  virtual bool SaveSettings(const StoredSettings& settings) = 0;
};

class IDownloadJournal {
 public:
  virtual ~IDownloadJournal() = default;
  // Adds or replaces the entry of `download.id`.
  virtual bool PutDownload(const InterruptedDownload& download) = 0;
  virtual bool RemoveDownload(const std::string& id) = 0;
  virtual std::vector<InterruptedDownload> Downloads() const = 0;
  // The package each application last downloaded; a journal that keeps none records nothing.
  virtual bool PutPackage(const DownloadedPackage& /*package*/) { return false; }
  virtual std::optional<DownloadedPackage> Package(const std::string& /*id*/) const { return std::nullopt; }
};

}  // namespace tessaly
