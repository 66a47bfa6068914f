// Refreshing one row of a 2,000-row application list, as the main window's pump does after an
// engine event: the real row adapter's update row on the main window's layout, against Qt's
// QListView with a delegate painting the same row and dataChanged for that row. Three streams:
// the row on screen, the row scrolled away, the list on a page not shown. Each refresh ends
// with the changed row repainted where it is shown. Reported as ratios of medians.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/BenchMain.h"
#include "bench/toolkit/QtRowDelegate.h"
#include "bench/views/ViewsBenchWorld.h"
#include "views/AppInstallTableInfoAdapter.h"

using namespace SOUI;
using bench_rows::AppRow;
using bench_rows::RowModel;
using tessaly::AppInstallItem;
using tessaly::AppState;

namespace {

constexpr int kRows = 2000;
constexpr int kPage = 1;        // the list refreshed
constexpr int kOtherPage = 0;   // shown while the list is hidden
constexpr int kStream = 4096;

// One refresh: the row and the state fields the engine wrote.
struct Refresh {
  int row;
  AppState state;
  bool paused;
  int progress;
  std::wstring progressText;
};

// The state tab page a record shows, for Qt's delegate.
int PageOf(const Refresh& r) {
  switch (r.state) {
    case AppState::Idle:
    case AppState::Cancelled: return 0;
    case AppState::Installed: return 1;
    case AppState::Downloading: return r.paused ? 4 : 3;
    case AppState::DownloadFailed: return 5;
    default: return 2;
  }
}

std::vector<Refresh> MakeStream(int firstRow, int rowCount, unsigned seed) {
  const AppState states[] = {AppState::WaitDownload, AppState::Downloading, AppState::Downloading, AppState::Downloading,
                             AppState::WaitInstall,  AppState::Downloaded,  AppState::Installing,  AppState::Installed,
                             AppState::DownloadFailed, AppState::Cancelled};
  std::mt19937 rng(seed);
  std::vector<Refresh> stream;
  for (int i = 0; i < kStream; ++i) {
    Refresh r;
    r.row = firstRow + static_cast<int>(rng() % static_cast<unsigned>(rowCount));
    r.state = states[rng() % std::size(states)];
    r.paused = r.state == AppState::Downloading && rng() % 4 == 0;
    r.progress = static_cast<int>(rng() % 101);
    r.progressText = std::to_wstring(r.progress) + L"%";
    stream.push_back(std::move(r));
  }
  return stream;
}

struct World {
  bench_views::ToolkitWorld toolkit;
  std::unique_ptr<SHostWnd> host;
  SListView* lv = nullptr;
  STabCtrl* pages = nullptr;
  tessaly::AppInstallTableInfoAdapter* adapter = nullptr;
  std::vector<AppInstallItem> records;  // what the store would hand the pump
  std::vector<AppRow> qtRows;
  std::unique_ptr<RowModel> model;
  std::unique_ptr<bench_rows::RowDelegate> delegate;
  std::unique_ptr<QListView> view;
  QImage rowImage;
  int visibleRows = 0;
  std::vector<Refresh> visibleStream;  // rows on screen
  std::vector<Refresh> awayStream;     // rows scrolled away

  bool Init() {
    if (!toolkit.Init()) return false;
    host = std::make_unique<SHostWnd>(L"LAYOUT:XML_MAINWND");
    if (!host->Create()) return false;
    pages = host->FindChildByName2<STabCtrl>(L"tab_main_op");
    lv = host->FindChildByName2<SListView>(bench_views::ListName(kPage).c_str());
    if (!pages || !lv) return false;
    adapter = new tessaly::AppInstallTableInfoAdapter(nullptr, nullptr);
    lv->SetAdapter(adapter);
    adapter->Release();
    for (int i = 0; i < kRows; ++i) {
      records.push_back(bench_views::MakeApp(i, kPage, AppState::Idle, toolkit.IconDir()));
      adapter->AddRow(records.back());
      AppRow r;
      r.name = records.back()->name;
      r.info = records.back()->info;
      r.size = records.back()->sizeText;
      r.icon = records.back()->iconFile;
      r.progressText = L"0";
      qtRows.push_back(r);
    }
    adapter->notifyDataSetChanged();
    pages->SetCurSel(kPage);
    host->EnsureLayout();
    visibleRows = static_cast<int>(lv->VisiblePanelCount());
    const CRect area = lv->GetWindowRect();

    model = std::make_unique<RowModel>(&qtRows);
    delegate = std::make_unique<bench_rows::RowDelegate>(&qtRows, QString(TEST_RES) + "/IMG.MAIN", area.Width());
    view = std::make_unique<QListView>();
    view->setModel(model.get());
    view->setItemDelegate(delegate.get());
    view->setUniformItemSizes(true);
    view->setSpacing(0);
    view->resize(area.Width(), area.Height());
    view->show();
    QCoreApplication::processEvents();
    rowImage = QImage(area.Width(), lv->GetItemHeightValue(), QImage::Format_ARGB32_Premultiplied);
    if (visibleRows > 0) {
      visibleStream = MakeStream(0, visibleRows, 1);
      awayStream = MakeStream(1000, kRows - 1000, 2);
    }
    return visibleRows > 0 && toolkit.App().LayoutWarnings().empty();
  }
  ~World() {
    view.reset();
    if (host) host->DestroyWindow();
    host.reset();
  }

