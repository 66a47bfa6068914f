// Search over a store loaded from a 2,000-application catalog, as a ratio to the limit: a
// plain memmem over the same name, info and des texts already held narrow, without the lock
// or the copies. Also prints the heap the loaded store holds, beside the heap of the same
// copies when each holds all its texts itself.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchCatalog.h"
#include "bench/support/BenchMain.h"
#include "catalog/AppCatalog.h"
#include "common/Text.h"

namespace {

using tessaly::AppInstallItem;
using tessaly::CAppCatalog;
using tessaly_bench::kCatalogApps;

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
    const CatalogSession session = tessaly_bench::MakeCatalog(tessaly_bench::RareWordIn::Description);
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

const char* const kKeywords[] = {"星河", "不存在的词", "高清", "linux"};  // rare, absent, common, Latin
// What the limit looks for: the texts say "Linux", which the search finds from any case.
const char* const kMemmemKeywords[] = {"星河", "不存在的词", "高清", "Linux"};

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
  const std::string keyword = kMemmemKeywords[state.range(0)];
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

BENCHMARK(BM_Search)->DenseRange(0, 3);
BENCHMARK(BM_Memmem)->DenseRange(0, 3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  F();
  tessaly_bench::TimesReporter times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const char* names[] = {"rare", "absent", "common", "Latin"};
  std::printf("\nSearch over %d applications (%zu searched copies), time as a ratio to memmem (goal <= 3):\n", kCatalogApps,
              F().narrow.size());
  for (int k = 0; k < 4; ++k) {
    const double search = times.Time("BM_Search", k);
    const double limit = times.Time("BM_Memmem", k);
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
