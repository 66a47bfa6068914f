// A batch of ten tiny installers through the install queue, from the jobs queued to the tenth
// completion, as a ratio to the same installers run one after another by a shell loop. The
// packages are deleted afterwards as the default setting asks; the download and the trust
// check are left out (see the window's own benchmark for the whole road).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchMain.h"
#include "catalog/AppCatalog.h"
#include "engine/InstallQueue.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two benchmarks share one World, reached through gWorld: one pushes the packages through a
// CInstallQueue, the other runs them with std::system. Both write the packages afresh while timing
// is paused, so each iteration starts from the same files. The lambda in main then looks up both
// times by benchmark name and prints their ratio.
constexpr int kInstallers = 10;

struct World {
  fs::path dir;
  tessaly::CSettings settings;
  tessaly::EngineCounters counters;
  tessaly::CEventQueue events;
  std::unique_ptr<tessaly::CAppCatalog> catalog;
  std::vector<std::string> ids;

  bool Init() {
    // The process id keeps concurrent runs in separate folders, and remove_all clears what an
    // earlier process with the same id left behind.
    dir = fs::temp_directory_path() / ("tessaly-batch-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    catalog = std::make_unique<tessaly::CAppCatalog>(nullptr, settings, dir / "prog");
    CatalogSession session;
    for (int i = 0; i < kInstallers; ++i) {
      CatalogRecord record;
      record.id = "app" + std::to_string(i);
      record.name = record.id;
      record.url = "http://127.0.0.1:9/pkg/" + record.id + ".sh";
      record.args = "--silent";
      record.type = {"办公类"};
      session.records.push_back(record);
      ids.push_back(record.id);
    }
    catalog->LoadCatalog(session);
    settings.SetDownloadFolder((dir / "dl").wstring());
    return true;
  }
  ~World() { fs::remove_all(dir); }

  fs::path Package(const std::string& id) const { return dir / "dl" / id / (id + ".sh"); }
  void PlacePackages() const {
    for (const auto& id : ids) {
      fs::create_directories(Package(id).parent_path());
      std::ofstream(Package(id)) << "#!/bin/sh\nexit 0\n";
      // The shell loop executes the file by its path, so it needs the owner's execute bit.
      fs::permissions(Package(id), fs::perms::owner_all);
    }
  }
};

World* gWorld = nullptr;

void BM_InstallQueueBatch(benchmark::State& state) {
  World& w = *gWorld;
  tessaly::EngineContext context;
  context.catalog = w.catalog.get();
  context.engineQueue = &w.events;
  context.settings = &w.settings;
  context.counters = &w.counters;
  context.trust = [](const fs::path&) { return true; };
  for (auto _ : state) {
    state.PauseTiming();
    w.PlacePackages();
    // Reset before the queue exists, so that the wait below counts this batch's completions alone.
    w.counters.completedInstalls = 0;
    auto queue = std::make_unique<tessaly::CInstallQueue>(context);
    state.ResumeTiming();
    // The wait that follows polls every 200 microseconds, so a measured batch can run over by
    // about one such sleep.
    for (const auto& id : w.ids) queue->Enqueue(8, 8, id);
    while (w.counters.completedInstalls.load() < kInstallers) std::this_thread::sleep_for(200us);
    state.PauseTiming();
    // Destroying the queue before draining the events also catches those it posted up to its end,
    // and the next iteration starts with none left over.
    queue.reset();  // the packages waiting for their deletion go with it
    tessaly::EngineEvent event;
    while (w.events.Pop(event)) {
    }
    state.ResumeTiming();
  }
}

void BM_ShellLoop(benchmark::State& state) {
  World& w = *gWorld;
  std::string loop = "for f in";
  for (const auto& id : w.ids) loop += " " + tessaly::platform::ShellQuote(w.Package(id).string());
  loop += "; do \"$f\" --silent; done";
  for (auto _ : state) {
    state.PauseTiming();
    w.PlacePackages();
    state.ResumeTiming();
    if (std::system(loop.c_str()) != 0) state.SkipWithError("the shell loop failed");
  }
}

// Real time is needed because the installers run in child processes, whose work the benchmark
// thread's own CPU time would miss.
BENCHMARK(BM_InstallQueueBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_ShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  // Both times must be positive, which also keeps the division defined. With a batch of 30 ms and
  // a loop of 20 ms it prints 3.0 ms each, 1.50 times, 2.0 ms each.
  return tessaly_bench::RunBenchmarks(argc, argv, "engine_batch_bench", gWorld, [](World&, const auto& times) {
    const double batch = times.Time("BM_InstallQueueBatch");
    const double loop = times.Time("BM_ShellLoop");
    if (batch > 0 && loop > 0)
      std::printf("\nTen installers through the install queue: %.1f ms each, %.2f times a shell loop's %.1f ms each\n",
                  batch / kInstallers, batch / loop, loop / kInstallers);
  });
}
