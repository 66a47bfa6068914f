// The program's main window: start-up checks, the catalog's lists, the UI event pump, the
// housekeeping timer, navigation, search, batch install and the close rules.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/DownloadFolder.h"
#include "engine/AppEngine.h"
#include "runtime/ReportWorker.h"
#include "shell/MySoftwarePage.h"
#include "shell/ShellServices.h"
#include "shell/StepWorker.h"
#include "shell/WindowInbox.h"
#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"
#include "views/AppInstallDesTableAdapter.h"
#include "views/AppInstallTableInfoAdapter.h"
#include "views/RowOwner.h"
#include "views/SearchDropdownList.h"

class QTimer;

namespace tessaly {

inline constexpr int kPageCount = 21;
inline constexpr int kNoResultPage = 18;
inline constexpr int kNetworkErrorPage = 19;
inline constexpr int kDetailPage = 20;
inline constexpr int kDetailSlot = 22;
inline constexpr int kSearchBoxId = 70361;

// Names of the page controls: list view and one-click button of a page (none from page 18 on,
// except the detail list).
std::wstring ListViewName(int page);
std::wstring OneClickButtonName(int page);

// The exit report's action codes.
enum ExitAction { kExitSatisfied = 1, kExitComplain = 2, kExitClosed = 3 };

class CMainWnd : public SOUI::SHostWnd, public IAppRowOwner, public IOwnerWindow {
 public:
  static constexpr UINT_PTR kHousekeepingTimer = 3;

  enum class Outcome { NotStarted, Starting, Running, SecondCopy, NewerVersion };

  // `services` must outlive the window.
  explicit CMainWnd(const ShellServices& services);
  ~CMainWnd() override;

  // The version check, probe and catalog wait until FinishStart, so that the program can first
  // make ready for a signal. Off unless asked for before WM_INITDIALOG.
  void SetNetworkAfterFirstFrame(bool on) { networkAfterFirstFrame_ = on; }
  // Begins the start's network steps: version check, probe, engine, catalog. The worker runs
  // them one after another; the window takes each answer as it comes back through the loop.
  void FinishStart();
  // Whether the program goes on or ends: a second copy is known when WM_INITDIALOG returns, a
  // newer version once the version check answered.
  Outcome StartOutcome() const { return outcome_; }
  bool EndedEarly() const { return outcome_ == Outcome::SecondCopy || outcome_ == Outcome::NewerVersion; }
  // A network step of the start or of the refresh link is under way.
  bool NetworkStepRunning() const { return step_ != Step::None; }
  // Passes of the UI pump so far, whether its next pass is due, and whether the housekeeping
  // timer runs.
  unsigned PumpPasses() const { return pumpPasses_; }
  bool PumpArmed() const;
  bool HousekeepingArmed() const { return HasTimer(kHousekeepingTimer); }
  bool CatalogLoaded() const { return catalogLoaded_; }
  bool NetworkUp() const { return networkUp_; }
  int LastCategoryPage() const { return lastCategoryPage_; }
  bool QuitPosted() const { return quitPosted_; }
  CAppEngine* Engine() { return engine_.get(); }
  SOUI::STabCtrl* Pages();
  SOUI::SListView* List(int slot);

  // The close rules; also the close button.
  void CloseRequest();
  // Ends the program without a question, as a confirmed close does (SIGTERM, SIGINT).
  void QuitNow();
  // Waits until every report made so far has been sent.
  void FlushReports() { reports_.Flush(); }
  // The pump's tick: applies the queued UI events within the time budget.
  void PumpUiEvents();
  void Housekeeping();

  // IAppRowOwner
  bool Install(int homeCategory, int category, const std::string& id) override;
  bool Retry(int homeCategory, int category, const std::string& id) override;
  bool Pause(int homeCategory, int category, const std::string& id) override;
  bool Continue(int homeCategory, int category, const std::string& id) override;
  bool Cancel(int homeCategory, int category, const std::string& id) override;
  bool OpenDetails(int homeCategory, int category, const std::string& id) override;
  bool RequestPage(int index) override;

  BEGIN_MSG_MAP_EX(CMainWnd)
  MSG_WM_INITDIALOG(OnInitDialog)
  MSG_WM_KEYDOWN(OnKeyDown)
  MSG_WM_CLOSE(CloseRequest)
  MSG_WM_DESTROY(OnDestroy)
  MSG_WM_TIMER(OnWindowTimer)
  END_MSG_MAP()

 protected:
  bool _HandleEvent(SOUI::EventArgs* e) override;

 private:
  BOOL OnInitDialog(HWND focus, LPARAM param);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  // Ctrl+F, going back, the detail page's scrolling keys (MainWndKeys.cpp); true when used.
  bool TakeKeyboardCommand(UINT key);
  // Whether Return presses the control the keyboard focused rather than searching.
  bool ReturnPressesFocus();
  void OnDestroy();
  void OnWindowTimer(UINT_PTR id);

  enum class Step { None, Version, Probe, Catalog, RefreshProbe, RefreshCatalog };
  struct CatalogAnswer;

