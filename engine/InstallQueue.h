// Completed downloads, installed one at a time on the install thread.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/CmdCommandOp.h"
#include "engine/EngineServices.h"
#include "runtime/EventThread.h"

namespace tessaly {

struct InstallJob {
  int homeCategory = 0;
  int category = 0;
  std::string id;
  std::string args;         // the catalog's installer arguments, passed as they come
  std::string path;         // the catalog's install-folder argument
  std::wstring packageFile;
};

class CInstallQueue {
 public:
  explicit CInstallQueue(const EngineContext& context);
  CInstallQueue(const CInstallQueue&) = delete;
  CInstallQueue& operator=(const CInstallQueue&) = delete;
  ~CInstallQueue();

  // Called by the download manager under its lock when a download completed.
  bool Enqueue(int homeCategory, int category, const std::string& id);
  bool InstallRound();
  bool RunJob(const InstallJob& job);

  // The installer's command: the quoted package, the catalog's arguments as they come and,
  // when the catalog names an install-path argument, that argument directly followed by the
  // quoted install folder. Non-ASCII characters of the catalog's texts reach the installer whole;
  // nullopt when they stand where no quoting keeps them whole (platform::QuoteNonAsciiRuns).
  static std::optional<std::string> InstallCommand(const std::wstring& package, const std::string& args,
                                                   const std::string& path, const std::wstring& installFolder);
  static std::string DeleteCommand(const std::wstring& package);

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
    bool attempting = false;  // the install thread runs its delete command now
  };

  static bool InstallThreadPass(void* context);
  void Post(EngineEventCode code, const InstallJob& job) const;
  // The install thread's timed duty: the attempts that are due, each through the runner.
  void RunDueDeletions();
  void ScheduleDeletion(const std::wstring& package);
  // Under lock_: a package about to be installed again must not be deleted under its job.
  void ForgetDeletion(const std::wstring& package);
  CEventThread::Deadline NextDeletionDue() const;

  EngineContext context_;
  CCmdCommandOp* runner_;  // owned; none when another runner exists already
  // Guards jobs_ and deletions_. Taken after the download manager's lock, before the catalog's
  // and the event queues'; never held while an installer or a delete command runs.
  mutable std::mutex lock_;
  CEventThread installThread_;
  std::deque<InstallJob> jobs_;
  std::vector<Deletion> deletions_;
};

}  // namespace tessaly
