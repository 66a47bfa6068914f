#include "engine/AppEngine.h"

namespace tessaly {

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

bool CAppEngine::RowOperation(int homeCategory, int category, const std::string& id, RowAction action) {
  AppInstallItem item;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(category, id, position, item)) return true;
  DownloadRequest request{category, homeCategory, item.sizeBytes, id, item->url, item->packageFile};
  switch (action) {
    case RowAction::Start: downloads_.Enqueue(request); break;
    case RowAction::Pause: downloads_.Pause(request); break;
    case RowAction::Continue: downloads_.Continue(request); break;
    case RowAction::Cancel: downloads_.Cancel(request); break;
  }
  return true;
}

bool CAppEngine::ProcessEvents() {
  EngineEvent event;
  while (context_.engineQueue->Pop(event)) HandleEvent(event);
  return eventLoop_.Pause(context_.timing.eventLoop);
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
    case EngineEventCode::InstallQueued: break;
    default: return;
  }
  if (!context_.catalog->FindApp(event.category, event.id, position, item)) return;
  auto set = [&item](AppState state) { item.state = static_cast<std::int32_t>(state); };
  switch (code) {
    case EngineEventCode::InstallStarted: set(AppState::Installing); break;
    case EngineEventCode::InstallFinished: set(AppState::Installed); break;
    case EngineEventCode::DownloadComplete: set(AppState::Downloaded); break;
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
      break;
    case EngineEventCode::DownloadContinued:
      set(AppState::Downloading);
      item.paused = false;
      break;
    case EngineEventCode::DownloadCancelled:
      set(AppState::Cancelled);
      item.paused = false;
      break;
    case EngineEventCode::DownloadFailed: set(AppState::DownloadFailed); break;
    case EngineEventCode::DownloadQueued:
      // A download paused before it failed or completed would otherwise start out paused.
      set(AppState::WaitDownload);
      item.paused = false;
      break;
    case EngineEventCode::InstallQueued: set(AppState::WaitInstall); break;
    default: return;
  }
  PropagateItem(event, item);
}

void CAppEngine::PropagateItem(const EngineEvent& event, const AppInstallItem& item) {
  const int L = event.category;
  const int H = event.homeCategory;
  const std::string& K = event.id;
  const bool recommended = context_.catalog->IsRecommended(K);
  auto write = [&](int list, int refreshCategory, int refreshHome) {
    WriteCopy(list, K, item);
    PostRowRefresh(refreshCategory, refreshHome, K);
  };
  if (H != L) {
    if (L == kDetailList || L == kSearchList) {
      write(L, L, L);
      write(H, H, H);
      if (recommended) write(0, 0, H);
    } else if (L == 0) {
      write(0, 0, 0);
      write(H, H, H);
    }
    return;
  }
  write(L, L, L);
  switch (context_.settings->CurrentPage()) {
    case kDetailList: write(kDetailList, kDetailList, L); break;
    case kSearchList: write(kSearchList, kSearchList, L); break;
    case 0: write(0, 0, L); break;
    default: break;
  }
}

// Each list's copy keeps its own place (category, homeCategory) and its own tick and hover
// flags: only the fields the engine owns travel to the other lists. A copy written with
// another list's place would send its later row actions to that list.
void CAppEngine::WriteCopy(int list, const std::string& id, const AppInstallItem& changed) {
  AppInstallItem copy;
  std::int32_t position = 0;
  if (!context_.catalog->FindApp(list, id, position, copy)) return;
  AppInstallItem written = changed;
  written.category = copy.category;
  written.homeCategory = copy.homeCategory;
  written.checked = copy.checked;
  written.hovered = copy.hovered;
  context_.catalog->UpdateApp(list, id, written);
}

void CAppEngine::PostRowRefresh(int category, int homeCategory, const std::string& id) {
  (void)context_.uiQueue->Post(MakeEvent(EngineEventCode::RefreshRow, category, homeCategory, id));
}

bool CAppEngine::EventLoopPass(void* context) { return static_cast<CAppEngine*>(context)->ProcessEvents(); }

}  // namespace tessaly
