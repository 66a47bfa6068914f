// Completed downloads, installed one at a time on the install thread.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/EngineServices.h"
#include "runtime/CmdCommandOp.h"
#include "runtime/EventThread.h"

namespace tessaly {

struct InstallJob {
  int homeCategory = 0;
  int category = 0;
  std::string id;
  std::string args;         // the catalog's installer arguments, split into words when run
  std::string path;         // the catalog's install-folder argument
  std::wstring packageFile;
  // A retry, reinstall or update with the package that is still there: when that package no
  // longer passes its check (with a journal: also its recorded size and SHA-256), the
  // application is downloaded again.
  bool retry = false;
  std::string url{};  // the catalog's, to match the package the journal recorded
  std::int64_t sizeBytes = 0;
};

class CInstallQueue {
 public:
  // Asks for the application's download again (the download manager's, through its gate).
  using Redownload = std::function<void(int homeCategory, int category, const std::string& id)>;
  // Each installer's output is kept in its own log, this much of its end.
  static constexpr std::size_t kLogLimit = 1 << 20;

  explicit CInstallQueue(const EngineContext& context, Redownload redownload = {});
  CInstallQueue(const CInstallQueue&) = delete;
  CInstallQueue& operator=(const CInstallQueue&) = delete;
  ~CInstallQueue();

  // Called by the download manager under its lock when a download completed, and by the engine
  // for a retry (`retry` set) with the package still there.
  bool Enqueue(int homeCategory, int category, const std::string& id, bool retry = false);
  bool InstallRound();
  bool RunJob(const InstallJob& job);

  enum class CancelResult {
    None,     // no job of the application is queued or running
    Removed,  // its queued job is gone
    Ending,   // its installer is being ended; InstallFailed "已取消" follows
  };
  // A row's cancel while it waits to install or installs.
  CancelResult Cancel(const std::string& id);

  // The installer's command as text, for its log: the quoted package, the catalog's arguments
  // as they come and, when the catalog names an install-path argument, that argument directly
  // followed by the quoted install folder.
  static std::string InstallCommand(const std::wstring& package, const std::string& args, const std::string& path,
                                    const std::wstring& installFolder);
  // The words the installer gets, no shell involved: the package, the words of the catalog's
  // arguments (platform::SplitWords), and the install-path argument with the install folder
  // as one word, both literal.
  static std::vector<std::string> InstallWords(const std::wstring& package, const std::string& args,
                                               const std::string& path, const std::wstring& installFolder);
  // The log of an attempt: the application's id (any character but [A-Za-z0-9._-] made '_')
  // and its start time in the folder.
  static std::filesystem::path LogFilePath(const std::filesystem::path& folder, const std::string& id,
                                           std::int64_t startedAtMs);

  bool HasRunner() const { return runner_ != nullptr; }
  size_t QueuedJobs() const;
  // Installed packages still to be deleted.
  size_t PendingDeletions() const;
  std::uint64_t InstallPasses() const { return installThread_.Passes(); }

 private:
  // An installed package waiting for its next delete attempt.
  struct Deletion {
    std::wstring package;
    int attemptsLeft = 0;
    std::chrono::steady_clock::time_point due;
    bool attempting = false;  // the install thread is deleting it now
  };

  static bool InstallThreadPass(void* context);
  void Post(EngineEventCode code, const InstallJob& job, const std::wstring& text = {}) const;
  // Under lock_: the job about to run, so that a cancel finds it.
  std::stop_token BeginRunningLocked(const InstallJob& job);
  void EndRunning();
  void RunTakenJob(const InstallJob& job, std::stop_token cancel);
  // Opens the package and checks it through that descriptor; -1 when it failed (the failure is
  // dealt with: package deleted, DownloadFailed posted or the download asked for again).
  // `sha256` is the package's digest. A fresh download's package is recorded in the journal;
  // a retry's must be the one recorded.
  int OpenCheckedPackage(const InstallJob& job, const std::wstring& package, std::string& sha256);
  // With a journal: the package is the one its download recorded, of the catalog's size.
  bool IsRecordedPackage(const InstallJob& job, const std::wstring& package, std::int64_t size,
                         const std::string& sha256) const;
  RunResult RunInstaller(const InstallJob& job, int packageFd, const std::wstring& package, const std::string& sha256,
                         std::stop_token cancel);
  // The install thread's timed duty: the attempts that are due.
  void RunDueDeletions();
  void ScheduleDeletion(const std::wstring& package);
  // Under lock_: a package about to be installed again must not be deleted under its job.
  void ForgetDeletion(const std::wstring& package);
  CEventThread::Deadline NextDeletionDue() const;

  EngineContext context_;
  Redownload redownload_;
  CCmdCommandOp* runner_;  // owned; none when another runner exists already
  // Guards jobs_, deletions_ and the running job. Taken after the download manager's lock,
  // before the catalog's and the event queues'; never held while an installer runs, across a
  // deletion or a history call.
  mutable std::mutex lock_;
  CEventThread installThread_;
  std::deque<InstallJob> jobs_;
  std::vector<Deletion> deletions_;
  std::optional<std::string> runningId_;  // the job between its start and its end
  std::stop_source runningCancel_;
};

}  // namespace tessaly
