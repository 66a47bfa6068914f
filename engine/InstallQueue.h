// Completed downloads, installed one at a time on the install thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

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

 private:
  static bool InstallThreadPass(void* context);
  void Post(EngineEventCode code, const InstallJob& job) const;

  EngineContext context_;
  CCmdCommandOp* runner_;  // owned; none when another runner exists already
  // Guards jobs_. Taken after the download manager's lock, before the catalog's and the
  // event queues'; never held while an installer runs.
  mutable std::mutex lock_;
  CEventThread installThread_;
  std::deque<InstallJob> jobs_;
};

}  // namespace tessaly
