#include "shell/MainWnd.h"

#include <QApplication>
#include <QDialog>

#include <chrono>
#include <exception>
#include <utility>

#include "common/Text.h"
#include "shell/PopWndSet.h"
#include "views/PopWndInvestigate.h"
#include "views/SoftUpgradeAdapter.h"
#include "views/Suggestions.h"

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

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
      settings_(*services.engine.settings) {
  oneClickEnabled_.fill(true);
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
  if (OtherInstanceRunning(services_.procRoot)) {
    outcome_ = Outcome::SecondCopy;
    ShowMessage(L"程序已经在运行!", MB_OK);
    return TRUE;
  }
  outcome_ = Outcome::Starting;
  if (auto* column = FindChildByName2<SOUI::SListView>(L"lv_test_fix")) {
    auto* adapter = new SoftUpgradeAdapter(this);
    column->SetAdapter(adapter);
    adapter->Release();
  }
  if (!networkAfterFirstFrame_) FinishStart();
  return TRUE;
}

void CMainWnd::FinishStart() {
  // A close or signal while the first frame was shown ends the program before its network
  // steps: no version question, no engine, no catalog.
  if (outcome_ != Outcome::Starting || quitPosted_) return;
  ToolIdentity identity = ShellToolIdentity();
  if (services_.pulse.versionGet && services_.pulse.versionGet(&identity) == 202) {
    outcome_ = Outcome::NewerVersion;
    ShowMessage(L"检测到当前工具有新的版本更新，请下载最新版本使用。", MB_OK);
    // A signal while the message shows asked for the end, not for a browser page.
    if (!quitPosted_ && services_.pulse.openDownloadPage) services_.pulse.openDownloadPage();
    return;
  }
  outcome_ = Outcome::Running;
  catalogLoaded_ = false;
  networkUp_ = services_.net.network && services_.net.network();
  engine_ = std::make_unique<CAppEngine>(this, services_.engine);
  catalog_.SetOwner(this);
  selectAll_ = false;
  carouselTicks_ = 0;
  if (services_.net.init) services_.net.init();
  if (networkUp_) {
    catalogLoaded_ = BringUpCatalog();
    // A catalog that did not come shows the network-error page with its refresh link.
    if (!catalogLoaded_) networkUp_ = false;
  }
  SetTimer(kPumpTimer, 10);
  SetTimer(kHousekeepingTimer, 1000);
  if (!networkUp_) SelectPage(kNetworkErrorPage);
  oneClickEnabled_.fill(true);
}

void CMainWnd::OnDestroy() {
  ++*detailTurn_;  // screenshots still to fetch are not wanted any more
  // The exit report and any operation report still queued go out before the client goes.
  reports_.Flush();
  if (outcome_ == Outcome::Running) {
    // Nothing more to fetch, and the release ends the image in flight: the screenshot worker
    // and the image thread are waited for before the program ends.
    catalog_.EndImagesSoon();
    if (services_.net.release) services_.net.release();
  }
  engine_.reset();
  catalog_.SetOwner(nullptr);
  KillTimer(kPumpTimer);
  KillTimer(kHousekeepingTimer);
  lists_.fill(nullptr);  // the tree goes with the native window
  pending_.clear();
  pendingRows_.clear();
}

void CMainWnd::OnWindowTimer(UINT_PTR id) {
  if (id == kPumpTimer) {
    PumpUiEvents();
  } else if (id == kHousekeepingTimer) {
    Housekeeping();
  } else {
    SetMsgHandled(FALSE);
  }
}

void CMainWnd::OnKeyDown(UINT key, UINT, UINT) {
  if (key == VK_RETURN) {
    Search();
    return;
  }
  SetMsgHandled(FALSE);
}

// ---------------------------------------------------------------- the catalog

bool CMainWnd::BringUpCatalog() {
  CatalogSession* session = nullptr;
  if (!services_.net.query || !services_.net.query(&session) || session == nullptr) return false;
  // Loading points the download folder at the program's folder; a folder the user chose
  // before stays.
  const std::wstring chosen = settings_.DownloadFolder();
  catalog_.LoadCatalog(*session);
  if (downloadFolderChosen_) settings_.SetDownloadFolder(chosen);
  BindLists();
  FillLists();
  return true;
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
}

void CMainWnd::Back() {
  SelectPage(lastCategoryPage_);
  settings_.SetCurrentPage(lastCategoryPage_);
}

void CMainWnd::Refresh() {
  if (!services_.net.network || !services_.net.network()) {
    SelectPage(kNetworkErrorPage);
    return;
  }
  if (catalogLoaded_) return;
  if (!BringUpCatalog()) {
    SelectPage(kNetworkErrorPage);
    return;
  }
  catalogLoaded_ = true;
  networkUp_ = true;
  SelectPage(0);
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
  if (!networkUp_) {
    SelectPage(kNetworkErrorPage);
    return;
  }
  ShowPage(page);
  lastCategoryPage_ = page;
}

// ---------------------------------------------------------------- timers

void CMainWnd::PumpUiEvents() {
  if (services_.pumpOneEventPerTick) {
    EngineEvent one;
    if (!services_.engine.uiQueue->Pop(one)) return;
    if (one.code == static_cast<int>(EngineEventCode::SwitchPage)) SwitchPage(one.category);
    if (one.code == static_cast<int>(EngineEventCode::RefreshRow)) RefreshRow(one.category, one.id);
    return;
  }
  // Take what is queued; a row refresh that already waits reads the newest record anyway.
  EngineEvent event;
  while (pending_.size() < kMaxPending && services_.engine.uiQueue->Pop(event)) {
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
}

void CMainWnd::Housekeeping() {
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
  } else {
    return false;
  }
  return true;
}

void CMainWnd::OpenSettings() {
  CPopWndSet dialog(services_);
  dialog.DoModal(m_hWnd);
  if (dialog.DownloadFolderChosen()) downloadFolderChosen_ = true;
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
  // An application already on its way is not started, nor reported, a second time.
  std::erase_if(ticked, [](const AppInstallItem& item) { return IsBusyState(item.state); });
  if (ticked.empty()) return;
  if (button) button->EnableWindow(FALSE, FALSE);
  oneClickEnabled_[static_cast<size_t>(page)] = false;
  oneClickJustStarted_[static_cast<size_t>(page)] = true;
  for (const AppInstallItem& item : ticked) engine_->StartDownload(item.homeCategory, item.category, item->id);
  SendOperationReport(ticked);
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
      fetched = fetch(&request) || fetched;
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
  ExitWith(kExitClosed);
  // The toolkit's modal loops end on the quit; a Qt dialog's own loop (the folder picker)
  // does not, and would hold the program until the user answers it.
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

}  // namespace tessaly
