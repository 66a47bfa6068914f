// The main window: its pages, its commands and its rows. The start, the pump, the search and
// the close live in MainWnd*.cpp beside it.
#include "shell/MainWnd.h"

#include <QTimer>

#include <exception>

#include "common/Text.h"
#include "shell/MainWndSteps.h"
#include "shell/PopWndSet.h"
#include "views/PopWndInvestigate.h"

namespace tessaly {
namespace {

// Lists and buttons skip the number 11 from page 11 on.
int PageNumber(int page) { return page <= 10 ? page : page + 1; }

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

}  // namespace tessaly
