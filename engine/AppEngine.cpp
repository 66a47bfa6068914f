#include "engine/AppEngine.h"

#include <sys/stat.h>

#include "common/Text.h"

namespace tessaly {
namespace {

// The lists that can hold a copy of an application: the categories, the search results and
// the detail list (18 and 19 stay empty).
constexpr int kListsWithCopies[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, kSearchList, kDetailList};

// The event loop's own request to read the download journal; no other code posts it.
constexpr std::int32_t kRestoreJournal = 399;

}  // namespace

CAppEngine::CAppEngine(IOwnerWindow* owner, const EngineContext& context)
    : context_(context), owner_(owner), downloads_(context) {
  downloads_.SetOwner(owner_);
  if (eventLoop_.Start(&CAppEngine::EventLoopPass, this)) eventLoop_.Enable(true);
}

CAppEngine::~CAppEngine() { eventLoop_.Stop(std::chrono::milliseconds(0)); }

bool CAppEngine::StartDownload(int homeCategory, int category, const std::string& id) {
  return RowOperation(homeCategory, category, id, RowAction::Start);
}
bool CAppEngine::PauseDownload(int homeCategory, int category, const std::string& id) {
  return RowOperation(homeCategory, category, id, RowAction::Pause);
}
bool CAppEngine::ContinueDownload(int homeCategory, int category, const std::string& id) {
  return RowOperation(homeCategory, category, id, RowAction::Continue);
}
bool CAppEngine::CancelDownload(int homeCategory, int category, const std::string& id) {
  return RowOperation(homeCategory, category, id, RowAction::Cancel);
}

void CAppEngine::RestoreInterruptedDownloads() {
  (void)context_.engineQueue->Post(MakeEvent(static_cast<EngineEventCode>(kRestoreJournal), 0, 0, {}));
}

bool CAppEngine::RowOperation(int homeCategory, int category, const std::string& id, RowAction action) {
  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(category, id, position, item)) return true;
  DownloadRequest request{category, homeCategory, item.sizeBytes, id, item->url, item->packageFile, std::nullopt};
  switch (action) {
    case RowAction::Start:
      // A failed install is tried again with its package while it is there; the install thread
      // downloads it again when it no longer passes its check.
      if (item.state == static_cast<std::int32_t>(AppState::Downloading) && item.paused) {
        // A paused download (this run's or the last one's) goes on rather than start again.
        downloads_.Continue(request);
      } else if ((item.state == static_cast<std::int32_t>(AppState::InstallFailed) && !context_.journal &&
                  PackageStillThere(item)) ||
                 (!IsBusyState(item.state) && KeptPackageThere(item))) {
        downloads_.InstallQueue().Enqueue(homeCategory, category, id, true);
      } else {
        downloads_.Enqueue(request);
      }
      break;
    case RowAction::Pause: downloads_.Pause(request); break;
    case RowAction::Continue: downloads_.Continue(request); break;
    case RowAction::Cancel:
      // An installer being ended tells its own end (InstallFailed); a job still waiting is gone
      // and the row shows the cancel like a download's.
      if (downloads_.InstallQueue().Cancel(id) != CInstallQueue::CancelResult::Ending) downloads_.Cancel(request);
      break;
  }
  return true;
}

