// Suggestions as the user sees them: from the search box's fill request (the text has rested
// 16 ticks) until its drop-down is shown and drawn, over a store loaded from a 2,000-application
// catalog, answered by the main window's own FillSuggestions. The peer is QCompleter in contains mode over the same 2,000 names, from
// setting the same keyword until its popup is shown and drawn. Reported per keyword as a ratio
// and in milliseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QImage>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStringListModel>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchCatalog.h"
#include "bench/support/BenchMain.h"
#include "bench/views/ViewsBenchWorld.h"
#include "catalog/AppCatalog.h"
#include "common/Text.h"
#include "toolkit/soui/Soui.h"
#include "views/SearchDropdownList.h"
#include "views/Suggestions.h"

using namespace SOUI;

namespace {

using tessaly::AppInstallItem;
using tessaly::CAppCatalog;
using Clock = std::chrono::steady_clock;

constexpr int kBoxId = 70361;

// Rare: one name in a hundred; common: the two characters every name starts with.
const wchar_t* const kKeywords[] = {L"星河", L"应用", L"不存在的词"};
const char* const kKeywordNames[] = {"rare", "common", "absent"};

// The main window's answer to the fill event.
class SuggestHost : public SHostWnd {
 public:
  explicit SuggestHost(CAppCatalog* store) : SHostWnd(L"LAYOUT:XML_MAINWND"), store_(store) {}
  size_t rows = 0;

 protected:
  void OnFill(EventFillSearchDropdownList_1* e) {
    SListView* list = tessaly::FillSuggestions(*store_, e, this);
    rows = list ? static_cast<size_t>(list->GetAdapter()->getCount()) : 0;
  }
  EVENT_MAP_BEGIN()
    EVENT_ID_HANDLER(kBoxId, EventFillSearchDropdownList_1, OnFill)
  EVENT_MAP_END()

 private:
  CAppCatalog* store_;
};

struct World {
  bench_views::ToolkitWorld toolkit;
  std::filesystem::path folder;
  tessaly::CSettings settings;
  std::unique_ptr<CAppCatalog> store;
  std::unique_ptr<SuggestHost> host;
  SSearchDropdownList_1* box = nullptr;
  SEdit* edit = nullptr;
  std::unique_ptr<QWidget> peerWindow;
  QLineEdit* peerEdit = nullptr;
  QCompleter* completer = nullptr;
  std::unique_ptr<QStringListModel> names;
  // A second peer that matches what the store matches: name, info and description.
  QLineEdit* textsEdit = nullptr;
  QCompleter* textsCompleter = nullptr;
  std::unique_ptr<QStandardItemModel> texts;

  bool Init() {
    if (!toolkit.Init()) return false;
    // The rare word in the names, where QCompleter looks.
    const CatalogSession session = tessaly_bench::MakeCatalog(tessaly_bench::RareWordIn::Name);
    folder = std::filesystem::temp_directory_path() / ("tessaly_suggest_bench_" + std::to_string(::getpid()));
    store = std::make_unique<CAppCatalog>(nullptr, settings, folder);
    if (!store->LoadCatalog(session)) return false;

    host = std::make_unique<SuggestHost>(store.get());
    if (!host->Create()) return false;
    host->ShowWindow(SW_SHOWNORMAL);
    host->EnsureLayout();
    box = host->FindChildByID2<SSearchDropdownList_1>(kBoxId);
    edit = host->FindChildByName2<SEdit>(L"edit_input_1");
    if (!box || !edit) return false;
    // The box's own 20 ms timer is stopped: the benchmark ticks it.
    edit->SetWindowText(L"x");
    box->KillTimer(3);

    QStringList list;
    for (const CatalogRecord& r : session.records) list << QString::fromStdWString(tessaly::ToWide(r.name));
    names = std::make_unique<QStringListModel>(list);
    peerWindow = std::make_unique<QWidget>();
    peerWindow->resize(830, 560);
    peerEdit = new QLineEdit(peerWindow.get());
    peerEdit->setGeometry(70, 14, 278, 22);
    completer = new QCompleter(names.get(), peerEdit);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseSensitive);  // the store compares bytes
    peerEdit->setCompleter(completer);
    texts = std::make_unique<QStandardItemModel>();
    for (const CatalogRecord& r : session.records) {
      auto* item = new QStandardItem(QString::fromStdWString(tessaly::ToWide(r.name)));
      item->setData(QString::fromStdWString(tessaly::ToWide(r.name + "\n" + r.info + "\n" + r.des)), Qt::UserRole);
      texts->appendRow(item);
    }
    textsEdit = new QLineEdit(peerWindow.get());
    textsEdit->setGeometry(70, 44, 278, 22);
    textsCompleter = new QCompleter(texts.get(), textsEdit);
    textsCompleter->setFilterMode(Qt::MatchContains);
    textsCompleter->setCaseSensitivity(Qt::CaseSensitive);
    textsCompleter->setCompletionRole(Qt::UserRole);
    textsEdit->setCompleter(textsCompleter);
    peerWindow->show();
    QCoreApplication::processEvents();
    return true;
  }

