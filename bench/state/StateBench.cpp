// What the state database costs the program: the writes of one install (BeginAttempt and
// EndAttempt) as a ratio to a 1 ms limit, and start-up's part (opening the file and reading
// InstalledApps) with 10,000 attempts of which 2,000 applications stay installed, as a ratio
// to the same on an empty database. The interrupted downloads a start reads come last: 100
// of them against none.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/BenchMain.h"
#include "state/StateDb.h"

namespace {

namespace fs = std::filesystem;

// Times kAttemptsPerApp this gives the 10,000 attempts of the full database; BM_OneInstall also
// wraps its ids at this count.
constexpr int kInstalledApps = 2000;
constexpr int kAttemptsPerApp = 5;  // four that failed, then the one that succeeded
constexpr int kDownloads = 100;
// In nanoseconds, while the reported times are in microseconds, so main multiplies by 1e3 first:
// 250 us gives 250,000 / 1e6 = 0.25.
constexpr double kInstallLimitNs = 1e6;

// Depends only on its arguments, so Init can build the same record twice, once to begin the
// attempt and once to end it.
tessaly::InstallAttempt Attempt(int app, int n) {
  tessaly::InstallAttempt a;
  a.id = "app" + std::to_string(app);
  a.name = L"示例应用程序 " + std::to_wstring(app);
  a.version = L"1.2." + std::to_wstring(n);
  a.sizeText = L"35.2MB";
  a.sizeBytes = 36909875;
  // App 3, attempt 4 starts 304 after the base. With n below 100, as in Init, no two attempts
  // share a start and an application's later attempts start later.
  a.startedAt = 1767225600000LL + app * 100 + n;
  a.installFolder = L"/home/用户/应用";
  a.packageSha256 = std::string(64, 'c');
  a.logFile = "/home/user/.local/state/tessaly/logs/app" + std::to_string(app) + "-" + std::to_string(n) + ".log";
  return a;
}

// Works on its own copy, so the record passed to BeginAttempt stays as it was.
tessaly::InstallAttempt End(tessaly::InstallAttempt a, bool ok) {
  a.endedAt = a.startedAt + 4000;
  a.outcome = ok ? tessaly::InstallOutcome::Succeeded : tessaly::InstallOutcome::ExitStatus;
  a.status = ok ? 0 : 3;
  return a;
}

struct World {
  fs::path dir, empty, full, downloads, writes;