bool CAppEngine::PackageStillThere(const AppInstallItem& item) const {
  const std::wstring package = PackagePathUnder(item->packageFile, context_.settings->DownloadFolder());
  struct stat st {};
  return !package.empty() && stat(ToNarrow(package).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CAppEngine::KeptPackageThere(const AppInstallItem& item) const {
  if (context_.journal == nullptr) return false;
  const std::wstring package = PackagePathUnder(item->packageFile, context_.settings->DownloadFolder());
  const auto kept = context_.journal->Package(item->id);
  struct stat st {};
  return kept && !package.empty() && kept->file == package && kept->url == item->url &&
         (item.sizeBytes <= 0 || kept->sizeBytes == item.sizeBytes) && stat(ToNarrow(package).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_size == kept->sizeBytes;
}

bool CAppEngine::ProcessEvents() {
  if (!context_.engineQueue->WaitForPost(eventLoop_.StopToken())) return false;
  if (context_.timing.eventLoop.count() > 0 && !eventLoop_.Pause(context_.timing.eventLoop)) return false;
  // Everything queued goes in one pass, so a burst from four transfers costs one wake-up.
  EngineEvent event;
  while (context_.engineQueue->Pop(event)) {
    if (event.code == kRestoreJournal) {
      downloads_.RestoreInterrupted();
    } else {
      HandleEvent(event);
    }
  }
  return true;
}

void CAppEngine::HandleEvent(const EngineEvent& event) {
  AppInstallItem item;
  std::int32_t position = 0;
  const auto code = static_cast<EngineEventCode>(event.code);
  switch (code) {
    case EngineEventCode::InstallStarted:
    case EngineEventCode::InstallFinished:
    case EngineEventCode::DownloadComplete:
    case EngineEventCode::DownloadProgress:
    case EngineEventCode::DownloadPaused:
    case EngineEventCode::DownloadContinued:
    case EngineEventCode::DownloadCancelled:
    case EngineEventCode::DownloadFailed:
    case EngineEventCode::DownloadQueued:
    case EngineEventCode::InstallQueued:
    case EngineEventCode::InstallFailed: break;
    default: return;
  }
  // The event's own copy may be gone (the search results refilled meanwhile), but its home list
  // keeps the record for good: without it every other copy would stay at the last state it saw.
  if (!context_.catalog->FindApp(event.category, event.id, position, item) &&
      (event.homeCategory == event.category ||
       !context_.catalog->FindApp(event.homeCategory, event.id, position, item)))
    return;
  auto set = [&item](AppState state) { item.state = static_cast<std::int32_t>(state); };
  auto is = [&item](AppState state) { return item.state == static_cast<std::int32_t>(state); };
  switch (code) {
    case EngineEventCode::InstallStarted:
      set(AppState::Installing);
      item.reasonText.clear();
      break;
    case EngineEventCode::InstallFinished:
      set(AppState::Installed);
      item.reasonText.clear();
      item.installedVersion = item->version;
      break;
    case EngineEventCode::InstallFailed:
      set(AppState::InstallFailed);
      item.reasonText = event.text;
      break;
    case EngineEventCode::DownloadComplete:
      // The install thread may take the job before this report is posted: a row already
      // installing (or done with it) stays so.
      if (is(AppState::Installing) || is(AppState::Installed) || is(AppState::InstallFailed)) return;
      set(AppState::Downloaded);
      break;
    case EngineEventCode::DownloadProgress:
      // A report that arrives after the download moved on changes nothing.
      if (item.state > static_cast<std::int32_t>(AppState::Downloading)) return;
      set(AppState::Downloading);
      item.progress = event.percent;
      item.progressText = event.text;
      break;
    case EngineEventCode::DownloadPaused:
      set(AppState::Downloading);
      item.paused = true;
      // A download the last run left comes with the percent it reached.
      if (!event.text.empty()) {
        item.progress = event.percent;
        item.progressText = event.text;
      }
      break;
    case EngineEventCode::DownloadContinued:
      set(AppState::Downloading);
      item.paused = false;
      break;
    case EngineEventCode::DownloadCancelled:
      set(AppState::Cancelled);
      item.paused = false;
      break;
    case EngineEventCode::DownloadFailed:
      set(AppState::DownloadFailed);
      item.reasonText = event.text;
      break;
    case EngineEventCode::DownloadQueued:
      // A download paused before it failed or completed would otherwise start out paused.
      set(AppState::WaitDownload);
      item.paused = false;
      item.reasonText.clear();
      break;
    case EngineEventCode::InstallQueued:
      set(AppState::WaitInstall);
      item.reasonText.clear();
      break;
    default: return;
  }
  PropagateItem(event, item);
}

// Every list that shows the application gets the change, whichever page is shown: a copy left
// behind would offer "安装" for an application already on its way and queue it again.
void CAppEngine::PropagateItem(const EngineEvent& event, const AppInstallItem& item) {
  const int L = event.category;
  const std::string& K = event.id;
  auto write = [&](int list) {
    std::int32_t home = 0;
    if (WriteCopy(list, K, item, home)) PostRowRefresh(list, home, K);
  };
  write(L);
  for (int list : kListsWithCopies) {
    if (list != L) write(list);
  }
}

// Each list's copy keeps its own place (category, homeCategory) and its own tick and hover
// flags: only the fields the engine owns travel to the other lists. A copy written with
// another list's place would send its later row actions to that list.
bool CAppEngine::WriteCopy(int list, const std::string& id, const AppInstallItem& changed, std::int32_t& home) {
  AppInstallItem copy;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(list, id, position, copy)) return false;
  AppInstallItem written = changed;
  written.category = copy.category;
  written.homeCategory = copy.homeCategory;
  written.checked = copy.checked;
  written.hovered = copy.hovered;
  context_.catalog->UpdateApp(list, id, written);
  home = copy.homeCategory;
  return true;
}

void CAppEngine::PostRowRefresh(int category, int homeCategory, const std::string& id) {
  (void)context_.uiQueue->Post(MakeEvent(EngineEventCode::RefreshRow, category, homeCategory, id));
}

bool CAppEngine::EventLoopPass(void* context) { return static_cast<CAppEngine*>(context)->ProcessEvents(); }

}  // namespace tessaly