  // Runs `step` on the step worker (here, when no thread can be made); one that throws ends
  // as a failed step.
  void RunStep(std::function<void()> step);
  void OnStepFailed();
  void ApplyStoredSettings(const std::optional<StoredSettings>& stored);
  void OnVersionAnswered(std::int32_t code);
  void OnProbeAnswered(bool up);
  void OnRefreshProbeAnswered(bool up);
  // Query and load on the worker (DriverInfo_Init first when `init`); `query` false only
  // initialises.
  void BringUpCatalog(Step step, bool init, bool query);
  void OnCatalogAnswered(Step step, const std::shared_ptr<CatalogAnswer>& answer);
  struct SessionUse;
  // The catalog step on the worker: the client's start, the query and the loading with the
  // recommended icons, its records marked from `history`'s installed list (when there is one);
  // nothing once `door` is shut.
  static void FetchCatalog(const CatalogClientApi& net, const CAppCatalog& catalog, CWindowInbox::Door& door,
                           SessionUse& use, bool init, bool query, CatalogAnswer& answer,
                           IInstallHistory* history = nullptr);
  // FetchCatalog, its answer then handed to `deliver`; on the worker, never touching the window.
  static void RunCatalogStep(const CatalogClientApi& net, const CAppCatalog& catalog,
                             const std::shared_ptr<CWindowInbox::Door>& door, SessionUse& use, bool init, bool query,
                             IInstallHistory* history,
                             const std::function<void(std::shared_ptr<CatalogAnswer>)>& deliver);
  // The folders the start tidies: the program's own and the one the settings name.
  std::vector<std::pair<std::filesystem::path, FolderOwner>> DownloadFolders() const;
  void InstallCatalog(LoadedCatalog loaded);
  // DriverInfo_Free now, or by the step worker once it stops reading the client's session.
  void ReleaseClient();
  void BindLists();
  void FillLists();
  void SelectPage(int page);
  void ShowPage(int page);  // selects it and makes it the current page
  void Back();
  void Refresh();
  void Search();
  void FillSuggestions(SOUI::EventFillSearchDropdownList_1* e);
  void TakeSuggestion(SOUI::EventDropdownListSelected_1* e);
  void SelectAll();
  void InstallTicked();
  // The installed software page, and its 全部更新.
  void OpenMySoftware();
  void UpdateAll();
  void OpenSettings();
  void RefreshRow(int category, const std::string& id);
  void SwitchPage(int page);
  // From any post to the UI queue: a pump pass soon, no sooner than a tick after the last.
  void ArmPump();
  // Starts housekeeping when the current page has something it watches.
  void ArmHousekeeping();
  bool HousekeepingWanted() const;
  // Matches of the store's search; none when the keyword cannot be converted.
  std::vector<AppInstallItem> SearchStore(const std::wstring& keyword) const;
  void FetchScreenshots(const AppInstallItem& item, unsigned turn);
  void SendOperationReport(const std::vector<AppInstallItem>& items);
  void SendExitReport(int action);
  void ExitWith(int action, bool openFeedback = false);
  bool DownloadsOutstanding();
  bool InstallsOutstanding();
  AppInstallTableInfoAdapter* RowAdapter(int slot);
  AppInstallDesTableAdapter* DetailAdapter();

  const ShellServices& services_;
  CAppCatalog& catalog_;
  CSettings& settings_;
  bool catalogLoaded_ = false;
  bool networkUp_ = false;
  int lastCategoryPage_ = 0;
  int carouselTicks_ = 0;
  bool selectAll_ = false;
  bool quitPosted_ = false;
  bool settingsDialogOpened_ = false;
  bool networkAfterFirstFrame_ = false;
  bool startBegun_ = false;
  bool networkKnown_ = false;  // the probe has answered
  Outcome outcome_ = Outcome::NotStarted;
  Step step_ = Step::None;
  unsigned pumpPasses_ = 0;
  std::chrono::steady_clock::time_point lastPumpPass_{};
  // Set on any thread when the queue turns non-empty, cleared by the window's thread when it
  // takes the wake.
  std::shared_ptr<std::atomic<bool>> pumpWakePosted_ = std::make_shared<std::atomic<bool>>(false);
  std::array<bool, kPageCount> oneClickEnabled_{};
  // A batch started since the last housekeeping tick: its records may not show busy yet.
  std::array<bool, kPageCount> oneClickJustStarted_{};
  std::array<SOUI::SListView*, 23> lists_{};
  // UI events taken from the queue and not yet applied, in order; a row already waiting here
  // is not queued twice.
  std::deque<EngineEvent> pending_;
  std::set<std::pair<int, std::string>> pendingRows_;
  // Reports go out in the order they were made; the window flushes it before it frees the
  // catalog client.
  CReportWorker reports_;
  // The detail page's screenshots are fetched here, so a slow image server never holds the
  // window; a fetch for a page that was left, or a window that is closing, is skipped.
  std::shared_ptr<std::atomic<unsigned>> detailTurn_ = std::make_shared<std::atomic<unsigned>>(0);
  CReportWorker screenshots_;
  // Answers of the network steps come back through here; closed when the window goes.
  CWindowInbox inbox_;
  // Whether a step reads the catalog client's session now, in which case it releases the client.
  std::shared_ptr<SessionUse> sessionUse_;
  std::unique_ptr<CStepWorker> steps_ = std::make_unique<CStepWorker>();
  // The UI pump's next pass; single-shot, started by a post or by what a pass left.
  std::unique_ptr<QTimer> pumpTimer_;
  std::unique_ptr<CAppEngine> engine_;
  CMySoftwarePage mySoftware_{*this, *this, services_};
};

}  // namespace tessaly