  bool Init() {
    // The process id keeps simultaneous runs apart; remove_all then clears what an earlier process
    // with the same id may have left.
    dir = fs::temp_directory_path() / ("tessaly-state-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    empty = dir / "empty" / "tessaly.db";
    full = dir / "full" / "tessaly.db";
    downloads = dir / "downloads" / "tessaly.db";
    // Only named here: BM_OneInstall is what opens it, and its repetitions go on writing to the
    // same file.
    writes = dir / "writes" / "tessaly.db";
    { tessaly::CStateDb db(empty); }
    {
      tessaly::CStateDb db(full);
      // Attempts are the outer loop, so one application's history is interleaved with all the
      // others' instead of being written in one stretch.
      for (int n = 0; n < kAttemptsPerApp; ++n) {
        for (int app = 0; app < kInstalledApps; ++app) {
          // For n = 0 to 3 the attempt fails; n = 4 succeeds and leaves the application installed.
          const bool last = n == kAttemptsPerApp - 1;
          if (!db.EndAttempt(db.BeginAttempt(Attempt(app, n)), End(Attempt(app, n), last))) return false;
        }
      }
      // 10,000 attempts must come out as one entry per application, or the full start would be
      // timed on the wrong data.
      if (db.InstalledApps().size() != kInstalledApps) return false;
    }
    {
      tessaly::CStateDb db(downloads);
      for (int i = 0; i < kDownloads; ++i) {
        tessaly::InterruptedDownload d;
        d.id = "app" + std::to_string(i);
        d.url = "https://127.0.0.1:18443/pkg/" + d.id + ".sh";
        d.partialFile = L"/home/用户/Download/" + std::to_wstring(i) + L"/pkg.sh.part";
        d.validator = "\"5f3c-" + std::to_string(i) + "\"";
        d.expectedLength = 268435456;
        // 161061273 of 268435456 bytes is the 60 percent set below, and the file size agrees with
        // the bytes written.
        d.bytesWritten = d.fileSize = 161061273;
        d.percent = 60;
        if (!db.PutDownload(d)) return false;
      }
    }
    return true;
  }
  // Runs after a failed Init too, since RunBenchmarks holds the World as a local.
  ~World() { fs::remove_all(dir); }
};

// RunBenchmarks points this at its World only after Init succeeds and clears it after the report;
// the benchmarks use it unchecked.
World* gWorld = nullptr;

void BM_OneInstall(benchmark::State& state) {
  // Opened before the timed loop, so the cost of opening stays out of the install figure.
  tessaly::CStateDb db(gWorld->writes);
  int n = 0;
  for (auto _ : state) {
    // Building the records is timed along with the writes. The id wraps while the version keeps
    // counting: n = 2001 is app1 with version 1.2.2001.
    const tessaly::InstallAttempt a = Attempt(n % kInstalledApps, n);
    const std::int64_t key = db.BeginAttempt(a);
    benchmark::DoNotOptimize(db.EndAttempt(key, End(a, true)));
    ++n;
  }
}

// Open, read what start-up reads, close.
void Start(benchmark::State& state, const fs::path& file, bool downloads) {
  for (auto _ : state) {
    // Constructed and destroyed in each iteration, so closing is timed as well.
    tessaly::CStateDb db(file);
    if (downloads)
      benchmark::DoNotOptimize(db.Downloads());
    else
      benchmark::DoNotOptimize(db.InstalledApps());
  }
}
void BM_StartEmpty(benchmark::State& state) { Start(state, gWorld->empty, false); }
void BM_StartFull(benchmark::State& state) { Start(state, gWorld->full, false); }
void BM_StartNoDownloads(benchmark::State& state) { Start(state, gWorld->empty, true); }
void BM_Start100Downloads(benchmark::State& state) { Start(state, gWorld->downloads, true); }

// The parts of a full start, apart.
void BM_OpenFull(benchmark::State& state) {
  // The loop body is just the declaration: each pass opens the database and closes it again.
  for (auto _ : state) tessaly::CStateDb db(gWorld->full);
}
void BM_InstalledAppsFull(benchmark::State& state) {
  tessaly::CStateDb db(gWorld->full);
  for (auto _ : state) benchmark::DoNotOptimize(db.InstalledApps());
}

// The whole-file check that every open makes, on its own.
void BM_QuickCheckFull(benchmark::State& state) {
  sqlite3* db = nullptr;
  // Goes straight to SQLite, without CStateDb, and read-only, so the check can't create or change
  // the file.
  sqlite3_open_v2(gWorld->full.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    // One step is enough: quick_check does its work before it returns its first row.
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
}

// The five repetitions produce the median that TimesReporter keeps under the function's name. Keep
// the unit the same on every line, as main's conversions count on microseconds.
BENCHMARK(BM_OneInstall)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StartEmpty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StartFull)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenFull)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_InstalledAppsFull)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QuickCheckFull)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StartNoDownloads)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Start100Downloads)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return tessaly_bench::RunBenchmarks(argc, argv, "state_bench", gWorld, [](World&, const tessaly_bench::TimesReporter& t) {
    const double install = t.Time("BM_OneInstall"), empty = t.Time("BM_StartEmpty"), full = t.Time("BM_StartFull");
    const double none = t.Time("BM_StartNoDownloads"), hundred = t.Time("BM_Start100Downloads");
    // Times are in microseconds, the unit of every benchmark here.
    std::printf("\nOne install's database work (BeginAttempt + EndAttempt): %.1f us, %.3f of the 1 ms limit (goal < 1)\n",
                install, install * 1e3 / kInstallLimitNs);
    // Time gives 0 for a benchmark that was filtered out, so this guards the division by the empty
    // time.
    if (empty > 0)
      std::printf("Open + InstalledApps, %d attempts / %d installed: %.2f ms against %.2f ms empty, ratio %.2f"
                  " (open alone %.2f ms, of which the file's quick_check %.2f ms; InstalledApps alone %.2f ms)\n",
                  kInstalledApps * kAttemptsPerApp, kInstalledApps, full / 1e3, empty / 1e3, full / empty,
                  t.Time("BM_OpenFull") / 1e3, t.Time("BM_QuickCheckFull") / 1e3, t.Time("BM_InstalledAppsFull") / 1e3);
    if (none > 0)
      std::printf("Open + Downloads, %d interrupted: %.2f ms against %.2f ms with none, ratio %.2f\n", kDownloads,
                  hundred / 1e3, none / 1e3, hundred / none);
  });
}