  // The toolkit: the pump's update row; the row is repainted when the list filled it.
  void OursRefresh(const Refresh& r) {
    AppInstallItem& rec = records[static_cast<size_t>(r.row)];
    rec.state = static_cast<std::int32_t>(r.state);
    rec.paused = r.paused;
    rec.progress = r.progress;
    rec.progressText = r.progressText;
    const size_t fills = lv->FillCount();
    adapter->UpdateRow(r.row, rec);
    if (lv->FillCount() == fills) return;
    SItemPanel* panel = lv->GetPanel(r.row);
    if (!panel) return;
    rowImage.fill(Qt::white);
    IRenderTarget* rt = nullptr;
    if (!toolkit.App().GetRenderFactory()->CreateRenderTarget(&rowImage, &rt)) return;
    panel->Draw(rt);
    rt->Release();
  }

  // Qt: the row's data, dataChanged, and the row painted where the view shows it.
  void QtRefresh(const Refresh& r) {
    AppRow& row = qtRows[static_cast<size_t>(r.row)];
    row.state = PageOf(r);
    row.progress = r.progress;
    row.progressText = r.progressText;
    model->RowChanged(r.row);
    if (!view->isVisible()) return;
    const QRect rect = view->visualRect(model->index(r.row));
    if (!rect.intersects(view->viewport()->rect())) return;
    rowImage.fill(Qt::white);
    view->viewport()->render(&rowImage, QPoint(), QRegion(rect));
  }
};

World* g_world = nullptr;

enum Case { kVisible, kScrolledAway, kHiddenPage };

void Arrange(Case c) {
  // Ours: the list's page shown or not; Qt: the view shown or hidden. Both scrolled to the top.
  g_world->pages->SetCurSel(c == kHiddenPage ? kOtherPage : kPage);
  g_world->lv->SetScrollPos(0);
  g_world->host->EnsureLayout();
  g_world->view->setVisible(c != kHiddenPage);
  g_world->view->verticalScrollBar()->setValue(0);
  QCoreApplication::processEvents();
}

const std::vector<Refresh>& StreamOf(Case c) {
  return c == kScrolledAway ? g_world->awayStream : g_world->visibleStream;
}

void BM_Ours(benchmark::State& state) {
  const Case c = static_cast<Case>(state.range(0));
  Arrange(c);
  const auto& stream = StreamOf(c);
  size_t i = 0;
  for (auto _ : state) {
    g_world->OursRefresh(stream[i]);
    i = (i + 1) % stream.size();
  }
}

void BM_Qt(benchmark::State& state) {
  const Case c = static_cast<Case>(state.range(0));
  Arrange(c);
  const auto& stream = StreamOf(c);
  size_t i = 0;
  for (auto _ : state) {
    g_world->QtRefresh(stream[i]);
    i = (i + 1) % stream.size();
  }
}

BENCHMARK(BM_Ours)->Arg(kVisible)->Arg(kScrolledAway)->Arg(kHiddenPage)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qt)->Arg(kVisible)->Arg(kScrolledAway)->Arg(kHiddenPage)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return tessaly_bench::RunBenchmarks(argc, argv, "views_row_refresh_bench", g_world,
                                      [](World&, const tessaly_bench::TimesReporter& times) {
    const char* names[] = {"row visible", "row scrolled away", "list on a hidden page"};
    for (int c = 0; c < 3; ++c) {
      const double ours = times.Time("BM_Ours", c);
      const double peer = times.Time("BM_Qt", c);
      if (peer > 0) std::printf("row refresh, %s: adapter / QListView (medians) %.2f (goal <= 1.5)\n", names[c], ours / peer);
    }
  });
}
