#include "engine/DownloadManager.h"

#include <sys/statvfs.h>
#include <unistd.h>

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

}  // namespace

CDownloadManager::CDownloadManager(const EngineContext& context)
    : context_(context),
      gate_(new CallbackGate),
      installQueue_(context, [gate = gate_](int homeCategory, int category, const std::string& id) {
        RedownloadThunk(gate, homeCategory, category, id);
      }) {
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
      }
      slots_.push_back(std::move(slot));
    }
  }
  if (pumpThread_.Start(&CDownloadManager::PumpThreadPass, this)) pumpThread_.Enable(true);
}

CDownloadManager::~CDownloadManager() {
  {
    std::lock_guard guard(gate_->lock);
    for (auto& slot : slots_) {
      if (slot->handle == 0) continue;
      context_.fetch.pause(slot->handle);
      context_.fetch.release(slot->handle);
      slot->handle = 0;
    }
    slots_.clear();
    gate_->manager = nullptr;
  }
  pumpThread_.Stop(std::chrono::milliseconds(0));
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
  if (!Pending(request.id)) pending_.push_back(request);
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
bool CDownloadManager::Continue(const DownloadRequest& request) { return Act(request, Action::Continue); }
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
        SlotFreed();
        break;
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
    context_.counters->activeDownloads.fetch_add(1);
    context_.fetch.open(slot.handle, slot.url.c_str(), static_cast<int>(slot.url.size()), target.c_str(),
                        static_cast<int>(target.size()), slot.sizeBytes, 0);
  }
}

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
  manager->Enqueue(DownloadRequest{category, homeCategory, item.sizeBytes, id, item->url, item->packageFile});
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

bool CDownloadManager::PumpThreadPass(void* context) { return static_cast<CDownloadManager*>(context)->PumpRound(); }

}  // namespace tessaly
