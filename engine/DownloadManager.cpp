#include "engine/DownloadManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "catalog/AppCatalog.h"
#include "common/Text.h"
#include "engine/FailureReasons.h"

namespace tessaly {

struct CDownloadManager::CallbackGate {
  std::recursive_mutex lock;
  CDownloadManager* manager = nullptr;  // null once the manager is gone; guarded by lock
};

namespace {

// Gates live until the process ends: the download engine may still hold one as the context
// of a callback that has not yet taken the lock.
std::mutex gGateLock;  // guards gGates; taken alone
std::vector<std::unique_ptr<void, void (*)(void*)>> gGates;

int PercentOf(std::int64_t bytes, std::int64_t length) {
  return length > 0 ? static_cast<int>(std::clamp<std::int64_t>(bytes * 100 / length, 0, 99)) : 0;
}

// The journal's entry for the slot's transfer as the download engine described it.
InterruptedDownload EntryOf(const DownloadSlot& slot, const TessfetchResume& record) {
  InterruptedDownload entry;
  entry.id = slot.id;
  entry.homeCategory = slot.homeCategory;
  entry.category = slot.category;
  entry.url = std::string(record.url, strnlen(record.url, sizeof record.url));
  entry.partialFile = std::wstring(record.partialFile, wcsnlen(record.partialFile, TESSFETCH_RESUME_PATH_CHARS));
  entry.validator = std::string(record.validator, strnlen(record.validator, sizeof record.validator));
  entry.expectedLength = record.expectedLength;
  entry.bytesWritten = record.bytesWritten;
  entry.device = record.device;
  entry.inode = record.inode;
  entry.fileSize = record.fileSize;
  entry.changeTimeNs = record.changeTimeNs;
  entry.checkpoint = record.checkpoint != 0;
  entry.percent = PercentOf(record.bytesWritten, record.expectedLength > 0 ? record.expectedLength : slot.sizeBytes);
  return entry;
}

// Null when an entry's texts do not fit a record: the download then starts from zero.
std::unique_ptr<TessfetchResume> RecordOf(const InterruptedDownload& entry) {
  auto record = std::make_unique<TessfetchResume>();
  if (entry.url.size() >= sizeof record->url || entry.partialFile.size() >= TESSFETCH_RESUME_PATH_CHARS ||
      entry.validator.size() >= sizeof record->validator)
    return nullptr;
  std::memcpy(record->url, entry.url.c_str(), entry.url.size() + 1);
  std::wmemcpy(record->partialFile, entry.partialFile.c_str(), entry.partialFile.size() + 1);
  std::memcpy(record->validator, entry.validator.c_str(), entry.validator.size() + 1);
  record->expectedLength = entry.expectedLength;
  record->bytesWritten = entry.bytesWritten;
  record->device = entry.device;
  record->inode = entry.inode;
  record->fileSize = entry.fileSize;
  record->changeTimeNs = entry.changeTimeNs;
  record->checkpoint = entry.checkpoint ? 1 : 0;
  return record;
}

// A journal entry's partial file, removed only when it has the download engine's name
// ("<package>.<n>.part") and is a plain file.
void RemovePartialFile(const std::wstring& partial) {
  const std::wstring suffix = L".part";
  if (partial.size() <= suffix.size() || partial.compare(partial.size() - suffix.size(), suffix.size(), suffix) != 0)
    return;
  const std::wstring stem = partial.substr(0, partial.size() - suffix.size());
  const size_t dot = stem.rfind(L'.');
  if (dot == std::wstring::npos || dot + 1 == stem.size() ||
      !std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dot) + 1, stem.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
    return;
  const std::string path = ToNarrow(partial);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

}  // namespace

CDownloadManager::CDownloadManager(const EngineContext& context)
    : context_(context),
      gate_(new CallbackGate),
      installQueue_(context, [gate = gate_](int homeCategory, int category, const std::string& id) {
        RedownloadThunk(gate, homeCategory, category, id);
      }),
      journal_(context.journal) {
  {
    std::lock_guard guard(gGateLock);
    gGates.emplace_back(gate_, [](void* gate) { delete static_cast<CallbackGate*>(gate); });
  }
  {
    std::lock_guard guard(gate_->lock);
    gate_->manager = this;
    for (int i = 0; i < kSlotCount; ++i) {
      auto slot = std::make_unique<DownloadSlot>();
      slot->handle = context_.fetch.init ? context_.fetch.init() : 0;
      if (slot->handle != 0) {
        context_.fetch.setProgressCallback(&CDownloadManager::ProgressThunk, slot->handle, gate_);
        context_.fetch.setStatusCallback(&CDownloadManager::StatusThunk, slot->handle, gate_);
        if (context_.fetch.setCheckpointCallback && context_.journal)
          context_.fetch.setCheckpointCallback(&CDownloadManager::CheckpointThunk, slot->handle, gate_);
      }
      slots_.push_back(std::move(slot));
    }
  }
  if (pumpThread_.Start(&CDownloadManager::PumpThreadPass, this)) pumpThread_.Enable(true);
}

CDownloadManager::~CDownloadManager() {
  // Every transfer under way is handed to the next start: paused, its file kept, its exact
  // record journalled. One that cannot be kept loses its file and its entry.
  std::vector<InterruptedDownload> kept;
  std::vector<std::string> lost;
  {
    std::lock_guard guard(gate_->lock);
    auto record = std::make_unique<TessfetchResume>();
    for (auto& slot : slots_) {
      if (slot->handle == 0) continue;
      context_.fetch.pause(slot->handle);
      if (slot->busy && context_.journal) {
        if (context_.fetch.keepPartial && context_.fetch.keepPartial(slot->handle, record.get()) == 1) {
          kept.push_back(EntryOf(*slot, *record));
        } else if (!slot->resume) {
          // A resumed transfer that has not taken its file over yet leaves it, and its entry, as
          // they were.
          lost.push_back(slot->id);
        }
      }
      context_.fetch.release(slot->handle);
      slot->handle = 0;
    }
    slots_.clear();
    gate_->manager = nullptr;
  }
  pumpThread_.Stop(std::chrono::milliseconds(0));
  // After the checkpoints still queued, which the exact records replace.
  journal_.Stop();
  for (auto& entry : kept) journal_.Put(std::move(entry));
  for (const auto& id : lost) journal_.Remove(id);
}

void CDownloadManager::SetOwner(IOwnerWindow* owner) {
  std::lock_guard guard(gate_->lock);
  owner_ = owner;
}

void CDownloadManager::Post(EngineEventCode code, int category, int homeCategory, const std::string& id,
                            const std::wstring& text) const {
  EngineEvent event = MakeEvent(code, category, homeCategory, id);
  event.text = text;
  (void)context_.engineQueue->Post(event);
}

bool CDownloadManager::Enqueue(const DownloadRequest& request) {
  std::lock_guard guard(gate_->lock);
  // One application downloads once at a time: a second request from another copy of its row
  // would fetch the same package twice and install it twice. One still pending is announced
  // again: a cancel of its row leaves it pending, and a row left cancelled drops its progress.
  if (Transferring(request.id)) return true;
  if (!Pending(request.id)) {
    pending_.push_back(request);
    const auto interrupted = interrupted_.find(request.id);
    if (interrupted != interrupted_.end()) {
      pending_.back().resume = std::move(interrupted->second);
      interrupted_.erase(interrupted);
    }
  }
  Post(EngineEventCode::DownloadQueued, request.category, request.homeCategory, request.id);
  pumpThread_.Wake();
  return true;
}

bool CDownloadManager::Pending(const std::string& id) const {
  for (const auto& request : pending_) {
    if (request.id == id) return true;
  }
  return false;
}

bool CDownloadManager::Transferring(const std::string& id) const {
  for (const auto& slot : slots_) {
    if (slot->busy && slot->id == id) return true;
  }
  return false;
}

bool CDownloadManager::Pause(const DownloadRequest& request) { return Act(request, Action::Pause); }
bool CDownloadManager::Continue(const DownloadRequest& request) {
  std::lock_guard guard(gate_->lock);
  // A download the last run left goes back into the queue to be continued.
  if (interrupted_.count(request.id) != 0) return Enqueue(request);
  return Act(request, Action::Continue);
}
bool CDownloadManager::Cancel(const DownloadRequest& request) { return Act(request, Action::Cancel); }

bool CDownloadManager::Act(const DownloadRequest& request, Action action) {
  std::lock_guard guard(gate_->lock);
  for (auto& slot : slots_) {
    if (!slot->busy || slot->id != request.id) continue;
    switch (action) {
      case Action::Pause: context_.fetch.pause(slot->handle); break;
      case Action::Continue: context_.fetch.resume(slot->handle); break;
      case Action::Cancel:
        context_.fetch.cancel(slot->handle);
        slot->busy = false;
        context_.counters->activeDownloads.fetch_sub(1);
        journal_.Remove(slot->id);
        SlotFreed();
        break;
    }
  }
  if (action == Action::Cancel) {
    // A download the last run left, waiting here or in the queue: its entry and file go too.
    const auto forget = [this](const InterruptedDownload& entry) {
      journal_.Remove(entry.id);
      RemovePartialFile(entry.partialFile);
    };
    const auto interrupted = interrupted_.find(request.id);
    if (interrupted != interrupted_.end()) {
      forget(interrupted->second);
      interrupted_.erase(interrupted);
    }
    for (auto& queued : pending_) {
      if (queued.id != request.id || !queued.resume) continue;
      forget(*queued.resume);
      queued.resume.reset();
    }
  }
  static constexpr EngineEventCode kEvents[] = {EngineEventCode::DownloadPaused, EngineEventCode::DownloadContinued,
                                                EngineEventCode::DownloadCancelled};
  Post(kEvents[static_cast<int>(action)], request.category, request.homeCategory, request.id);
  return true;
}

void CDownloadManager::OnProgress(int handle, float /*value*/, int percent) {
  std::lock_guard guard(gate_->lock);
  for (auto& slot : slots_) {
    // An idle slot's transfer was cancelled: a callback already under way then may still arrive.
    if (slot->handle != handle || !slot->busy || slot->lastPercent == percent) continue;
    slot->lastPercent = percent;
    slot->progressText = std::to_wstring(percent) + L"%";
    EngineEvent event = MakeEvent(EngineEventCode::DownloadProgress, slot->category, slot->homeCategory, slot->id);
    event.percent = percent;
    event.text = slot->progressText;
    (void)context_.engineQueue->Post(event);
  }
}

void CDownloadManager::OnStatus(int handle, int code) {
  std::lock_guard guard(gate_->lock);
  for (auto& slot : slots_) {
    // See OnProgress: a late report for a cancelled transfer must not queue or fail anything.
    if (slot->handle != handle || !slot->busy) continue;
    // Done with, either way: a failed transfer's partial file is gone.
    journal_.Remove(slot->id);
    if (code == 301 || code == 303) {
      installQueue_.Enqueue(slot->homeCategory, slot->category, slot->id);
      Post(EngineEventCode::DownloadComplete, slot->category, slot->homeCategory, slot->id);
    } else if (code != 302) {
      Post(EngineEventCode::DownloadFailed, slot->category, slot->homeCategory, slot->id, FailureReason(*slot, code));
    }
    context_.counters->activeDownloads.fetch_sub(1);
    slot->busy = false;
    SlotFreed();
  }
}

void CDownloadManager::SlotFreed() {
  if (!pending_.empty()) pumpThread_.Wake();
}

bool CDownloadManager::PumpRound() {
  // Woken by a request or by a slot that came free while requests wait.
  if (!pumpThread_.WaitForWork()) return false;
  if (context_.timing.pump.count() > 0 && !pumpThread_.Pause(context_.timing.pump)) return false;
  bool work = false;
  {
    std::lock_guard guard(gate_->lock);
    work = !pending_.empty();
  }
  if (work) PumpStep();
  return true;
}

void CDownloadManager::PumpStep() {
  std::lock_guard guard(gate_->lock);
  for (auto& slotPtr : slots_) {
    DownloadSlot& slot = *slotPtr;
    // An instance that could not be made would hold its request for ever.
    if (slot.busy || slot.handle == 0) continue;
    if (pending_.empty()) continue;
    DownloadRequest request = std::move(pending_.front());
    pending_.pop_front();
    slot.category = request.category;
    slot.homeCategory = request.homeCategory;
    slot.sizeBytes = request.sizeBytes;
    slot.id = std::move(request.id);
    slot.url = std::move(request.url);
    slot.packageFile = std::move(request.packageFile);
    const std::wstring target = BuildTargetPath(slot.packageFile);
    // No place for the package: the download fails without a transfer.
    const std::wstring obstacle = TargetObstacle(target, slot.sizeBytes);
    if (!obstacle.empty()) {
      Post(EngineEventCode::DownloadFailed, slot.category, slot.homeCategory, slot.id, obstacle);
      continue;
    }
    slot.target = target;
    slot.busy = true;
    slot.resume = std::move(request.resume);
    context_.counters->activeDownloads.fetch_add(1);
    const auto record = slot.resume && context_.fetch.openResume ? RecordOf(*slot.resume) : nullptr;
    if (record) {
      context_.fetch.openResume(slot.handle, slot.url.c_str(), static_cast<int>(slot.url.size()), target.c_str(),
                                static_cast<int>(target.size()), slot.sizeBytes, record.get());
    } else {
      context_.fetch.open(slot.handle, slot.url.c_str(), static_cast<int>(slot.url.size()), target.c_str(),
                          static_cast<int>(target.size()), slot.sizeBytes, 0);
    }
  }
}

void CDownloadManager::OnCheckpoint(int handle, const TessfetchResume& record) {
  std::lock_guard guard(gate_->lock);
  for (auto& slot : slots_) {
    // A late record of an earlier transfer on this instance names another address or file.
    if (slot->handle != handle || !slot->busy || slot->url != record.url) continue;
    const std::wstring_view partial(record.partialFile, wcsnlen(record.partialFile, TESSFETCH_RESUME_PATH_CHARS));
    if (partial.substr(0, slot->target.size()) != slot->target) continue;
    journal_.Put(EntryOf(*slot, record));
  }
}

void CDownloadManager::RestoreInterrupted() {
  if (context_.journal == nullptr) return;
  for (auto& entry : context_.journal->Downloads()) {
    AppInstallItem item;
    std::int32_t position = 0;
    // The search and detail lists are empty at start: the row is the home list's.
    int list = entry.homeCategory;
    if (!context_.catalog->FindApp(list, entry.id, position, item)) {
      list = entry.category;
      if (!context_.catalog->FindApp(list, entry.id, position, item)) {
        // Gone from the catalog: nothing will ever continue it.
        journal_.Remove(entry.id);
        RemovePartialFile(entry.partialFile);
        continue;
      }
    }
    std::lock_guard guard(gate_->lock);
    if (Transferring(entry.id) || Pending(entry.id)) continue;
    const int percent = entry.percent;
    interrupted_[entry.id] = entry;
    EngineEvent event = MakeEvent(EngineEventCode::DownloadPaused, list, item.homeCategory, entry.id);
    event.percent = percent;
    event.text = std::to_wstring(percent) + L"%";
    (void)context_.engineQueue->Post(event);
  }
}

bool CDownloadManager::Interrupted(const std::string& id) const {
  std::lock_guard guard(gate_->lock);
  return interrupted_.count(id) != 0;
}

void CDownloadManager::FlushJournal() { journal_.Flush(); }

std::wstring CDownloadManager::BuildTargetPath(const std::wstring& packageFile) {
  const std::wstring target = PackagePathUnder(packageFile, context_.settings->DownloadFolder());
  std::lock_guard guard(gate_->lock);
  if (!target.empty() && owner_ != nullptr) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(ToNarrow(target)).parent_path(), ignored);
  }
  return target;
}

