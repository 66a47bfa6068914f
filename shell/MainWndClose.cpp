// The reports, the close rules and the program's end.
#include "shell/MainWnd.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <exception>

#include "common/Text.h"
#include "shell/MainWndSteps.h"
#include "views/PopWndInvestigate.h"

namespace tessaly {

// ---------------------------------------------------------------- the window's end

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
