#include "views/RowStatePage.h"

#include "toolkit/soui/SApp.h"

namespace tessaly {

using SOUI::EventArgs;
using SOUI::SWindow;

// The sender is a control somewhere inside the panel, so the panel is looked up from it and its
// index handed to the adapter's lookup. A negative index means the panel shows no row.
const AppInstallItem* RowRequests::RowOf(EventArgs* e) const {
  auto* sender = dynamic_cast<SWindow*>(e->sender);
  SOUI::SItemPanel* panel = sender ? SOUI::SItemPanel::FromChild(sender) : nullptr;
  if (!panel || panel->GetItemIndex() < 0) return nullptr;
  return rowAt_(panel->GetItemIndex());
}

// True means the request was passed on; the owner's own result is dropped, so a refused request
// still counts as handled.
bool RowRequests::Send(EventArgs* e, Request request) {
  const AppInstallItem* row = RowOf(e);
  if (!row || !owner_) return false;
  // A copy: the request may change the adapter's rows before it returns.
  const AppInstallItem r = *row;
  (owner_->*request)(r.homeCategory, r.category, r->id);
  return true;
}

bool RowRequests::OnInstall(EventArgs* e) { return Send(e, &IAppRowOwner::Install); }
bool RowRequests::OnRetry(EventArgs* e) { return Send(e, &IAppRowOwner::Retry); }
bool RowRequests::OnPause(EventArgs* e) { return Send(e, &IAppRowOwner::Pause); }
bool RowRequests::OnContinue(EventArgs* e) { return Send(e, &IAppRowOwner::Continue); }
bool RowRequests::OnCancel(EventArgs* e) { return Send(e, &IAppRowOwner::Cancel); }
bool RowRequests::OnDetails(EventArgs* e) { return Send(e, &IAppRowOwner::OpenDetails); }

// A missing control is skipped, which lets layouts leave out texts they do not show.
void SetChildText(SWindow* panel, const wchar_t* name, const std::wstring& text) {
  if (SWindow* w = panel->FindChildByName(name)) w->SetWindowText(text.c_str());
}

// The subscription holds the address of `requests`, which must therefore stay alive and in place
// while the panel can still send clicks.
void Subscribe(SWindow* panel, const wchar_t* name, bool (RowRequests::*handler)(EventArgs*), RowRequests& requests) {
  if (SWindow* w = panel->FindChildByName(name)) w->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(handler, &requests));
}

namespace {

// State pages of "tab_app_install_item".
enum StatePage {
  kInstallPage = 0,
  kReinstallPage = 1,
  kWaitPage = 2,
  kPausePage = 3,
  kContinuePage = 4,
  kErrorPage = 5,       // a failed download or install: what failed, why, retry and cancel
  kInstallingPage = 6,  // the installer runs; its cancel ends it
  kUpdatePage = 7,      // installed at an older version than the catalog's
};

void ShowWaiting(SWindow* panel, const wchar_t* text) { SetChildText(panel, L"app_install_item_text_info", text); }

}  // namespace

void ShowStatePage(SWindow* panel, const AppInstallItem& row, SOUI::SProgress* bar, RowRequests& requests) {
  int page = kInstallPage;
  int barValue = 0;
  switch (static_cast<AppState>(row.state)) {
    case AppState::Idle:
    case AppState::Cancelled:
      Subscribe(panel, L"app_install_item_btn_st", &RowRequests::OnInstall, requests);
      break;
    case AppState::WaitDownload:
      page = kWaitPage;
      ShowWaiting(panel, L"等待下载");
      break;
    case AppState::Downloading:
      barValue = row.progress;
      if (row.paused) {
        page = kContinuePage;
        SetChildText(panel, L"app_install_item_download_pro_run", row.progressText);
        Subscribe(panel, L"app_install_item_btn_run", &RowRequests::OnContinue, requests);
        Subscribe(panel, L"app_install_item_btn_close_4", &RowRequests::OnCancel, requests);
      } else {
        page = kPausePage;
        SetChildText(panel, L"app_install_item_download_pro_pause", row.progressText);
        Subscribe(panel, L"app_install_item_btn_pause", &RowRequests::OnPause, requests);
        Subscribe(panel, L"app_install_item_btn_close_3", &RowRequests::OnCancel, requests);
      }
      break;
    case AppState::Downloaded:
    case AppState::WaitInstall:
      page = kWaitPage;
      ShowWaiting(panel, L"等待安装");
      break;
    case AppState::Installing:
      page = kInstallingPage;
      SetChildText(panel, L"app_install_item_text_info_installing", L"正在安装");
      Subscribe(panel, L"app_install_item_btn_close_6", &RowRequests::OnCancel, requests);
      break;
    case AppState::Installed:
      page = kReinstallPage;
      Subscribe(panel, L"app_install_item_btn_rest", &RowRequests::OnInstall, requests);
      break;
    case AppState::Updatable:
      // An update is the ordinary download and install of the catalog's version.
      page = kUpdatePage;
      Subscribe(panel, L"app_install_item_btn_update", &RowRequests::OnInstall, requests);
      break;
    case AppState::DownloadFailed:
    case AppState::InstallFailed: {
      page = kErrorPage;
      const bool install = row.state == static_cast<std::int32_t>(AppState::InstallFailed);
      SetChildText(panel, L"app_install_item_text_info_download_error", install ? L"安装失败" : L"下载失败");
      SetChildText(panel, L"app_install_item_text_reason", row.reasonText);
      Subscribe(panel, L"app_install_item_btn_close_5", &RowRequests::OnCancel, requests);
      Subscribe(panel, L"app_install_item_btn_retry", &RowRequests::OnRetry, requests);
      break;
    }
  }
  if (auto* tab = panel->FindChildByName2<SOUI::STabCtrl>(L"tab_app_install_item")) tab->SetCurSel(page);
  if (bar) bar->SetValue(barValue);
}

void ShowImageFile(SOUI::SImageWnd* image, const std::wstring& file) {
  if (!image) return;
  // The file is loaded anew on each call, so refilling a row reads its picture again.
  SOUI::IBitmap* bmp = SOUI::SResLoadFromFile::LoadImage(file.c_str());
  image->SetImage(bmp, 0);
  // Released only after SetImage has received it; this function keeps no reference of its own.
  if (bmp) bmp->Release();
}

}  // namespace tessaly
