// The start's steps and the catalog's: the version check, the probe, the loading and the lists.
#include "shell/MainWnd.h"

#include <exception>
#include <utility>

#include "catalog/DownloadFolder.h"
#include "catalog/Version.h"
#include "common/Text.h"
#include "shell/ControlNames.h"
#include "shell/InstanceLock.h"
#include "shell/MainWndSteps.h"
#include "shell/RememberedSettings.h"
#include "views/PopWndInvestigate.h"
#include "views/SoftUpgradeAdapter.h"

namespace tessaly {
namespace {

// The version check's answer when a newer version of the tool exists.
constexpr std::int32_t kNewerVersionCode = 202;

}  // namespace

// ---------------------------------------------------------------- the start

BOOL CMainWnd::OnInitDialog(HWND, LPARAM) {
  if (SecondCopyRunning(services_.procRoot, services_.instanceLock)) {
    outcome_ = Outcome::SecondCopy;
    ShowMessage(L"程序已经在运行!", MB_OK);
    return TRUE;
  }
  outcome_ = Outcome::Starting;
  SetFocusOrder(MainWindowFocusOrder());
  mySoftware_.Bind();
  if (auto* column = FindChildByName2<SOUI::SListView>(L"lv_test_fix")) {
    auto* adapter = new SoftUpgradeAdapter(this);
    column->SetAdapter(adapter);
    adapter->Release();
  }
  // Page switches apply while the start's steps run. Events already waiting wake it at once.
  if (CEventQueue* queue = services_.engine.uiQueue) {
    queue->SetWakeHook([door = inbox_.GetDoor(), posted = pumpWakePosted_, this] {
      if (posted->exchange(true)) return;
      door->Post([this] { ArmPump(); });
    });
  }
  if (!networkAfterFirstFrame_) FinishStart();
  return TRUE;
}

void CMainWnd::RunStep(std::function<void()> step) {
  // A step that fails gives way to the answers of a failed peer.
  auto failed = [door = inbox_.GetDoor(), this] { door->Post([this] { OnStepFailed(); }); };
  if (steps_ && steps_->Post(step, failed)) return;
  if (!RunGuarded(step)) failed();
}

void CMainWnd::OnStepFailed() {
  // The start's answers still to come, or the refresh's, as a peer that is not there.
  while (step_ != Step::None) {
    const Step step = step_;
    switch (step) {
      case Step::Version: OnVersionAnswered(0); break;
      case Step::Probe: OnProbeAnswered(false); break;
      case Step::RefreshProbe: OnRefreshProbeAnswered(false); break;
      case Step::Catalog:
      case Step::RefreshCatalog: OnCatalogAnswered(step, std::make_shared<CatalogAnswer>()); break;
      case Step::None: break;
    }
    if (step_ == step) break;
  }
}

void CMainWnd::FinishStart() {
  // A close or signal before the network steps began ends the program without them: no
  // version question, no engine, no catalog.
  if (outcome_ != Outcome::Starting || quitPosted_ || startBegun_) return;
  startBegun_ = true;
  step_ = Step::Version;
  catalog_.SetOwner(this);
  // Unfinished files of an earlier run go before anything of this one is written; this copy
  // is the only one by now.
  std::vector<std::pair<std::filesystem::path, FolderOwner>> folders = DownloadFolders();
  // The steps follow one another on the worker, each answer posted as it comes: the next step
  // does not wait for the window, which may still be drawing its first frame. The window takes
  // the answers in order and ignores those that come after the start ended.
  RunStep([get = services_.pulse.versionGet, net = services_.net, catalog = &catalog_, door = inbox_.GetDoor(),
           use = sessionUse_, folders = std::move(folders), keep = services_.keepPartial,
           history = services_.history, store = services_.settingsStore, this]() mutable {
    // The remembered settings come first: opening the database takes a few ms, and the engine
    // and the loading read the settings only after the answers below.
    if (store) {
      std::optional<StoredSettings> stored = store->LoadSettings();
      if (stored && !stored->downloadFolder.empty()) {
        try {
          folders.emplace_back(std::filesystem::path(ToNarrow(stored->downloadFolder)), FolderOwner::User);
        } catch (const std::exception&) {
        }
      }
      door->Post([this, stored = std::move(stored)] { ApplyStoredSettings(stored); });
    }
    for (const auto& [folder, owner] : folders) (void)TidyDownloadFolder(folder, owner, keep);
    ToolIdentity identity = ShellToolIdentity();
    const std::int32_t code = get ? get(&identity) : 0;
    door->Post([this, code] { OnVersionAnswered(code); });
    if (code == kNewerVersionCode || !door->IsOpen()) return;
    const bool up = net.network && net.network();
    door->Post([this, up] { OnProbeAnswered(up); });
    if (!door->IsOpen()) return;
    RunCatalogStep(net, *catalog, door, *use, true, up, history, [door, this](std::shared_ptr<CatalogAnswer> answer) {
      door->Post([this, answer] { OnCatalogAnswered(Step::Catalog, answer); });
    });
  });
}

void CMainWnd::ApplyStoredSettings(const std::optional<StoredSettings>& stored) {
  // A dialog opened meanwhile: what the user sees and chose there wins.
  if (settingsDialogOpened_) return;
  // The loading sets its default folder only where none is set, so this one stays.
  (void)ApplySettings(stored, settings_);
}

void CMainWnd::OnVersionAnswered(std::int32_t code) {
  if (step_ != Step::Version) return;
  step_ = Step::None;
  // Closed meanwhile: the program ends without the steps still to come.
  if (quitPosted_ || outcome_ != Outcome::Starting) return;
  if (code == kNewerVersionCode) {
    outcome_ = Outcome::NewerVersion;
    // The program ends here, as if its window had never shown.
    ShowWindow(SW_HIDE);
    ShowMessage(L"检测到当前工具有新的版本更新，请下载最新版本使用。", MB_OK);
    // A signal while the message shows asked for the end, not for a browser page.
    if (quitPosted_) return;
    if (services_.pulse.openDownloadPage) services_.pulse.openDownloadPage();
    quitPosted_ = true;
    PostMessage(WM_QUIT);
    return;
  }
  step_ = Step::Probe;
}

void CMainWnd::OnProbeAnswered(bool up) {
  if (step_ != Step::Probe) return;
  step_ = Step::None;
  if (quitPosted_) return;
  outcome_ = Outcome::Running;
  catalogLoaded_ = false;
  networkUp_ = up;
  networkKnown_ = true;
  engine_ = std::make_unique<CAppEngine>(this, services_.engine);
  selectAll_ = false;
  carouselTicks_ = 0;
  // The worker has gone on with DriverInfo_Init and, when the network is up, the catalog.
  step_ = Step::Catalog;
}
// ---------------------------------------------------------------- the catalog

void CMainWnd::FetchCatalog(const CatalogClientApi& net, const CAppCatalog& catalog, CWindowInbox::Door& door,
                            SessionUse& use, bool init, bool query, CatalogAnswer& answer,
                            IInstallHistory* history) {
  {
    std::lock_guard guard(use.lock);
    if (!door.IsOpen()) return;
    use.reading = true;
  }
  // Ends the reading also when the loading throws, so that the client is released either way.
  struct Reading {
    const CatalogClientApi& net;
    SessionUse& use;
    bool released = false;
    void End() {
      bool release = false;
      {
        std::lock_guard guard(use.lock);
        if (!use.reading) return;
        use.reading = false;
        release = std::exchange(use.releaseLater, false);
      }
      // The window went while the session was read; its release was left to this step.
      if (release && net.release) net.release();
      released = release;
    }
    ~Reading() { End(); }
  } reading{net, use};
  if (init && net.init) net.init();
  CatalogSession* session = nullptr;
  if (query && net.query && net.query(&session) && session != nullptr && door.IsOpen()) {
    answer.delivered = true;
    answer.loaded = catalog.LoadLists(*session);
    // Read here, off the window's thread, and once: the loading happens once per run.
    if (history) MarkInstalled(answer.loaded, history->InstalledApps());
  }
  reading.End();
  if (reading.released) return;
  // The release ends an icon in flight; the fetchers claim no more once the window has gone.
  if (answer.delivered) catalog.FetchRecommendedIcons(answer.loaded, [&door] { return !door.IsOpen(); });
}

void CMainWnd::BringUpCatalog(Step step, bool init, bool query) {
  step_ = step;
  RunStep([net = services_.net, catalog = &catalog_, door = inbox_.GetDoor(), use = sessionUse_, step, init, query,
           history = services_.history, this] {
    RunCatalogStep(net, *catalog, door, *use, init, query, history, [door, step, this](std::shared_ptr<CatalogAnswer> answer) {
      door->Post([this, step, answer] { OnCatalogAnswered(step, answer); });
    });
  });
}

void CMainWnd::RunCatalogStep(const CatalogClientApi& net, const CAppCatalog& catalog,
                              const std::shared_ptr<CWindowInbox::Door>& door, SessionUse& use, bool init, bool query,
                              IInstallHistory* history,
                              const std::function<void(std::shared_ptr<CatalogAnswer>)>& deliver) {
  auto answer = std::make_shared<CatalogAnswer>();
  FetchCatalog(net, catalog, *door, use, init, query, *answer, history);
  deliver(std::move(answer));
}

std::vector<std::pair<std::filesystem::path, FolderOwner>> CMainWnd::DownloadFolders() const {
  std::vector<std::pair<std::filesystem::path, FolderOwner>> folders;
  const auto add = [&](const std::wstring& folder, FolderOwner owner) {
    if (folder.empty()) return;
    try {
      std::filesystem::path path(ToNarrow(folder));
      for (const auto& known : folders)
        if (known.first == path) return;
      folders.emplace_back(std::move(path), owner);
    } catch (const std::exception&) {
    }
  };
  add(catalog_.DefaultDownloadFolder(), FolderOwner::Program);
  add(catalog_.ImageFolder(), FolderOwner::Program);
  add(settings_.DownloadFolder(), FolderOwner::User);
  return folders;
}

void CMainWnd::OnCatalogAnswered(Step step, const std::shared_ptr<CatalogAnswer>& answer) {
  if (step_ != step) return;
  step_ = Step::None;
  if (quitPosted_) return;
  if (step == Step::Catalog) {
    if (networkUp_) {
      if (answer->delivered) InstallCatalog(std::move(answer->loaded));
      catalogLoaded_ = answer->delivered;
      // A catalog that did not come shows the network-error page with its refresh link.
      if (!catalogLoaded_) networkUp_ = false;
    }
    if (!networkUp_) SelectPage(kNetworkErrorPage);
    oneClickEnabled_.fill(true);
    return;
  }
  if (!answer->delivered) {
    SelectPage(kNetworkErrorPage);
    return;
  }
  InstallCatalog(std::move(answer->loaded));
  catalogLoaded_ = true;
  networkUp_ = true;
  SelectPage(0);
}

void CMainWnd::InstallCatalog(LoadedCatalog loaded) {
  catalog_.InstallLoaded(std::move(loaded));
  BindLists();
  FillLists();
  // The downloads the last run left show paused on their rows; the engine reads its journal
  // on its own thread.
  if (engine_) engine_->RestoreInterruptedDownloads();
}

void CMainWnd::BindLists() {
  for (int i = 0; i <= kSearchList; ++i) {
    SOUI::SListView* list = FindChildByName2<SOUI::SListView>(ListViewName(i).c_str());
    lists_[static_cast<size_t>(i)] = list;
    // Rows subscribe handlers of their own on the panels: one adapter for the list's life.
    if (list && !list->GetAdapter()) {
      auto* adapter = new AppInstallTableInfoAdapter(this, &catalog_);
      list->SetAdapter(adapter);
      adapter->Release();
    }
  }
  SOUI::SListView* detail = FindChildByName2<SOUI::SListView>(ListViewName(kDetailSlot).c_str());
  lists_[kDetailSlot] = detail;
  if (detail && !detail->GetAdapter()) {
    auto* adapter = new AppInstallDesTableAdapter(this);
    detail->SetAdapter(adapter);
    adapter->Release();
  }
}

void CMainWnd::FillLists() {
  for (int i = 0; i < kCategoryCount; ++i) {
    AppInstallTableInfoAdapter* adapter = RowAdapter(i);
    if (!adapter) continue;
    std::vector<AppInstallItem> items;
    catalog_.CopyList(i, items);
    for (const AppInstallItem& item : items) adapter->AddRow(item);
    adapter->notifyDataSetChanged();
  }
}

}  // namespace tessaly
