// Scrolling a 2,000-row application list: median time to draw one full viewport with the
// toolkit's list view, as a ratio to Qt's QListView whose delegate paints the same row.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchMain.h"
#include "bench/toolkit/QtRowDelegate.h"
#include "toolkit/soui/Soui.h"

using namespace SOUI;
using bench_rows::AppRow;
using bench_rows::RowModel;
using bench_rows::RowDelegate;

namespace {

constexpr int kRows = 2000;
constexpr int kIcons = 20;
constexpr int kWidth = 682;
constexpr int kHeight = 420;
constexpr int kStep = 85;  // one row and its divider per scroll step


// Derives each row from its index alone, so both lists draw the same data on every run. Row 15,
// for example, gets state 3, progress 105 % 100 = 5, the text "5%", size "25.5MB", a set check
// mark and icon 15.
std::vector<AppRow> MakeRows(const std::filesystem::path& iconDir) {
  std::vector<AppRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    AppRow& r = rows[static_cast<size_t>(i)];
    r.name = L"应用程序 " + std::to_wstring(i);
    r.info = L"一款常用的桌面软件，提供快速安装与自动更新，第 " + std::to_wstring(i) + L" 项";
    r.size = std::to_wstring(10 + i % 90) + L".5MB";
    r.state = i % 6;
    r.progress = (i * 7) % 100;
    r.progressText = std::to_wstring(r.progress) + L"%";
    r.checked = i % 3 == 0;
    r.icon = (iconDir / ("icon_" + std::to_string(i % kIcons) + ".png")).wstring();
  }
  return rows;
}

// ---------------------------------------------------------------- the toolkit's list

class RowAdapter : public SAdapterBase {
 public:
  // Keeps the pointer, not the rows, so the vector must outlive the adapter.
  explicit RowAdapter(const std::vector<AppRow>* rows) : rows_(rows) {}
  int getCount() override { return static_cast<int>(rows_->size()); }
  // The template is built only while the item has no children; later calls reuse the item for
  // another row. Whatever differs between rows must therefore be written on each call, or the
  // previous row's value stays visible.
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    const AppRow& r = (*rows_)[static_cast<size_t>(position)];
    item->FindChildByName(L"app_install_name_top")->SetWindowText(r.name.c_str());
    item->FindChildByName(L"app_install_name_bottom")->SetWindowText(r.info.c_str());
    item->FindChildByName(L"app_install_size")->SetWindowText(r.size.c_str());
    SWindow* check = item->FindChildByName(L"item_checkbox");
    // Events are muted around SetCheck so that filling in data does not look like a click to a
    // handler.
    check->GetEventSet()->setMutedState(true);
    check->SetCheck(r.checked);
    check->GetEventSet()->setMutedState(false);
    if (IBitmap* icon = SResLoadFromFile::LoadImage(r.icon.c_str())) {
      item->FindChildByName2<SImageWnd>(L"app_install_icon")->SetImage(icon, 0);
      icon->Release();
    }
    item->FindChildByName2<STabCtrl>(L"tab_app_install_item")->SetCurSel(r.state);
    // Rows outside states 3 and 4 get 0, so a reused item does not carry over another row's
    // progress.
    item->FindChildByName2<SProgress>(L"pro_download")->SetValue(r.state == 3 || r.state == 4 ? r.progress : 0);
    // States 3 and 4 show the percentage in different windows, so just the one belonging to the
    // selected page is written.
    if (r.state == 3) item->FindChildByName(L"app_install_item_download_pro_pause")->SetWindowText(r.progressText.c_str());
    if (r.state == 4) item->FindChildByName(L"app_install_item_download_pro_run")->SetWindowText(r.progressText.c_str());
  }

 private:
  const std::vector<AppRow>* rows_;
};

// ---------------------------------------------------------------- fixture shared by both

struct World {
  // Declared first and so destroyed last: it outlives the application and windows built from its
  // components.
  SComponentLoader loader;
  std::unique_ptr<SApplication> app;
  std::filesystem::path iconDir;
  std::vector<AppRow> rows;
  std::unique_ptr<SHostWnd> host;
  // Borrowed from host's window tree; it must not be used once host is reset.
  SListView* lv = nullptr;
  std::unique_ptr<RowModel> model;
  std::unique_ptr<RowDelegate> delegate;
  std::unique_ptr<QListView> view;

