#include "engine/InstallQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <system_error>

#include "catalog/AppCatalog.h"
#include "common/Text.h"
#include "engine/FailureReasons.h"
#include "engine/PackageDigest.h"
#include "platform/Process.h"

namespace tessaly {
namespace {

constexpr int kDeleteAttempts = 3;
// Of an application's id, this much names its logs.
constexpr std::size_t kLogNameIdChars = 64;

std::filesystem::path FsPath(const std::wstring& path) { return std::filesystem::path(ToNarrow(path)); }

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The descriptor's own name: whoever opens it gets the open file, not what the package's name
// names now.
std::filesystem::path DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::wstring InstallFailureReason(const RunResult& result) {
  switch (result.outcome) {
    case InstallOutcome::ExitStatus: return L"退出码 " + std::to_wstring(result.status);
    case InstallOutcome::Signal: return L"被信号 " + std::to_wstring(result.status) + L" 终止";
    case InstallOutcome::NotStarted: return L"无法启动";
    case InstallOutcome::Refused: return L"参数无效";
    case InstallOutcome::TimedOut: return L"已超时";
    case InstallOutcome::Cancelled: return L"已取消";
    case InstallOutcome::Succeeded:
    case InstallOutcome::Running: break;
  }
  return {};
}

CInstallQueue::CInstallQueue(const EngineContext& context, Redownload redownload)
    : context_(context), redownload_(std::move(redownload)), runner_(CCmdCommandOp::CreateRunner()) {
  if (installThread_.Start(&CInstallQueue::InstallThreadPass, this)) installThread_.Enable(true);
}

CInstallQueue::~CInstallQueue() {
  if (runner_ != nullptr) runner_->StopCommands();
  installThread_.Stop(std::chrono::milliseconds(0));
  CCmdCommandOp::ReleaseRunner(runner_);
  std::lock_guard guard(lock_);
  jobs_.clear();
  // Their installers have ended, or were ended above: the last attempt is made now.
  for (const auto& deletion : deletions_) ::unlink(ToNarrow(deletion.package).c_str());
  deletions_.clear();
}

void CInstallQueue::Post(EngineEventCode code, const InstallJob& job, const std::wstring& text) const {
  EngineEvent event = MakeEvent(code, job.category, job.homeCategory, job.id);
  event.text = text;
  (void)context_.engineQueue->Post(event);
}

bool CInstallQueue::Enqueue(int homeCategory, int category, const std::string& id, bool retry) {
  std::lock_guard guard(lock_);
  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(category, id, position, item)) return true;
  InstallJob job{homeCategory, category, id, item->args, item->path, item->packageFile, retry, item->url, item.sizeBytes};
  ForgetDeletion(PackagePathUnder(job.packageFile, context_.settings->DownloadFolder()));
  jobs_.push_back(job);
  Post(EngineEventCode::InstallQueued, job);
  installThread_.Wake();
  return true;
}

CInstallQueue::CancelResult CInstallQueue::Cancel(const std::string& id) {
  std::stop_source running;
  {
    std::lock_guard guard(lock_);
    const auto queued = std::find_if(jobs_.begin(), jobs_.end(), [&id](const InstallJob& j) { return j.id == id; });
    if (queued != jobs_.end()) {
      jobs_.erase(queued);
      return CancelResult::Removed;
    }
    if (runningId_ != id) return CancelResult::None;
    running = runningCancel_;
  }
  // Outside the lock: the runner's wake-up runs on this thread.
  running.request_stop();
  return CancelResult::Ending;
}

size_t CInstallQueue::QueuedJobs() const {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

size_t CInstallQueue::PendingDeletions() const {
  std::lock_guard guard(lock_);
  return deletions_.size();
}

std::stop_token CInstallQueue::BeginRunningLocked(const InstallJob& job) {
  runningId_ = job.id;
  runningCancel_ = std::stop_source();
  return runningCancel_.get_token();
}

void CInstallQueue::EndRunning() {
  std::lock_guard guard(lock_);
  runningId_.reset();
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
  std::stop_token cancel;
  {
    // Taken and marked running at once, so that a cancel finds it in one place or the other.
    std::lock_guard guard(lock_);
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
      cancel = BeginRunningLocked(*job);
    }
  }
  // The next pass looks for the next job at once.
  if (job) {
    Post(EngineEventCode::InstallStarted, *job);
    RunTakenJob(*job, cancel);
    EndRunning();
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
    // A file only, as "rm -f" would: a folder in its place stays.
    const bool gone = ::unlink(ToNarrow(package).c_str()) == 0 || errno == ENOENT;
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

std::string CInstallQueue::InstallCommand(const std::wstring& package, const std::string& args, const std::string& path,
                                          const std::wstring& installFolder) {
  std::string command = platform::ShellQuote(ToNarrow(package)) + " " + args;
  if (!path.empty()) command += " " + path + platform::ShellQuote(ToNarrow(installFolder));
  return command;
}

std::vector<std::string> CInstallQueue::InstallWords(const std::wstring& package, const std::string& args,
                                                     const std::string& path, const std::wstring& installFolder) {
  std::vector<std::string> words = {ToNarrow(package)};
  for (auto& word : platform::SplitWords(args)) words.push_back(std::move(word));
  // That is how the catalog reaches the user's folders: "--target=" and the folder, whatever
  // either holds.
  if (!path.empty()) words.push_back(path + ToNarrow(installFolder));
  return words;
}

std::filesystem::path CInstallQueue::LogFilePath(const std::filesystem::path& folder, const std::string& id,
                                                 std::int64_t startedAtMs) {
  std::string name;
  for (char c : id.substr(0, kLogNameIdChars)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    name.push_back(plain ? c : '_');
  }
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
  const std::time_t seconds = static_cast<std::time_t>(startedAtMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  char millis[8] = {};
  std::snprintf(millis, sizeof(millis), ".%03d", static_cast<int>(startedAtMs % 1000));
  return folder / (name + "-" + stamp + millis + ".log");
}

bool CInstallQueue::RunJob(const InstallJob& job) {
  std::stop_token cancel;
  {
    std::lock_guard guard(lock_);
    cancel = BeginRunningLocked(job);
  }
  RunTakenJob(job, cancel);
  EndRunning();
  return true;
}

bool CInstallQueue::IsRecordedPackage(const InstallJob& job, const std::wstring& package, std::int64_t size,
                                      const std::string& sha256) const {
  if (context_.journal == nullptr) return true;
  const auto kept = context_.journal->Package(job.id);
  return kept && !sha256.empty() && kept->file == package && kept->url == job.url && kept->sizeBytes == size &&
         (job.sizeBytes <= 0 || size == job.sizeBytes) && kept->sha256 == sha256;
}

int CInstallQueue::OpenCheckedPackage(const InstallJob& job, const std::wstring& package, std::string& sha256) {
  // Non-blocking, so that a pipe in the package's place is refused, not waited on.
  const int fd = package.empty() ? -1 : ::open(ToNarrow(package).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) sha256 = PackageSha256(fd);
  if (fd >= 0 && S_ISREG(st.st_mode) && (!job.retry || IsRecordedPackage(job, package, st.st_size, sha256)) &&
      context_.trust && context_.trust(DescriptorPath(fd))) {
    // Recorded as its download left it, so that a retry, reinstall or update need not fetch it.
    if (!job.retry && context_.journal && !sha256.empty())
      (void)context_.journal->PutPackage(DownloadedPackage{job.id, job.url, package, st.st_size, sha256});
    return fd;
  }
  if (fd >= 0) ::close(fd);
  std::error_code ec;
  if (!package.empty()) std::filesystem::remove(FsPath(package), ec);
  if (job.retry && redownload_) {
    redownload_(job.homeCategory, job.category, job.id);
  } else {
    Post(EngineEventCode::DownloadFailed, job, kReasonBadSignature);
  }
  return -1;
}

RunResult CInstallQueue::RunInstaller(const InstallJob& job, int packageFd, const std::wstring& package,
                                      const std::string& sha256, std::stop_token cancel) {
  if (runner_ == nullptr) return {InstallOutcome::NotStarted, 0};
  // A downloaded program that passed its check is started like any downloaded executable.
  struct stat st {};
  if (fstat(packageFd, &st) == 0) fchmod(packageFd, (st.st_mode & 07777) | S_IXUSR);

  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(job.category, job.id, position, item)) item = AppInstallItem();
  InstallAttempt attempt;
  attempt.id = job.id;
  attempt.name = item->name;
  attempt.version = item->version;
  attempt.sizeText = item->sizeText;
  attempt.sizeBytes = item.sizeBytes;
  attempt.startedAt = NowMs();
  attempt.installFolder = context_.settings->InstallFolder();
  attempt.packageSha256 = sha256;
  const std::string command = InstallCommand(package, job.args, job.path, attempt.installFolder);

  platform::BoundedLog log;
  if (!context_.installLogFolder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(context_.installLogFolder, ec);
    const auto logFile = LogFilePath(context_.installLogFolder, job.id, attempt.startedAt);
    if (log.Open(logFile.string(), kLogLimit, "$ " + command + "\n")) attempt.logFile = logFile.string();
  }

  std::string id = job.id;
  if (context_.reports.setup) context_.reports.setup(&id);
  context_.counters->installRunning.store(1);
  const std::int64_t key = context_.history ? context_.history->BeginAttempt(attempt) : 0;
  const ProgramRun run{packageFd, InstallWords(package, job.args, job.path, attempt.installFolder),
                       log.IsOpen() ? &log : nullptr, context_.timing.installTimeLimit, std::move(cancel)};
  const RunResult result = runner_->Execute(run);
  log.Finish();
  attempt.endedAt = NowMs();
  attempt.outcome = result.outcome;
  attempt.status = result.status;
  if (context_.history && key != 0) context_.history->EndAttempt(key, attempt);
  return result;
}

void CInstallQueue::RunTakenJob(const InstallJob& job, std::stop_token cancel) {
  const std::wstring package = PackagePathUnder(job.packageFile, context_.settings->DownloadFolder());
  {
    // A reinstall's fresh package lies where the last install's deletion would remove it.
    std::lock_guard guard(lock_);
    ForgetDeletion(package);
  }
  std::string sha256;
  const int packageFd = OpenCheckedPackage(job, package, sha256);
  if (packageFd < 0) return;
  const RunResult result = RunInstaller(job, packageFd, package, sha256, std::move(cancel));
  ::close(packageFd);

  if (result.outcome != InstallOutcome::Succeeded) {
    // The package stays for a retry.
    Post(EngineEventCode::InstallFailed, job, InstallFailureReason(result));
    context_.counters->installRunning.store(0);
    return;
  }
  // The installer may still hold its package for a while; the next job need not wait for it.
  if (context_.settings->DeletePackage()) ScheduleDeletion(package);
  Post(EngineEventCode::InstallFinished, job);

  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(job.category, job.id, position, item)) item = AppInstallItem();
  InstallReport report{job.id, ToNarrow(item->version), ToNarrow(item->sizeText), ToNarrow(item->name)};
  if (context_.reports.install) context_.reports.install(&report);

  context_.counters->installRunning.store(0);
  context_.counters->completedInstalls.fetch_add(1);
}

bool CInstallQueue::InstallThreadPass(void* context) { return static_cast<CInstallQueue*>(context)->InstallRound(); }

}  // namespace tessaly
