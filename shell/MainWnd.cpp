#include "shell/MainWnd.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <exception>
#include <utility>

#include "catalog/DownloadFolder.h"
#include "catalog/Version.h"
#include "common/Text.h"
#include "shell/ControlNames.h"
#include "shell/InstanceLock.h"
#include "shell/PopWndSet.h"
#include "shell/RememberedSettings.h"
#include "views/PopWndInvestigate.h"
#include "views/SoftUpgradeAdapter.h"
#include "views/Suggestions.h"

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

// The version check's answer when a newer version of the tool exists.
constexpr std::int32_t kNewerVersionCode = 202;

// Lists and buttons skip the number 11 from page 11 on.
int PageNumber(int page) { return page <= 10 ? page : page + 1; }

// Slot of the list that shows store list `category`; -1 for none.
int SlotOfCategory(int category) {
  if (category >= 0 && category <= kSearchList) return category;
  if (category == kDetailList) return kDetailSlot;
  return -1;
}

// Refreshes still waiting when a tick's budget is spent wait for the next tick; this many at
// most are taken off the queue in one tick, so a flood cannot grow the backlog without bound.
constexpr size_t kMaxPending = 4096;

// Pump passes are at least this far apart, so a burst of posts is taken and coalesced in one.
constexpr auto kPumpTick = std::chrono::milliseconds(10);
constexpr UINT kHousekeepingPeriodMs = 1000;

}  // namespace

// What a catalog step found: whether the query delivered, and the loading when it did.
struct CMainWnd::CatalogAnswer {
  bool delivered = false;
  LoadedCatalog loaded;
};

// Guards the two flags; held only to read or set them.
struct CMainWnd::SessionUse {
  std::mutex lock;
  bool reading = false;       // a step is between DriverInfo_Init or the query and the loading's end
  bool releaseLater = false;  // the window went meanwhile: that step releases the client
};


std::wstring ListViewName(int page) {
  if (page == kDetailPage || page == kDetailSlot) return L"lv_app_install_table_des";
  if (page < 0 || page > kSearchList) return {};
  return L"lv_app_install_table_" + std::to_wstring(PageNumber(page));
}

std::wstring OneClickButtonName(int page) {
  if (page < 0 || page > kSearchList) return {};
  return L"app_install_btn_auto_" + std::to_wstring(PageNumber(page));
}

CMainWnd::CMainWnd(const ShellServices& services)
    : SOUI::SHostWnd(L"LAYOUT:XML_MAINWND"),
      services_(services),
      catalog_(*services.engine.catalog),
      settings_(*services.engine.settings),
      sessionUse_(std::make_shared<SessionUse>()),
      pumpTimer_(std::make_unique<QTimer>()) {
  oneClickEnabled_.fill(true);
  pumpTimer_->setSingleShot(true);
  QObject::connect(pumpTimer_.get(), &QTimer::timeout, [this] { PumpUiEvents(); });
}

CMainWnd::~CMainWnd() {
  // The host's own destructor could no longer reach this window's WM_DESTROY handling.
  DestroyWindow();
  engine_.reset();
}

SOUI::STabCtrl* CMainWnd::Pages() { return FindChildByName2<SOUI::STabCtrl>(L"tab_main_op"); }

SOUI::SListView* CMainWnd::List(int slot) {
  return slot >= 0 && slot < static_cast<int>(lists_.size()) ? lists_[static_cast<size_t>(slot)] : nullptr;
}

AppInstallTableInfoAdapter* CMainWnd::RowAdapter(int slot) {
  SOUI::SListView* list = List(slot);
  return list ? dynamic_cast<AppInstallTableInfoAdapter*>(list->GetAdapter()) : nullptr;
}

AppInstallDesTableAdapter* CMainWnd::DetailAdapter() {
  SOUI::SListView* list = List(kDetailSlot);
  return list ? dynamic_cast<AppInstallDesTableAdapter*>(list->GetAdapter()) : nullptr;
}

// ---------------------------------------------------------------- life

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