  ~World() {
    if (host) host->DestroyWindow();
    host.reset();
    peerWindow.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

World* g_world = nullptr;

void FinishDropDown() {
  if (SDropdownList_1* d = g_world->box->GetDropDown()) d->Finish();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_SearchBox(benchmark::State& state) {
  World& w = *g_world;
  const wchar_t* keyword = kKeywords[state.range(0)];
  QImage image;
  size_t shown = 0;
  for (auto _ : state) {
    // Untimed: a fresh drop-down, past any cool-down, the text changed and rested 15 ticks.
    FinishDropDown();
    for (int i = 0; i < 51; ++i) w.box->OnTimer(3);
    w.edit->SetWindowText(L"");
    w.edit->SetWindowText(keyword);
    for (int i = 0; i < 15; ++i) w.box->OnTimer(3);
    const auto start = Clock::now();
    w.box->OnTimer(3);  // the 16th tick: the fill request
    SDropdownList_1* d = w.box->GetDropDown();
    if (d && d->IsVisibleNative()) {
      d->EnsureLayout();
      const CRect r = d->GetWindowRectScreen();
      if (image.width() != r.Width() || image.height() != r.Height())
        image = QImage(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
      d->RenderTo(&image);
      ++shown;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  FinishDropDown();
  state.counters["rows"] = static_cast<double>(w.host->rows);
  state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}

void RunCompleter(benchmark::State& state, QCompleter* completer) {
  const QString keyword = QString::fromWCharArray(kKeywords[state.range(0)]);
  QAbstractItemView* popup = completer->popup();
  QImage image;
  size_t shown = 0;
  for (auto _ : state) {
    // Untimed: the popup hidden and the completer's cache of earlier prefixes dropped.
    popup->hide();
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setCompletionPrefix(QString());
    const auto start = Clock::now();
    completer->setCompletionPrefix(keyword);
    completer->complete();
    if (popup->isVisible()) {
      if (image.size() != popup->size()) image = QImage(popup->size(), QImage::Format_ARGB32_Premultiplied);
      popup->render(&image);
      ++shown;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  popup->hide();
  state.counters["rows"] = static_cast<double>(completer->completionCount());
  state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}

void BM_QCompleter(benchmark::State& state) { RunCompleter(state, g_world->completer); }
void BM_QCompleterAllTexts(benchmark::State& state) { RunCompleter(state, g_world->textsCompleter); }

// The part of the box's time that is the store's search alone (name, info and description of
// every list entry, where QCompleter looks at names only).
void BM_StoreSearch(benchmark::State& state) {
  const std::string keyword = tessaly::ToNarrow(kKeywords[state.range(0)]);
  std::vector<AppInstallItem> out;
  for (auto _ : state) {
    out.clear();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(g_world->store->Search(keyword, out));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["rows"] = static_cast<double>(out.size());
}

BENCHMARK(BM_SearchBox)->DenseRange(0, 2)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCompleter)->DenseRange(0, 2)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCompleterAllTexts)->DenseRange(0, 2)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearch)->DenseRange(0, 2)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tessaly_bench::RunBenchmarks(argc, argv, "views_suggest_bench", g_world,
                                      [](World&, const tessaly_bench::TimesReporter& times) {
    std::printf("\nFill request to drop-down shown and drawn, over %d applications (medians):\n",
                tessaly_bench::kCatalogApps);
    std::printf("  keyword   search box   QCompleter   ratio (goal <= 1.5)   box under 16 ms   of it the store's search   "
                "QCompleter over name, info and des   ratio\n");
    for (int k = 0; k < 3; ++k) {
      const double ours = times.Time("BM_SearchBox", k);
      const double peer = times.Time("BM_QCompleter", k);
      const double search = times.Time("BM_StoreSearch", k);
      const double all = times.Time("BM_QCompleterAllTexts", k);
      if (peer > 0 && all > 0)
        std::printf("  %-8s %8.3f ms  %8.3f ms   %6.2f                %-3s               %8.3f ms                %8.3f ms"
                    "                      %6.2f\n",
                    kKeywordNames[k], ours, peer, ours / peer, ours < 16.0 ? "yes" : "no", search, all, ours / all);
    }
  });
}
