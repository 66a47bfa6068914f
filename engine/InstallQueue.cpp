#include "engine/InstallQueue.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "catalog/AppCatalog.h"
#include "common/Text.h"
#include "platform/Process.h"

namespace tessaly {
namespace {

constexpr int kDeleteAttempts = 3;

std::filesystem::path FsPath(const std::wstring& path) { return std::filesystem::path(ToNarrow(path)); }

}  // namespace

CInstallQueue::CInstallQueue(const EngineContext& context)
    : context_(context), runner_(CCmdCommandOp::CreateRunner()) {
  if (installThread_.Start(&CInstallQueue::InstallThreadPass, this)) installThread_.Enable(true);
}

CInstallQueue::~CInstallQueue() {
  if (runner_ != nullptr) runner_->StopCommands();
  installThread_.Stop(std::chrono::milliseconds(0));
  CCmdCommandOp::ReleaseRunner(runner_);
  std::lock_guard guard(lock_);
  jobs_.clear();
  // Their installers have ended, or were ended above: the last attempt is made now, as the
  // delete command would, removing files only.
  for (const auto& deletion : deletions_) ::unlink(ToNarrow(deletion.package).c_str());
  deletions_.clear();
}

void CInstallQueue::Post(EngineEventCode code, const InstallJob& job) const {
  (void)context_.engineQueue->Post(MakeEvent(code, job.category, job.homeCategory, job.id));
}

bool CInstallQueue::Enqueue(int homeCategory, int category, const std::string& id) {
  std::lock_guard guard(lock_);
  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(category, id, position, item)) return true;
  InstallJob job{homeCategory, category, id, item->args, item->path, item->packageFile};
  ForgetDeletion(PackagePathUnder(job.packageFile, context_.settings->DownloadFolder()));
  jobs_.push_back(job);
  Post(EngineEventCode::InstallQueued, job);
  installThread_.Wake();
  return true;
}