void CMainWnd::OnDestroy() {
  ++*detailTurn_;  // screenshots still to fetch are not wanted any more
  // No answer of a step reaches the window from now on.
  inbox_.Close();
  if (services_.engine.uiQueue) services_.engine.uiQueue->SetWakeHook(nullptr);
  // The exit report and any operation report still queued go out before the client goes.
  reports_.Flush();
  // The start's worker may have brought the client up before its probe answer came back.
  if (outcome_ == Outcome::Running || (outcome_ == Outcome::Starting && startBegun_)) {
    // Nothing more to fetch, and the release ends the image in flight: the screenshot worker
    // and the image thread are waited for before the program ends.
    catalog_.EndImagesSoon();
    ReleaseClient();
  }
  // A step still under way is left to end on its own; nothing waits for its peer.
  steps_.reset();
  engine_.reset();
  catalog_.SetOwner(nullptr);
  pumpTimer_->stop();
  KillTimer(kHousekeepingTimer);
  lists_.fill(nullptr);  // the tree goes with the native window
  mySoftware_.Unbind();
  pending_.clear();
  pendingRows_.clear();
}

void CMainWnd::ReleaseClient() {
  {
    std::lock_guard guard(sessionUse_->lock);
    if (sessionUse_->reading) {
      sessionUse_->releaseLater = true;
      return;
    }
  }
  if (services_.net.release) services_.net.release();
}

void CMainWnd::OnWindowTimer(UINT_PTR id) {
  if (id == kHousekeepingTimer) {
    Housekeeping();
  } else {
    SetMsgHandled(FALSE);
  }
}

