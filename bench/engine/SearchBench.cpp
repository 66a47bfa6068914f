// Search over a store loaded from a 2,000-application catalog, as a ratio to the limit: a
// plain memmem over the same name, info and des texts already held narrow, without the lock
// or the copies. Also prints the heap the loaded store holds, beside the heap of the same
// copies when each holds all its texts itself.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalog/AppCatalog.h"
#include "common/Text.h"

namespace {

using tessaly::AppInstallItem;
using tessaly::CAppCatalog;

constexpr int kApps = 2000;
const char* const kTypes[] = {"推荐安装", "影音娱乐", "驱动下载", "下载工具类", "病毒防护类", "银行网银类",
                              "浏览器", "即时通讯类", "办公类", "影音图像编辑类", "语言翻译类", "输入法",
                              "系统美化类", "解压软件", "插件", "股票理财类", "游戏相关"};
const char* const kWords[] = {"高清", "极速", "安全", "免费", "智能", "办公", "音乐", "视频", "浏览", "下载",
                              "游戏", "输入", "压缩", "翻译", "驱动", "理财", "聊天", "相册", "编辑", "主题"};

std::string Words(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += kWords[rng() % std::size(kWords)];
    if (rng() % 4 == 0) text += "，";
  }
  return text;
}

CatalogSession MakeCatalog() {
  std::mt19937 rng(42);
  CatalogSession session;
  for (int i = 0; i < kApps; ++i) {
    CatalogRecord r;
    r.id = std::to_string(10000 + i);
    r.name = "应用" + Words(rng, 2) + std::to_string(i);
    r.info = Words(rng, 8);
    r.des = Words(rng, 40) + "。支持 Windows 与 Linux，版本持续更新。";
    // A rare word: one application in a hundred mentions it.
    if (i % 100 == 7) r.des += "星河";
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

// One copy of lists 0 to 16 with its texts and their narrow forms held whole, as each copy
// held them before copies shared their texts.
struct WholeCopy {
  tessaly::AppTexts texts;
  std::wstring progressText;
  std::int32_t category, homeCategory, progress, state;
  std::int64_t sizeBytes;
  bool paused, checked, hovered;
  std::array<std::string, 3> narrow;
};

size_t WholeCopiesBytes(const CAppCatalog& catalog) {
  std::vector<AppInstallItem> items;
  size_t count = 0;
  for (int list = 0; list < tessaly::kCategoryCount; ++list) {
    catalog.CopyList(list, items);
    count += items.size();
  }
  items.clear();
  items.shrink_to_fit();
  std::vector<WholeCopy> copies;
  const size_t before = mallinfo2().uordblks;
  copies.reserve(count);  // the store's lists hold their entries in vectors just as tight
  for (int list = 0; list < tessaly::kCategoryCount; ++list) {
    catalog.CopyList(list, items);
    for (const auto& item : items) {
      copies.push_back(WholeCopy{*item.operator->(), item.progressText, item.category, item.homeCategory,
                                 item.progress, item.state, item.sizeBytes, item.paused, item.checked, item.hovered,
                                 {tessaly::ToNarrow(item->name), tessaly::ToNarrow(item->info),
                                  tessaly::ToNarrow(item->des)}});
    }
  }
  items.clear();
  items.shrink_to_fit();
  return mallinfo2().uordblks - before;
}

struct Fixture {
  tessaly::CSettings settings;
  std::unique_ptr<CAppCatalog> catalog;
  std::vector<std::array<std::string, 3>> narrow;  // the limit's texts: lists 1 to 16
  size_t storeBytes = 0;
  size_t wholeBytes = 0;

  Fixture() {
    const CatalogSession session = MakeCatalog();
    const size_t before = mallinfo2().uordblks;
    catalog = std::make_unique<CAppCatalog>(nullptr, settings, "/nonexistent/tessaly-bench");
    catalog->LoadCatalog(session);
    storeBytes = mallinfo2().uordblks - before;
    wholeBytes = WholeCopiesBytes(*catalog);
    for (int list = 1; list < tessaly::kCategoryCount; ++list) {
      std::vector<AppInstallItem> items;
      catalog->CopyList(list, items);
      for (const auto& item : items)
        narrow.push_back({tessaly::ToNarrow(item->name), tessaly::ToNarrow(item->info), tessaly::ToNarrow(item->des)});
    }
  }
};

Fixture& F() {
  static Fixture fixture;
  return fixture;
}

const char* const kKeywords[] = {"星河", "不存在的词", "高清"};  // rare, absent, common

void BM_Search(benchmark::State& state) {
  const std::string keyword = kKeywords[state.range(0)];
  std::vector<AppInstallItem> out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(F().catalog->Search(keyword, out));
  }
  state.counters["matches"] = static_cast<double>(out.size());
}

void BM_Memmem(benchmark::State& state) {
  const std::string keyword = kKeywords[state.range(0)];
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const auto& texts : F().narrow) {
      for (const auto& text : texts) {
        if (memmem(text.data(), text.size(), keyword.data(), keyword.size()) != nullptr) {
          ++matches;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

BENCHMARK(BM_Search)->DenseRange(0, 2);
BENCHMARK(BM_Memmem)->DenseRange(0, 2);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  F();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[] = {"rare", "absent", "common"};
  std::printf("\nSearch over %d applications (%zu searched copies), time as a ratio to memmem (goal <= 3):\n", kApps,
              F().narrow.size());
  for (int k = 0; k < 3; ++k) {
    // Appended, not "/" + text: GCC 12 at -O3 misreads that concatenation as overlapping.
    const std::string suffix = std::string("/").append(std::to_string(k));
    const double search = reporter.times[std::string("BM_Search").append(suffix)];
    const double limit = reporter.times[std::string("BM_Memmem").append(suffix)];
    if (limit > 0) std::printf("  %-7s keyword: %.2f\n", names[k], search / limit);
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  std::printf("Loaded store: %.1f MiB of heap (goal <= 11.3 MiB); the same copies holding their texts whole: %.1f MiB,"
              " ratio %.2f\n",
              static_cast<double>(F().storeBytes) / kMiB, static_cast<double>(F().wholeBytes) / kMiB,
              static_cast<double>(F().storeBytes) / static_cast<double>(F().wholeBytes));
  benchmark::Shutdown();
  return 0;
}