size_t CInstallQueue::QueuedJobs() const {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

size_t CInstallQueue::PendingDeletions() const {
  std::lock_guard guard(lock_);
  return deletions_.size();
}

bool CInstallQueue::InstallRound() {
  RunDueDeletions();
  bool queued = false;
  {
    std::lock_guard guard(lock_);
    queued = !jobs_.empty();
  }
  // Nothing to install: sleep until a job comes or the next deletion falls due.
  if (!queued) return installThread_.WaitForWork(NextDeletionDue());
  if (context_.timing.install.count() > 0 && !installThread_.Pause(context_.timing.install)) return false;
  std::optional<InstallJob> job;
  {
    std::lock_guard guard(lock_);
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }
  // The next pass looks for the next job at once.
  if (job) {
    Post(EngineEventCode::InstallStarted, *job);
    RunJob(*job);
  }
  return true;
}

void CInstallQueue::ScheduleDeletion(const std::wstring& package) {
  std::error_code ec;
  if (!std::filesystem::exists(FsPath(package), ec)) return;
  {
    std::lock_guard guard(lock_);
    ForgetDeletion(package);
    deletions_.push_back({package, kDeleteAttempts, std::chrono::steady_clock::now() + context_.timing.deleteRetry, false});
  }
  // RunJob may run on another thread while the install thread sleeps with no deadline.
  installThread_.Wake();
}

void CInstallQueue::ForgetDeletion(const std::wstring& package) {
  std::erase_if(deletions_, [&package](const Deletion& d) { return d.package == package; });
}

CEventThread::Deadline CInstallQueue::NextDeletionDue() const {
  std::lock_guard guard(lock_);
  CEventThread::Deadline next;
  for (const auto& deletion : deletions_) {
    if (!deletion.attempting && (!next || deletion.due < *next)) next = deletion.due;
  }
  return next;
}

void CInstallQueue::RunDueDeletions() {
  std::vector<std::wstring> due;
  {
    std::lock_guard guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (auto& deletion : deletions_) {
      if (deletion.attempting || deletion.due > now) continue;
      deletion.attempting = true;
      due.push_back(deletion.package);
    }
  }
  for (const auto& package : due) {
    // What is left gets the destructor's last attempt.
    if (installThread_.StopRequested()) return;
    const auto entry = [&] {
      return std::find_if(deletions_.begin(), deletions_.end(), [&](const Deletion& d) { return d.package == package; });
    };
    {
      std::lock_guard guard(lock_);
      if (entry() == deletions_.end()) continue;  // a new job took the file meanwhile
    }
    if (runner_ != nullptr) (void)runner_->Run(DeleteCommand(package));
    std::error_code ec;
    const bool gone = !std::filesystem::exists(FsPath(package), ec);
    std::lock_guard guard(lock_);
    const auto it = entry();
    if (it == deletions_.end()) continue;
    if (--it->attemptsLeft == 0 || gone) {
      deletions_.erase(it);
    } else {
      it->attempting = false;
      it->due = std::chrono::steady_clock::now() + context_.timing.deleteRetry;
    }
  }
}

std::optional<std::string> CInstallQueue::InstallCommand(const std::wstring& package, const std::string& args,
                                                         const std::string& path, const std::wstring& installFolder) {
  // The catalog's texts run as they stand, every character of them whole, or not at all.
  std::string given = args;
  if (!path.empty()) given += " " + path;
  const auto quoted = platform::QuoteNonAsciiRuns(given);
  if (!quoted) return std::nullopt;
  std::string command = platform::ShellQuote(ToNarrow(package)) + " " + *quoted;
  // The folder is the user's choice and may hold blanks or shell characters; quoted, it still
  // joins the catalog's argument into one word ("--target='/opt/my apps'").
  if (!path.empty()) command += platform::ShellQuote(ToNarrow(installFolder));
  return command;
}

std::string CInstallQueue::DeleteCommand(const std::wstring& package) {
  return "rm -f -- " + platform::ShellQuote(ToNarrow(package));
}

bool CInstallQueue::RunJob(const InstallJob& job) {
  const std::wstring package = PackagePathUnder(job.packageFile, context_.settings->DownloadFolder());
  const std::filesystem::path packagePath = FsPath(package);
  std::error_code ec;
  {
    // A reinstall's fresh package lies where the last install's deletion would remove it.
    std::lock_guard guard(lock_);
    ForgetDeletion(package);
  }

  if (package.empty() || !context_.trust || !context_.trust(packagePath)) {
    if (!package.empty()) std::filesystem::remove(packagePath, ec);
    Post(EngineEventCode::DownloadFailed, job);
    return true;
  }

  if (runner_ != nullptr) {
    // A downloaded program that passed its check is started like any downloaded executable.
    std::filesystem::permissions(packagePath, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                                 ec);
    const auto command = InstallCommand(package, job.args, job.path, context_.settings->InstallFolder());
    std::string id = job.id;
    if (context_.reports.setup) context_.reports.setup(&id);
    context_.counters->installRunning.store(1);
    // A command that cannot be written safely is not started, like one the shell cannot start.
    if (command) (void)runner_->Run(*command);
    // The installer may still hold its package for a while; the next job need not wait for it.
    if (context_.settings->DeletePackage()) ScheduleDeletion(package);
  }

  Post(EngineEventCode::InstallFinished, job);

  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(job.category, job.id, position, item)) item = AppInstallItem();
  InstallReport report{job.id, ToNarrow(item->version), ToNarrow(item->sizeText), ToNarrow(item->name)};
  if (context_.reports.install) context_.reports.install(&report);

  context_.counters->installRunning.store(0);
  context_.counters->completedInstalls.fetch_add(1);
  return true;
}

bool CInstallQueue::InstallThreadPass(void* context) { return static_cast<CInstallQueue*>(context)->InstallRound(); }

}  // namespace tessaly