std::wstring CDownloadManager::WriteObstacle(const std::filesystem::path& folder, std::int64_t sizeBytes) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return kReasonFolderNotWritable;
  }
  struct statvfs fs {};
  if (sizeBytes > 0 && statvfs(folder.c_str(), &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < static_cast<unsigned long long>(sizeBytes)) {
    return kReasonNoSpace;
  }
  return {};
}

std::wstring CDownloadManager::TargetObstacle(const std::wstring& target, std::int64_t sizeBytes) const {
  if (target.empty()) return kReasonFolderNotWritable;
  const auto folder = std::filesystem::path(ToNarrow(target)).parent_path();
  // The folder is made only with an owner; a folder not made yet is left to the transfer.
  std::error_code ec;
  if (owner_ == nullptr && !std::filesystem::exists(folder, ec)) return {};
  return WriteObstacle(folder, sizeBytes);
}

std::wstring CDownloadManager::FailureReason(const DownloadSlot& slot, int code) const {
  if (code != 322) return kReasonNetwork;
  // A disk error: a full disk or a folder that cannot be written, as far as can be seen now
  // (the partial file is gone by then); otherwise the folder took no writes all the same.
  const std::wstring obstacle =
      slot.target.empty() ? L"" : WriteObstacle(std::filesystem::path(ToNarrow(slot.target)).parent_path(), slot.sizeBytes);
  return obstacle.empty() ? kReasonFolderNotWritable : obstacle;
}

