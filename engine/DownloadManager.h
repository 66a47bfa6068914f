// At most four transfers at once through the download engine; the rest wait in arrival order.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineServices.h"
#include "engine/JournalWriter.h"
#include "runtime/EventThread.h"
#include "engine/InstallQueue.h"
#include "runtime/OwnerWindow.h"

namespace tessaly {

struct DownloadRequest {
  int category = 0;
  int homeCategory = 0;
  std::int64_t sizeBytes = 0;
  std::string id;
  std::string url;
  std::wstring packageFile;
  // A transfer an earlier process left, continued where its journal entry says.
  std::optional<InterruptedDownload> resume{};
};

// One download engine instance and the transfer assigned to it.
struct DownloadSlot {
  int handle = 0;  // 0 when the instance could not be made, or after shutdown
  bool busy = false;
  int category = 0;
  int homeCategory = 0;
  int lastPercent = 0;  // kept across transfers
  std::int64_t sizeBytes = 0;
  std::string url;
  std::string id;
  std::wstring packageFile;
  std::wstring progressText;
  std::wstring target;  // where the transfer writes the package
  std::optional<InterruptedDownload> resume;  // what the transfer was opened to continue
};

class CDownloadManager {
 public:
  static constexpr int kSlotCount = 4;

  explicit CDownloadManager(const EngineContext& context);
  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;
  ~CDownloadManager();

  void SetOwner(IOwnerWindow* owner);

  // Every operation returns true once it had the lock. A request for an application that is
  // already queued or transferring is ignored. A request (or a Continue) for an application
  // that the journal says was interrupted continues its partial file; a Cancel forgets it and
  // removes the file.
  bool Enqueue(const DownloadRequest& request);
  bool Pause(const DownloadRequest& request);
  bool Continue(const DownloadRequest& request);
  bool Cancel(const DownloadRequest& request);
  void OnProgress(int handle, float value, int percent);
  void OnStatus(int handle, int code);
  // A running transfer's checkpoint: queued for the journal, written off the lock.
  void OnCheckpoint(int handle, const TessfetchResume& record);
  // Once the catalog is loaded: each journal entry of an application in the catalog becomes an
  // interrupted download whose row shows paused at its percent; the others are dropped with
  // their partial files. Reads the journal with no lock held.
  void RestoreInterrupted();
  // An interrupted download from the journal that waits for a Continue; for tests.
  bool Interrupted(const std::string& id) const;
  // Waits until every journal write asked for so far is made; for tests.
  void FlushJournal();
  bool PumpRound();
  // Hands pending requests to idle slots, oldest first; up to four in one step.
  void PumpStep();

  // The package's place under the download folder in force now; creates its folder when an
  // owner is set.
  std::wstring BuildTargetPath(const std::wstring& packageFile);
  // Why a package of `sizeBytes` (0: unknown) cannot be written into `folder`: "无法写入下载文件夹"
  // when the folder is missing or not writable, "磁盘空间不足" when its file system has less
  // room than the package; empty when nothing is seen to stop it.
  static std::wstring WriteObstacle(const std::filesystem::path& folder, std::int64_t sizeBytes);

  CInstallQueue& InstallQueue() { return installQueue_; }
  size_t PendingCount() const;
  std::vector<DownloadSlot> SlotsSnapshot() const;
  std::uint64_t PumpPasses() const { return pumpThread_.Passes(); }

 private:
  struct CallbackGate;
  enum class Action { Pause, Continue, Cancel };

  static void ProgressThunk(int handle, float value, int percent, void* context);
  static void StatusThunk(int handle, int code, void* context);
  static void CheckpointThunk(int handle, const TessfetchResume* record, void* context);
  // The install queue's retry whose package no longer passes: the download starts again.
  static void RedownloadThunk(CallbackGate* gate, int homeCategory, int category, const std::string& id);
  static bool PumpThreadPass(void* context);
  bool Act(const DownloadRequest& request, Action action);
  // Under the lock.
  bool Pending(const std::string& id) const;
  bool Transferring(const std::string& id) const;
  // Under the lock: wakes the pump when a free slot can take a waiting request.
  void SlotFreed();

  void Post(EngineEventCode code, int category, int homeCategory, const std::string& id,
            const std::wstring& text = {}) const;
  // Under the lock: why the package cannot go to `target` before its transfer; empty when it can.
  std::wstring TargetObstacle(const std::wstring& target, std::int64_t sizeBytes) const;
  // The reason of a failed transfer's status code.
  std::wstring FailureReason(const DownloadSlot& slot, int code) const;

  EngineContext context_;
  // Holds the manager's lock: re-entrant, guards the slots, the pending list and every slot
  // field, and is held across calls into the download engine. First in the lock order
  // (manager, install queue, catalog, event queue). The gate outlives the manager, so a
  // callback still waiting for the lock at shutdown finds no manager instead of a freed one.
  CallbackGate* gate_;
  IOwnerWindow* owner_ = nullptr;
  CInstallQueue installQueue_;
  CEventThread pumpThread_;
  std::vector<std::unique_ptr<DownloadSlot>> slots_;
  std::deque<DownloadRequest> pending_;
  // Journal entries restored at start, not yet continued.
  std::map<std::string, InterruptedDownload> interrupted_;
  // Declared last: gone first, having written what was queued.
  CJournalWriter journal_;
};

}  // namespace tessaly
