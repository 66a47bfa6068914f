// The start-up the download journal adds: opening the user's database, loading the 2,000
// applications, making the engine and restoring every interrupted download onto its row,
// with 100 interrupted downloads in the database against none. Prints the medians and their
// ratio (goal for the whole start: at most 1.05).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchCatalog.h"
#include "catalog/AppCatalog.h"
#include "engine/AppEngine.h"
#include "state/StateDb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kInterrupted = 100;
constexpr int kRounds = 15;

struct Round {
  double seconds = 0;
  double rowsSeconds = 0;  // of which applying the restored states to the rows
  int restored = 0;
};

Round StartOnce(const fs::path& db, const CatalogSession& session, const fs::path& dir) {
  tessaly::CSettings settings;
  tessaly::EngineCounters counters;
  tessaly::CEventQueue events;
  tessaly::CEventQueue ui;
  Round round;
  const auto start = Clock::now();
  tessaly::CStateDb state(db);
  tessaly::CAppCatalog catalog(nullptr, settings, dir / "prog");
  catalog.LoadCatalog(session);
  settings.SetDownloadFolder((dir / "dl").wstring());
  tessaly::EngineContext context;
  context.catalog = &catalog;
  context.engineQueue = &events;
  context.uiQueue = &ui;
  context.settings = &settings;
  context.counters = &counters;
  context.journal = &state;
  // The bench plays the event loop itself, on this thread.
  context.timing.eventLoop = std::chrono::hours(1);
  context.timing.pump = std::chrono::hours(1);
  {
    tessaly::CAppEngine engine(nullptr, context);
    engine.Downloads().RestoreInterrupted();
    const auto rows = Clock::now();
    tessaly::EngineEvent event;
    while (events.Pop(event)) {
      engine.HandleEvent(event);
      ++round.restored;
    }
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.rowsSeconds = std::chrono::duration<double>(Clock::now() - rows).count();
  }
  return round;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tessaly-journal-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const CatalogSession session = tessaly_bench::MakeCatalog(tessaly_bench::RareWordIn::Name);
  const fs::path none = dir / "none.db";
  const fs::path full = dir / "full.db";
  { tessaly::CStateDb empty(none); }
  {
    tessaly::CSettings settings;
    tessaly::CAppCatalog catalog(nullptr, settings, dir / "prog");
    catalog.LoadCatalog(session);
    tessaly::CStateDb db(full);
    for (int i = 0; i < kInterrupted; ++i) {
      const CatalogRecord& record = session.records[static_cast<std::size_t>(i * 7)];
      tessaly::InterruptedDownload d;
      tessaly::AppInstallItem item;
      std::int32_t position = 0;
      for (int list = 1; list <= 16 && !catalog.FindApp(list, record.id, position, item); ++list) {
      }
      d.homeCategory = d.category = item.homeCategory;
      d.id = record.id;
      d.url = record.url;
      d.partialFile = (dir / "dl" / record.id / (record.id + ".exe.1.part")).wstring();
      d.validator = "v1\n\"tag\"\n";
      d.expectedLength = 256 << 20;
      d.bytesWritten = d.fileSize = 150 << 20;
      d.percent = 58;
      d.checkpoint = true;
      (void)db.PutDownload(d);
    }
  }
  std::vector<double> withNone;
  std::vector<double> withFull;
  std::vector<double> rowsFull;
  int restored = 0;
  for (int i = 0; i < kRounds; ++i) {
    withNone.push_back(StartOnce(none, session, dir).seconds);
    const Round round = StartOnce(full, session, dir);
    withFull.push_back(round.seconds);
    rowsFull.push_back(round.rowsSeconds);
    restored = round.restored;
  }
  fs::remove_all(dir);
  const double a = Median(withNone);
  const double b = Median(withFull);
  std::printf("start-up with the journal, medians of %d rounds over %d applications\n", kRounds,
              tessaly_bench::kCatalogApps);
  std::printf("no interrupted download    %8.3f ms\n", a * 1000);
  std::printf("%d interrupted downloads  %8.3f ms  (%d restored onto their rows)\n", kInterrupted, b * 1000, restored);
  std::printf("  of which the rows' updates (on the event loop thread in the program)  %8.3f ms\n",
              Median(rowsFull) * 1000);
  std::printf("ratio %.3f (goal for the whole start <= 1.05)\n", b / a);
  return restored == kInterrupted ? 0 : 1;
}
