// What every benchmark's main does: the flags, its world set up, the runs, and the times kept
// so the ratios can be printed after them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tessaly_bench {

// Each benchmark's time, in its unit: the median of its repetitions, or the time of its one
// run when it has none.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "median" || (r.run_type == Run::RT_Iteration && r.repetitions <= 1))
        times_[Key(r.run_name.function_name, r.run_name.args)] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 for a benchmark that did not run (filtered out).
  double Time(const std::string& function, const std::string& args = {}) const {
    const auto it = times_.find(Key(function, args));
    return it == times_.end() ? 0.0 : it->second;
  }
  double Time(const std::string& function, int arg) const { return Time(function, std::to_string(arg)); }

 private:
  // Appended, not "/" + text: GCC 12 at -O3 misreads that concatenation as overlapping.
  static std::string Key(const std::string& function, const std::string& args) {
    std::string key = function;
    if (!args.empty()) key.append("/").append(args);
    return key;
  }
  std::map<std::string, double> times_;
};

// Parses the flags and sets up a World (saying so and giving 1 when its Init fails), runs the
// benchmarks with `current` pointing at it, then calls report(world, times).
template <class World, class Report>
int RunBenchmarks(int argc, char** argv, const char* program, World*& current, Report report) {
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.Init()) {
    std::fprintf(stderr, "%s: set-up failed\n", program);
    return 1;
  }
  current = &world;
  TimesReporter times;
  benchmark::RunSpecifiedBenchmarks(&times);
  report(world, times);
  current = nullptr;
  benchmark::Shutdown();
  return 0;
}

}  // namespace tessaly_bench