void CDownloadManager::RedownloadThunk(CallbackGate* gate, int homeCategory, int category, const std::string& id) {
  std::lock_guard guard(gate->lock);
  CDownloadManager* manager = gate->manager;
  if (manager == nullptr) return;
  AppInstallItem item;
  std::int32_t position = 0;
  if (!manager->context_.catalog->FindApp(category, id, position, item)) return;
  manager->Enqueue(DownloadRequest{category, homeCategory, item.sizeBytes, id, item->url, item->packageFile, std::nullopt});
}

size_t CDownloadManager::PendingCount() const {
  std::lock_guard guard(gate_->lock);
  return pending_.size();
}

std::vector<DownloadSlot> CDownloadManager::SlotsSnapshot() const {
  std::lock_guard guard(gate_->lock);
  std::vector<DownloadSlot> out;
  for (const auto& slot : slots_) out.push_back(*slot);
  return out;
}

void CDownloadManager::ProgressThunk(int handle, float value, int percent, void* context) {
  auto* gate = static_cast<CallbackGate*>(context);
  std::lock_guard guard(gate->lock);
  if (gate->manager != nullptr) gate->manager->OnProgress(handle, value, percent);
}

void CDownloadManager::StatusThunk(int handle, int code, void* context) {
  auto* gate = static_cast<CallbackGate*>(context);
  std::lock_guard guard(gate->lock);
  if (gate->manager != nullptr) gate->manager->OnStatus(handle, code);
}

void CDownloadManager::CheckpointThunk(int handle, const TessfetchResume* record, void* context) {
  auto* gate = static_cast<CallbackGate*>(context);
  std::lock_guard guard(gate->lock);
  if (gate->manager != nullptr && record != nullptr) gate->manager->OnCheckpoint(handle, *record);
}

bool CDownloadManager::PumpThreadPass(void* context) { return static_cast<CDownloadManager*>(context)->PumpRound(); }

}  // namespace tessaly
