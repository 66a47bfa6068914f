// Suggestions as the user sees them: from the search box's fill request (the text has rested
// 16 ticks) until its drop-down is shown and drawn, over a store loaded from a 2,000-application
// catalog, answered as the main window answers it (the store's search, a suggestion adapter,
// row 0 selected). The peer is QCompleter in contains mode over the same 2,000 names, from
// setting the same keyword until its popup is shown and drawn. Reported per keyword as a ratio
// and in milliseconds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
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
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalog/AppCatalog.h"
#include "common/Text.h"
#include "toolkit/soui/Soui.h"
#include "views/SearchDropdownList.h"

using namespace SOUI;

namespace {

using tessaly::AppInstallItem;
using tessaly::CAppCatalog;
using Clock = std::chrono::steady_clock;

constexpr int kApps = 2000;
constexpr int kBoxId = 70361;
const char* const kTypes[] = {"推荐安装", "影音娱乐", "驱动下载", "下载工具类", "病毒防护类", "银行网银类",
                              "浏览器", "即时通讯类", "办公类", "影音图像编辑类", "语言翻译类", "输入法",
                              "系统美化类", "解压软件", "插件", "股票理财类", "游戏相关"};
const char* const kWords[] = {"高清", "极速", "安全", "免费", "智能", "办公", "音乐", "视频", "浏览", "下载",
                              "游戏", "输入", "压缩", "翻译", "驱动", "理财", "聊天", "相册", "编辑", "主题"};

// Rare: one name in a hundred; common: the two characters every name starts with.
const wchar_t* const kKeywords[] = {L"星河", L"应用", L"不存在的词"};
const char* const kKeywordNames[] = {"rare", "common", "absent"};

std::string Words(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += kWords[rng() % std::size(kWords)];
    if (rng() % 4 == 0) text += "，";
  }
  return text;
}

// The same kind of catalog as the search benchmark's, with the rare word in the names.
CatalogSession MakeCatalog() {
  std::mt19937 rng(42);
  CatalogSession session;
  for (int i = 0; i < kApps; ++i) {
    CatalogRecord r;
    r.id = std::to_string(10000 + i);
    r.name = "应用" + Words(rng, 2) + std::to_string(i);
    if (i % 100 == 7) r.name += "星河";
    r.info = Words(rng, 8);
    r.des = Words(rng, 40) + "。支持 Windows 与 Linux，版本持续更新。";
    r.version = "1." + std::to_string(i % 10);
    r.updated_at = "2026-11-02";
    r.url = "https://127.0.0.1:18443/files/apps/" + r.id + "/setup-" + r.id + ".sh";
    r.icon = "https://127.0.0.1:18443/files/apps/" + r.id + "/icon.png";
    for (int s = 1; s <= 3; ++s) r.imgs.push_back("https://127.0.0.1:18443/files/apps/" + r.id + "/shot-" + std::to_string(s) + ".png");
    r.size = std::to_string(1000000 + rng() % 50000000);
    r.args = "--silent";
    r.path = "--target=";
    if (i % 5 == 0) r.type.push_back(kTypes[0]);
    r.type.push_back(kTypes[1 + rng() % 16]);
    if (i % 3 == 0) r.type.push_back(kTypes[1 + rng() % 16]);
    session.records.push_back(std::move(r));
  }
  return session;
}

// The main window's answer to the fill event.
class SuggestHost : public SHostWnd {
 public:
  explicit SuggestHost(CAppCatalog* store) : SHostWnd(L"LAYOUT:XML_MAINWND"), store_(store) {}
  size_t rows = 0;

 protected:
  void OnFill(EventFillSearchDropdownList_1* e) {
    rows = 0;
    if (e->keyText.size() < 2) return;
    std::vector<AppInstallItem> matches;
    if (store_->Search(tessaly::ToNarrow(e->keyText), matches) < 1) return;
    SListView* lv = e->dropDown ? e->dropDown->FindChildByName2<SListView>(L"lv_dropdown_1") : nullptr;
    if (!lv) return;
    auto* adapter = new SDriverSearchAdapter(this);
    for (const AppInstallItem& m : matches) adapter->AddSuggestion(m->name);
    lv->SetAdapter(adapter);
    adapter->Release();
    lv->SetSel(0, FALSE);
    adapter->notifyDataSetChanged();
    e->showPopup = true;
    rows = matches.size();
  }
  EVENT_MAP_BEGIN()
    EVENT_ID_HANDLER(kBoxId, EventFillSearchDropdownList_1, OnFill)
  EVENT_MAP_END()

 private:
  CAppCatalog* store_;
};

struct World {
  SComponentLoader loader;
  std::unique_ptr<SApplication> app;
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
    IObjRef* obj = nullptr;
    if (loader.CreateInstance("render-skia.so", &obj) != SComponentLoader::Result::Ok) return false;
    auto* render = static_cast<IRenderFactory*>(obj);
    if (loader.CreateInstance("imgdecoder-gdip.so", &obj) != SComponentLoader::Result::Ok) return false;
    render->SetImgDecoderFactory(static_cast<IImgDecoderFactory*>(obj));
    obj->Release();
    app = std::make_unique<SApplication>(render, GetProgramInstance(), L"SOUIHOST", SObjectDefaultRegister());
    render->Release();
    void* sysModule = dlopen(ModulePath("soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    IObjRef* p = nullptr;
    if (!sysModule || !CreateResProvider(RES_PE, &p)) return false;
    auto* sys = static_cast<IResProvider*>(p);
    if (!sys->Init(reinterpret_cast<WPARAM>(sysModule), 0) || !app->LoadSystemNamedResource(sys)) return false;
    sys->Release();
    if (!CreateResProvider(RES_PE, &p)) return false;
    auto* res = static_cast<IResProvider*>(p);
    if (!res->Init(reinterpret_cast<WPARAM>(GetProgramInstance()), 0) || !app->AddResProvider(res, L"uidef:xml_init"))
      return false;
    res->Release();
    if (!app->RegisterFactory(TplSObjectFactory<SSearchDropdownList_1>(), false)) return false;

    const CatalogSession session = MakeCatalog();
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
    app.reset();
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

// Keeps the medians so the ratios can be printed after the run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median") medians[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // in the runs' unit, milliseconds
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.Init()) {
    std::fprintf(stderr, "views_suggest_bench: set-up failed\n");
    return 1;
  }
  g_world = &world;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nFill request to drop-down shown and drawn, over %d applications (medians):\n", kApps);
  std::printf("  keyword   search box   QCompleter   ratio (goal <= 1.5)   box under 16 ms   of it the store's search   "
              "QCompleter over name, info and des   ratio\n");
  for (int k = 0; k < 3; ++k) {
    const std::string suffix = std::string("/").append(std::to_string(k));
    const double ours = reporter.medians[std::string("BM_SearchBox").append(suffix)];
    const double peer = reporter.medians[std::string("BM_QCompleter").append(suffix)];
    const double search = reporter.medians[std::string("BM_StoreSearch").append(suffix)];
    const double all = reporter.medians[std::string("BM_QCompleterAllTexts").append(suffix)];
    if (peer > 0 && all > 0)
      std::printf("  %-8s %8.3f ms  %8.3f ms   %6.2f                %-3s               %8.3f ms                %8.3f ms"
                  "                      %6.2f\n",
                  kKeywordNames[k], ours, peer, ours / peer, ours < 16.0 ? "yes" : "no", search, all, ours / all);
  }
  benchmark::Shutdown();
  return 0;
}