void CMainWnd::OnKeyDown(UINT key, UINT, UINT) {
  if (TakeKeyboardCommand(key)) return;
  if (key == VK_RETURN && !ReturnPressesFocus()) {
    Search();
    return;
  }
  SetMsgHandled(FALSE);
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

// ---------------------------------------------------------------- pages

void CMainWnd::SelectPage(int page) {
  if (SOUI::STabCtrl* pages = Pages()) pages->SetCurSel(page);
}

void CMainWnd::ShowPage(int page) {
  SelectPage(page);
  settings_.SetCurrentPage(page);
  ArmHousekeeping();
}

void CMainWnd::Back() {
  SelectPage(lastCategoryPage_);
  settings_.SetCurrentPage(lastCategoryPage_);
  ArmHousekeeping();
}

void CMainWnd::Refresh() {
  // One refresh at a time, and none while the start's own steps run.
  if (step_ != Step::None || outcome_ != Outcome::Running) return;
  step_ = Step::RefreshProbe;
  RunStep([probe = services_.net.network, door = inbox_.GetDoor(), this] {
    const bool up = probe && probe();
    door->Post([this, up] { OnRefreshProbeAnswered(up); });
  });
}

void CMainWnd::OnRefreshProbeAnswered(bool up) {
  step_ = Step::None;
  if (quitPosted_) return;
  if (!up) {
    SelectPage(kNetworkErrorPage);
    return;
  }
  if (catalogLoaded_) return;
  BringUpCatalog(Step::RefreshCatalog, false, true);
}

bool CMainWnd::RequestPage(int index) {
  EngineEvent event;
  event.code = static_cast<int>(EngineEventCode::SwitchPage);
  event.category = index;
  (void)services_.engine.uiQueue->Post(event);
  return true;
}

void CMainWnd::SwitchPage(int page) {
  if (page < 0 || page >= kPageCount) return;
  // Before the probe answered, a category shows its page, empty until the lists fill.
  if (networkKnown_ && !networkUp_) {
    SelectPage(kNetworkErrorPage);
    return;
  }
  ShowPage(page);
  lastCategoryPage_ = page;
}

// ---------------------------------------------------------------- timers

void CMainWnd::ArmPump() {
  pumpWakePosted_->store(false);
  if (!IsWindow() || pumpTimer_->isActive()) return;
  const auto since = Clock::now() - lastPumpPass_;
  const auto wait = since >= kPumpTick ? Clock::duration::zero() : kPumpTick - since;
  pumpTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

bool CMainWnd::PumpArmed() const { return pumpTimer_->isActive(); }

void CMainWnd::PumpUiEvents() {
  ++pumpPasses_;
  lastPumpPass_ = Clock::now();
  CEventQueue& queue = *services_.engine.uiQueue;
  // What this pass leaves is taken a tick later; a post to the emptied queue arms it anyway.
  struct Rearm {
    CMainWnd& window;
    CEventQueue& queue;
    ~Rearm() {
      if (!window.pending_.empty() || queue.Size() > 0) window.ArmPump();
    }
  } rearm{*this, queue};
  // Take what is queued; a row refresh that already waits reads the newest record anyway.
  EngineEvent event;
  while (pending_.size() < kMaxPending && queue.Pop(event)) {
    if (event.code == static_cast<int>(EngineEventCode::RefreshRow)) {
      if (!pendingRows_.emplace(event.category, event.id).second) continue;
    } else if (event.code != static_cast<int>(EngineEventCode::SwitchPage)) {
      continue;
    }
    pending_.push_back(std::move(event));
  }
  // Apply in order within the budget; at least one per tick.
  const auto deadline = Clock::now() + services_.pumpBudget;
  do {
    if (pending_.empty()) return;
    EngineEvent next = std::move(pending_.front());
    pending_.pop_front();
    if (next.code == static_cast<int>(EngineEventCode::SwitchPage)) {
      SwitchPage(next.category);
    } else {
      pendingRows_.erase({next.category, next.id});
      RefreshRow(next.category, next.id);
    }
  } while (Clock::now() < deadline);
}

void CMainWnd::RefreshRow(int category, const std::string& id) {
  const int slot = SlotOfCategory(category);
  if (slot < 0) return;
  std::int32_t position = 0;
  AppInstallItem item;
  if (!catalog_.FindApp(category, id, position, item)) return;
  // Update row fills the changed row again when it is shown.
  if (slot == kDetailSlot) {
    if (AppInstallDesTableAdapter* adapter = DetailAdapter()) adapter->UpdateRow(position, item);
  } else if (AppInstallTableInfoAdapter* adapter = RowAdapter(slot)) {
    adapter->UpdateRow(position, item);
  }
  mySoftware_.RefreshRow(item);
}

// Its two duties act on the current page only: its one-click button while a batch there is not
// judged over, and the detail page's carousel.
bool CMainWnd::HousekeepingWanted() const {
  const int page = settings_.CurrentPage();
  if (page == kDetailPage) return true;
  return page >= 0 && page < kPageCount && !oneClickEnabled_[static_cast<size_t>(page)];
}

void CMainWnd::ArmHousekeeping() {
  if (HousekeepingWanted() && !HasTimer(kHousekeepingTimer) && IsWindow())
    SetTimer(kHousekeepingTimer, kHousekeepingPeriodMs);
}

void CMainWnd::Housekeeping() {
  struct Disarm {
    CMainWnd& window;
    ~Disarm() {
      // Outside the timer's own handling, which must not delete it.
      if (!window.HousekeepingWanted()) window.inbox_.GetDoor()->Post([w = &window] {
        if (!w->HousekeepingWanted()) w->KillTimer(kHousekeepingTimer);
      });
    }
  } disarm{*this};
  const int page = settings_.CurrentPage();
  if (page >= 0 && page < kPageCount) {
    const auto p = static_cast<size_t>(page);
    // The engine's thread marks started records busy a moment after the click: a batch is
    // judged from the tick after the one it started in.
    const bool judged = !std::exchange(oneClickJustStarted_[p], false);
    if (judged && !oneClickEnabled_[p] && !catalog_.AnyBusy(page)) {
      oneClickEnabled_[p] = true;
      const std::wstring name = OneClickButtonName(page);
      if (SOUI::SWindow* button = name.empty() ? nullptr : FindChildByName(name.c_str())) {
        button->EnableWindow(TRUE, TRUE);
      }
    }
  }
  if (page == kDetailPage && ++carouselTicks_ > 5) {
    carouselTicks_ = 0;
    if (AppInstallDesTableAdapter* adapter = DetailAdapter()) {
      adapter->Next();
      adapter->notifyDataSetChanged();
    }
  }
}

// ---------------------------------------------------------------- events

bool CMainWnd::_HandleEvent(SOUI::EventArgs* e) {
  if (e->idFrom == kSearchBoxId) {
    if (e->GetID() == SOUI::EVT_FILL_SEARCH_DROPDOWN) {
      FillSuggestions(static_cast<SOUI::EventFillSearchDropdownList_1*>(e));
      return true;
    }
    if (e->GetID() == SOUI::EVT_DROPDOWN_SELECTED) {
      TakeSuggestion(static_cast<SOUI::EventDropdownListSelected_1*>(e));
      return true;
    }
  }
  if (e->GetID() != SOUI::EVT_CMD) return false;
  const std::wstring& name = e->nameFrom;
  if (name == L"btn_close") {
    CloseRequest();
  } else if (name == L"btn_min") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  } else if (name == L"btn_more") {
    OpenSettings();
  } else if (name == L"btn_back" || name == L"app_install_item_btn_find_back") {
    Back();
  } else if (name == L"btn_navi_search_1") {
    Search();
  } else if (name == L"app_install_text_net_error_2") {
    Refresh();
  } else if (name == L"app_install_allcheck") {
    SelectAll();
  } else if (name.rfind(L"app_install_btn_auto_", 0) == 0) {
    InstallTicked();
  } else if (name == L"btn_my_software") {
    OpenMySoftware();
  } else if (name == L"app_install_btn_update_all") {
    UpdateAll();
  } else {
    return false;
  }
  return true;
}

void CMainWnd::OpenSettings() {
  settingsDialogOpened_ = true;
  CPopWndSet dialog(services_);
  dialog.DoModal(m_hWnd);
}

std::vector<AppInstallItem> CMainWnd::SearchStore(const std::wstring& keyword) const {
  std::vector<AppInstallItem> matches;
  try {
    catalog_.Search(ToNarrow(keyword), matches);
  } catch (const std::exception&) {
    matches.clear();  // a keyword that cannot be converted matches nothing
  }
  return matches;
}

void CMainWnd::Search() {
  // What the search shows is the answer: suggestions still to come would only cover it.
  if (auto* box = FindChildByID2<SOUI::SSearchDropdownList_1>(kSearchBoxId)) box->SearchRan();
  SOUI::SWindow* edit = FindChildByName(L"edit_input_1");
  const std::wstring keyword = edit ? edit->GetWindowText() : std::wstring();
  if (keyword.empty()) {
    ShowMessage(L"关键字不能为空!", MB_OK);
    return;
  }
  std::vector<AppInstallItem> matches = SearchStore(keyword);
  if (matches.size() > 1) {
    if (AppInstallTableInfoAdapter* adapter = RowAdapter(kSearchList)) {
      adapter->ClearRows();
      catalog_.ClearSearchResults();
      for (AppInstallItem& match : matches) {
        match.homeCategory = match.category;
        match.category = kSearchList;
        adapter->AddRow(match);
        catalog_.AddSearchResult(match);
      }
      adapter->notifyDataSetChanged();
    }
  }
  if (matches.empty()) {
    SelectPage(kNoResultPage);
  } else if (matches.size() == 1) {
    OpenDetails(matches[0].homeCategory, matches[0].category, matches[0]->id);
  } else {
    ShowPage(kSearchList);
  }
}

void CMainWnd::FillSuggestions(SOUI::EventFillSearchDropdownList_1* e) {
  tessaly::FillSuggestions(catalog_, e, this);
}

void CMainWnd::TakeSuggestion(SOUI::EventDropdownListSelected_1* e) {
  if (e->selection == -1 || e->dropDown == nullptr) return;
  // The drop-down is still there while its end is told; its list holds the suggestions.
  SOUI::SListView* list = e->dropDown->FindChildByName2<SOUI::SListView>(L"lv_dropdown_1");
  auto* adapter = list ? dynamic_cast<SOUI::SDriverSearchAdapter*>(list->GetAdapter()) : nullptr;
  SOUI::SStringW text;
  if (!adapter || !adapter->SuggestionAt(e->selection, &text)) return;
  if (SOUI::SWindow* edit = FindChildByName(L"edit_input_1")) edit->SetWindowText(text.c_str());
}

void CMainWnd::SelectAll() {
  selectAll_ = !selectAll_;
  if (AppInstallTableInfoAdapter* adapter = RowAdapter(0)) {
    adapter->CheckAll(selectAll_);
    adapter->notifyDataSetChanged();
  }
  catalog_.SetCheckedAll(0, selectAll_);
}

void CMainWnd::InstallTicked() {
  const int page = settings_.CurrentPage();
  if (page < 0 || page >= kPageCount || !engine_) return;
  std::vector<AppInstallItem> ticked;
  catalog_.CollectChecked(page, ticked);
  const std::wstring name = OneClickButtonName(page);
  SOUI::SWindow* button = name.empty() ? nullptr : FindChildByName(name.c_str());
  if (ticked.empty()) {
    if (button) button->EnableWindow(TRUE, TRUE);
    ShowMessage(L"请选择要安装的应用程序!", MB_OK);
    return;
  }
  // An application already on its way is not started, nor reported, a second time; a paused
  // download (this run's or the last one's) is continued by its start.
  std::erase_if(ticked, [](const AppInstallItem& item) {
    return IsBusyState(item.state) && !(item.state == static_cast<std::int32_t>(AppState::Downloading) && item.paused);
  });
  if (ticked.empty()) return;
  if (button) button->EnableWindow(FALSE, FALSE);
  oneClickEnabled_[static_cast<size_t>(page)] = false;
  oneClickJustStarted_[static_cast<size_t>(page)] = true;
  ArmHousekeeping();
  for (const AppInstallItem& item : ticked) engine_->StartDownload(item.homeCategory, item.category, item->id);
  SendOperationReport(ticked);
}

void CMainWnd::OpenMySoftware() {
  mySoftware_.Fill();
  ShowPage(kMySoftwarePage);
}

void CMainWnd::UpdateAll() {
  if (!engine_) return;
  std::vector<AppInstallItem> updatable = CMySoftwarePage::Updatable(catalog_);
  for (const AppInstallItem& item : updatable) engine_->StartDownload(item.homeCategory, item.category, item->id);
  SendOperationReport(updatable);
}

// ---------------------------------------------------------------- rows

bool CMainWnd::Install(int homeCategory, int category, const std::string& id) {
  std::int32_t position = 0;
  AppInstallItem item;
  if (catalog_.FindApp(category, id, position, item)) SendOperationReport({item});
  if (engine_) engine_->StartDownload(homeCategory, category, id);
  return true;
}

bool CMainWnd::Retry(int homeCategory, int category, const std::string& id) {
  if (engine_) engine_->StartDownload(homeCategory, category, id);
  return true;
}

bool CMainWnd::Pause(int homeCategory, int category, const std::string& id) {
  if (engine_) engine_->PauseDownload(homeCategory, category, id);
  return true;
}

bool CMainWnd::Continue(int homeCategory, int category, const std::string& id) {
  if (engine_) engine_->ContinueDownload(homeCategory, category, id);
  return true;
}

bool CMainWnd::Cancel(int homeCategory, int category, const std::string& id) {
  if (engine_) engine_->CancelDownload(homeCategory, category, id);
  return true;
}

bool CMainWnd::OpenDetails(int, int category, const std::string& id) {
  std::int32_t position = 0;
  AppInstallItem item;
  if (!catalog_.FindApp(category, id, position, item)) return true;
  const unsigned turn = ++*detailTurn_;
  if (AppInstallDesTableAdapter* adapter = DetailAdapter()) {
    AppInstallItem copy = item;
    copy.homeCategory = copy.category;
    copy.category = kDetailList;
    adapter->ClearRows();
    catalog_.ClearDetail();
    adapter->AddRow(copy);
    catalog_.AddDetailItem(copy);
    adapter->notifyDataSetChanged();
  }
  FetchScreenshots(item, turn);
  ShowPage(kDetailPage);
  return true;
}

// Screenshots already on disk show at once; the others show when their fetch ends, through a
// refresh of the detail row.
void CMainWnd::FetchScreenshots(const AppInstallItem& item, unsigned turn) {
  if (!services_.net.image || !services_.engine.uiQueue) return;
  std::vector<ImageRequest> requests;
  for (size_t i = 0; i < item->imgs.size(); ++i) {
    if (item->imgs[i].empty() || item->imgFiles[i].empty()) continue;
    requests.push_back(ImageRequest{item->imgFiles[i], item->imgs[i]});
  }
  if (requests.empty()) return;
  screenshots_.Post([fetch = services_.net.image, queue = services_.engine.uiQueue, current = detailTurn_, turn,
                     requests = std::move(requests), id = item->id]() mutable {
    bool fetched = false;
    for (ImageRequest& request : requests) {
      if (current->load() != turn) return;
      fetched = FetchImageInto(fetch, request) || fetched;
    }
    if (fetched && current->load() == turn)
      (void)queue->Post(MakeEvent(EngineEventCode::RefreshRow, kDetailList, kDetailList, id));
  });
}

// ---------------------------------------------------------------- reports and closing

void CMainWnd::SendOperationReport(const std::vector<AppInstallItem>& items) {
  if (!services_.net.operation || items.empty()) return;
  std::vector<ReportItem> report;
  try {
    for (const AppInstallItem& item : items)
      report.push_back(ReportItem{ToNarrow(item->version), ToNarrow(item->sizeText), item->id, ToNarrow(item->name)});
  } catch (const std::exception&) {
    return;  // a text that cannot be converted skips the report
  }
  reports_.Post([send = services_.net.operation, report]() mutable { send(&report); });
}

void CMainWnd::SendExitReport(int action) {
  if (!services_.pulse.report) return;
  UsageReport report;
  try {
    const std::int64_t now = services_.now ? services_.now() : SystemSeconds();
    report = UsageReport{"10051", ToNarrow(std::to_wstring(now)), "1.0.0", ToNarrow(std::to_wstring(action))};
  } catch (const std::exception&) {
    return;
  }
  reports_.Post([send = services_.pulse.report, report]() mutable { send(&report); });
}

void CMainWnd::ExitWith(int action, bool openFeedback) {
  if (quitPosted_) return;
  SendExitReport(action);
  if (openFeedback && services_.pulse.openFeedback) {
    reports_.Post([open = services_.pulse.openFeedback] {
      ToolIdentity identity = ShellToolIdentity();
      open(&identity);
    });
  }
  quitPosted_ = true;
  PostMessage(WM_QUIT);
}

bool CMainWnd::DownloadsOutstanding() {
  if (services_.engine.counters->activeDownloads.load() > 0) return true;
  return engine_ && engine_->Downloads().PendingCount() > 0;
}

bool CMainWnd::InstallsOutstanding() {
  if (services_.engine.counters->installRunning.load() > 0) return true;
  return engine_ && engine_->Downloads().InstallQueue().QueuedJobs() > 0;
}

void CMainWnd::CloseRequest() {
  if (quitPosted_) return;
  if (DownloadsOutstanding()) {
    if (ShowMessage(L"有下载任务在运行，确定关闭吗？", MB_YESNO) == IDYES) ExitWith(kExitClosed);
    return;
  }
  if (InstallsOutstanding()) {
    if (ShowMessage(L"有安装任务在运行，确定关闭吗？", MB_YESNO) == IDYES) ExitWith(kExitClosed);
    return;
  }
  if (services_.engine.counters->completedInstalls.load() > 0) {
    CPopWndInvestigate survey;
    const INT_PTR result = survey.DoModal(m_hWnd);
    const int choice = result == IDOK ? survey.Choice() : kSurveyNone;
    if (choice == kSurveySatisfied) {
      ExitWith(kExitSatisfied);
    } else if (choice == kSurveyComplain) {
      ExitWith(kExitComplain, true);
    } else {
      ExitWith(kExitClosed);
    }
    return;
  }
  ExitWith(kExitClosed);
}

void CMainWnd::QuitNow() {
  if (!IsWindow()) return;
  if (outcome_ == Outcome::SecondCopy) {
    // The copy that runs reports its own end; this one only ends its message.
    quitPosted_ = true;
    PostMessage(WM_QUIT);
    return;
  }
  ExitWith(kExitClosed);
  // The toolkit's modal loops end on the quit; a Qt dialog's own loop (the folder picker)
  // does not, and would hold the program until the user answers it.
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

}  // namespace tessaly