  // Builds the toolkit side, then the Qt side over the same rows, and gives false at the first
  // step that fails.
  bool Init() {
    IObjRef* obj = nullptr;
    if (loader.CreateInstance("render-skia.so", &obj) != SComponentLoader::Result::Ok) return false;
    auto* render = static_cast<IRenderFactory*>(obj);
    if (loader.CreateInstance("imgdecoder-gdip.so", &obj) != SComponentLoader::Result::Ok) return false;
    render->SetImgDecoderFactory(static_cast<IImgDecoderFactory*>(obj));
    obj->Release();
    app = std::make_unique<SApplication>(render, GetProgramInstance(), L"SOUIHOST", SObjectDefaultRegister());
    render->Release();
    for (const char* dir : {TEST_RES, BENCH_RES}) {
      IObjRef* p = nullptr;
      if (!CreateResProvider(RES_FILE, &p)) return false;
      auto* provider = static_cast<IResProvider*>(p);
      const std::filesystem::path folder(dir);
      // Init receives the address of folder through WPARAM, so folder has to stay alive during the
      // call.
      if (!provider->Init(reinterpret_cast<WPARAM>(&folder), 0)) return false;
      app->AddResProvider(provider, std::string(dir) == TEST_RES ? L"uidef:xml_init" : L"");
      provider->Release();
    }
    // The process id keeps the icon folders of concurrent runs apart.
    iconDir = std::filesystem::temp_directory_path() / ("soui_bench_icons_" + std::to_string(::getpid()));
    std::filesystem::create_directories(iconDir);
    for (int i = 0; i < kIcons; ++i) {
      QImage icon(40, 40, QImage::Format_ARGB32);
      // Hues lie 360 / 20 = 18 degrees apart, from 0 to 342, so the icons are 20 different
      // pictures. They must be on disk before either list draws, since both load them by path.
      icon.fill(QColor::fromHsv(i * 360 / kIcons, 200, 220));
      icon.save(QString::fromStdString((iconDir / ("icon_" + std::to_string(i) + ".png")).string()));
    }
    rows = MakeRows(iconDir);

    host = std::make_unique<SHostWnd>(L"LAYOUT:XML_BENCH");
    if (!host->Create()) return false;
    lv = host->FindChildByName2<SListView>(L"lv_bench");
    auto* adapter = new RowAdapter(&rows);
    lv->SetAdapter(adapter);
    // Drops the creating reference; from here the list keeps the adapter alive.
    adapter->Release();
    host->EnsureLayout();

    model = std::make_unique<RowModel>(&rows);
    delegate = std::make_unique<RowDelegate>(&rows, QString(TEST_RES) + "/IMG.MAIN", kWidth);
    view = std::make_unique<QListView>();
    view->setModel(model.get());
    view->setItemDelegate(delegate.get());
    view->setUniformItemSizes(true);
    view->setSpacing(0);
    // Makes the scroll bar count pixels. Scrolling per item would turn the benchmark's
    // setValue(85) into a jump of 85 rows.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->resize(kWidth, kHeight);
    view->show();
    // Lets the shown view lay itself out, so the scroll bar's range is set before the benchmark
    // reads its maximum.
    QCoreApplication::processEvents();
    // A layout warning counts as a failed set-up, so no times are taken from an incomplete layout.
    return app->LayoutWarnings().empty();
  }
  // The view goes before its model and delegate, and the host before the application. The icon
  // folder goes last, and the error_code form keeps a failed removal from throwing out of the
  // destructor.
  ~World() {
    view.reset();
    host.reset();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(iconDir, ec);
  }
};

// Set by RunBenchmarks just for the time the benchmarks and the report run; null otherwise.
World* g_world = nullptr;

void BM_SListViewViewport(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  int y = 0;
  const int max = g_world->lv->GetItemLocator()->GetTotalHeight() - kHeight;
  for (auto _ : state) {
    // Starts again at the top when the next step would pass the end: with max = 200 the positions
    // run 85, 170, 0, 85. The scroll is timed together with the drawing.
    y = y + kStep > max ? 0 : y + kStep;
    g_world->lv->SetScrollPos(y);
    g_world->host->RenderTo(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_QListViewViewport(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = g_world->view->verticalScrollBar();
  int y = 0;
  for (auto _ : state) {
    y = y + kStep > bar->maximum() ? 0 : y + kStep;
    bar->setValue(y);
    // The image is reused between iterations, and clearing it is part of the time measured for Qt.
    image.fill(Qt::white);
    g_world->view->viewport()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

// TimesReporter keeps the median of the nine repetitions. Both benchmarks need the same unit,
// because main divides one time by the other.
BENCHMARK(BM_SListViewViewport)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QListViewViewport)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return tessaly_bench::RunBenchmarks(argc, argv, "toolkit_list_bench", g_world,
                                      [](World& world, const tessaly_bench::TimesReporter& times) {
    // The names must match the benchmark functions exactly; an unknown or filtered one gives 0,
    // and without a Qt time the ratio is not printed. Medians of 300 and 240 would print 1.25.
    const double ours = times.Time("BM_SListViewViewport");
    const double peer = times.Time("BM_QListViewViewport");
    const ImageCacheStats cache = world.app->GetImageCacheStats();
    const double lookups = static_cast<double>(cache.hits + cache.misses);
    if (peer > 0) std::printf("viewport draw, SListView / QListView (medians): %.2f (goal <= 1.5)\n", ours / peer);
    std::printf("LoadImage cache: %zu hits, %zu misses, hit rate %.4f\n", cache.hits, cache.misses,
                lookups > 0 ? cache.hits / lookups : 0.0);
  });
}
