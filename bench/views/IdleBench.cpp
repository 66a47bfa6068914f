// Idle: how often the main window's layouts wake the process when nothing happens. The main
// window's layout is built with the real adapters, rows in every state on every page, every
// page shown once and the first page (no busy row) shown last; then Qt's timer events are
// counted for a while, beside a bare host window of the same size. Both run the main window's
// own two timers (the 10 ms pump and the one-second housekeeping), which are meant to wake it.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/views/ViewsBenchWorld.h"
#include "views/AppInstallDesTableAdapter.h"
#include "views/AppInstallTableInfoAdapter.h"
#include "views/SoftUpgradeAdapter.h"

using namespace SOUI;
using tessaly::AppState;

namespace {

constexpr int kRowsPerList = 30;
constexpr int kMeasureMs = 3000;

// Counts timer events delivered to any object of the process.
class TimerCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Timer) {
      ++count;
      ++byClass[watched->metaObject()->className()];
    }
    return QObject::eventFilter(watched, e);
  }
  long count = 0;
  std::map<std::string, long> byClass;  // receivers, for telling the sources apart
};

double WakeupsPerSecond(TimerCounter& counter) {
  counter.count = 0;
  counter.byClass.clear();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < kMeasureMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return counter.count * 1000.0 / static_cast<double>(t.elapsed());
}

// The animated images of a tree, panels of list views included: (started, ticking).
void CountAnimations(SWindow* w, int* playing, int* ticking) {
  if (auto* a = dynamic_cast<SAnimateImgWnd*>(w)) {
    *playing += a->IsPlaying() ? 1 : 0;
    *ticking += a->IsTicking() ? 1 : 0;
  }
  for (SWindow* c : w->Children()) CountAnimations(c, playing, ticking);
  if (auto* lv = dynamic_cast<SListView*>(w)) {
    const int count = lv->GetAdapter() ? lv->GetAdapter()->getCount() : 0;
    for (int i = 0; i < count; ++i)
      if (SItemPanel* p = lv->GetPanel(i)) CountAnimations(p, playing, ticking);
  }
}

// The housekeeping and pump timers of the main window, modelled on both hosts.
void StartMainTimers(SHostWnd& host) {
  host.SetTimer(2, 10);
  host.SetTimer(3, 1000);
}

}  // namespace

int main() {
  bench_views::ToolkitWorld world;
  if (!world.Init()) {
    std::fprintf(stderr, "views_idle_bench: set-up failed\n");
    return 1;
  }
  TimerCounter counter;
  QCoreApplication::instance()->installEventFilter(&counter);
  QImage frame(830, 560, QImage::Format_ARGB32_Premultiplied);

  // The bare host first, alone.
  double bare = 0;
  {
    pugi::xml_document doc;
    doc.load_string("<SOUI name=\"bare\" width=\"830\" height=\"560\"><root colorBkgnd=\"#ffffff\"/></SOUI>");
    SHostWnd host;
    host.SetLayoutNode(doc.child("SOUI"));
    if (!host.Create()) return 1;
    host.ShowWindow(SW_SHOW);
    StartMainTimers(host);
    QCoreApplication::processEvents();
    bare = WakeupsPerSecond(counter);
    host.DestroyWindow();
  }

  SHostWnd host(L"LAYOUT:XML_MAINWND");
  if (!host.Create()) return 1;
  const AppState states[] = {AppState::Idle,        AppState::WaitDownload, AppState::Downloading, AppState::Downloaded,
                             AppState::WaitInstall, AppState::Installing,   AppState::Installed,   AppState::DownloadFailed,
                             AppState::Cancelled};
  for (int page = 0; page <= tessaly::kSearchList; ++page) {
    auto* lv = host.FindChildByName2<SListView>(bench_views::ListName(page).c_str());
    if (!lv) return 1;
    auto* rows = new tessaly::AppInstallTableInfoAdapter(nullptr, nullptr);
    lv->SetAdapter(rows);
    rows->Release();
    for (int i = 0; i < kRowsPerList; ++i) {
      // Page 0, shown last, has no busy row: nothing there animates.
      AppState s = states[static_cast<size_t>(i) % std::size(states)];
      if (page == 0 && tessaly::IsBusyState(static_cast<std::int32_t>(s))) s = AppState::Installed;
      rows->AddRow(bench_views::MakeApp(page * 100 + i, page, s, world.IconDir()));
    }
    rows->notifyDataSetChanged();
  }
  auto* detailList = host.FindChildByName2<SListView>(L"lv_app_install_table_des");
  auto* detail = new tessaly::AppInstallDesTableAdapter(nullptr);
  detailList->SetAdapter(detail);
  detail->Release();
  detail->AddRow(bench_views::MakeApp(9999, tessaly::kDetailList, AppState::Installing, world.IconDir()));
  detail->notifyDataSetChanged();
  auto* column = new tessaly::SoftUpgradeAdapter(nullptr);
  host.FindChildByName2<SListView>(L"lv_test_fix")->SetAdapter(column);
  column->Release();

  host.ShowWindow(SW_SHOW);
  auto* pages = host.FindChildByName2<STabCtrl>(L"tab_main_op");
  for (int page = 0; page <= 20; ++page) {
    pages->SetCurSel(page);
    host.EnsureLayout();
    host.RenderTo(&frame);
    QCoreApplication::processEvents();
  }
  pages->SetCurSel(0);
  host.EnsureLayout();
  host.RenderTo(&frame);
  StartMainTimers(host);
  int playing = 0, ticking = 0;
  CountAnimations(host.GetRoot(), &playing, &ticking);
  const double ours = WakeupsPerSecond(counter);
  const auto oursByClass = counter.byClass;
  // For comparison: the page of list 1, with busy rows on screen, left showing.
  pages->SetCurSel(1);
  host.EnsureLayout();
  int busyPlaying = 0, busyTicking = 0;
  CountAnimations(host.GetRoot(), &busyPlaying, &busyTicking);
  const double busyPage = WakeupsPerSecond(counter);
  host.DestroyWindow();

  std::printf("idle timer wakeups per second: bare host %.1f, main window layouts %.1f, ratio %.2f (goal 1.0)\n", bare,
              ours, bare > 0 ? ours / bare : 0.0);
  for (const auto& [cls, n] : oursByClass) std::printf("  idle wakeups received by %s: %ld\n", cls.c_str(), n);
  std::printf("animated images started %d, ticking %d (goal 0 ticking on an idle page)\n", playing, ticking);
  std::printf("for comparison, a page with busy rows shown: %.1f wakeups per second, %d of %d animations ticking\n",
              busyPage, busyTicking, busyPlaying);
  return 0;
}
