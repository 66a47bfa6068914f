// Tessfetch against the curl command line: four parallel downloads of large files from
// tessaly-catalogd on loopback, wall and CPU time of each side measured in the same run.
//
//   tessfetch_bench [--catalogd PATH] [--size MIB] [--rounds N] [--tls] [--folder DIR]
//
// Prints the medians of both sides and their ratios (Tessfetch / curl).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Children.h"
#include "fetch/Tessfetch.h"
#include "platform/Paths.h"
#include "tessaly/BuildSettings.h"

// Main makes the test files, starts the catalog service as a child process on ports the service
// picks, and lets both sides fetch the same URLs in every round. RunCurl starts one curl process
// per file, while RunTessfetch downloads inside this process and learns of the end through
// callbacks. Each returns a Sample, or nothing on failure, and main checks the output sizes before
// it keeps the figures. The files must exist under the data folder that the service is given, and
// the Service object must live until the last round is over.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDownloads = 4;

struct Options {
  fs::path catalogd;
  std::size_t mebibytes = 256;
  int rounds = 3;
  bool tls = false;
  fs::path folder = fs::temp_directory_path() / "tessfetch-bench";
};

// Wall time runs from before the first download starts until all have finished. CPU time is user
// plus system time of the downloading side; the service's own is not in it.
struct Sample {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

using tessaly_bench::Seconds;

// Looks argv[0] up on PATH and returns the child's pid, or nothing if it could not be started. The
// pointers in args borrow from argv, which must not be empty. The caller has to reap the child.
std::optional<pid_t> Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
  return pid;
}

// Files of `size` bytes, made once and kept between runs.
bool MakeFiles(const fs::path& files, std::size_t size) {
  fs::create_directories(files);
  std::vector<char> block(1 << 20);
  std::mt19937 random(7);
  // The fixed seed gives the same bytes on every run.
  for (auto& c : block) c = static_cast<char>(random());
  for (int i = 0; i < kDownloads; ++i) {
    const fs::path path = files / ("bench" + std::to_string(i) + ".bin");
    std::error_code error;
    // On a missing file file_size returns the largest uintmax_t, which never equals size, so the
    // file gets written. An existing file is judged by its size alone.
    if (fs::file_size(path, error) == size) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < size; written += block.size()) {
      // The shift yields the block's index: 0 to 255 for the default 256 MiB, which just fits the
      // one byte.
      block[0] = static_cast<char>(written >> 20);  // no two blocks alike
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
    if (!out) return false;
  }
  return true;
}

class Service {
 public:
  bool Start(const Options& options, const fs::path& data) {
    const fs::path portFile = options.folder / "ports.json";
    // The file's appearance is the sign that the service is up, so one left by an earlier run must
    // go first.
    fs::remove(portFile);
    auto pid = Spawn({options.catalogd.string(), "--data", data.string(), "--https-port", "0", "--http-port", "0",
                      "--port-file", portFile.string(), "--report-log", (options.folder / "reports.jsonl").string(),
                      "--quiet"});
    if (!pid) return false;
    // Stored before the wait, so that the destructor stops the child even when Start fails later
    // on.
    pid_ = *pid;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(portFile)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(portFile);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::smatch match;
    const char* key = options.tls ? "\"https\"\\s*:\\s*(\\d+)" : "\"http\"\\s*:\\s*(\\d+)";
    if (!std::regex_search(text, match, std::regex(key))) return false;
    base_ = std::string(options.tls ? "https" : "http") + "://127.0.0.1:" + match[1].str();
    return true;
  }
  ~Service() {
    // With pid_ still at -1, kill would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

std::optional<Sample> RunCurl(const std::vector<std::string>& urls, const fs::path& out, bool tls) {
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < kDownloads; ++i) {
    std::vector<std::string> argv = {"curl", "-s", "-S", "-f", "-o", (out / ("curl" + std::to_string(i))).string()};
    if (tls && std::strlen(tessaly::settings::kCaBundle) > 0) {
      argv.push_back("--cacert");
      argv.push_back(tessaly::settings::kCaBundle);
    }
    argv.push_back(urls[static_cast<std::size_t>(i)]);
    auto pid = Spawn(argv);
    if (!pid) return std::nullopt;
    children.push_back(*pid);
  }
  Sample sample;
  const auto use = tessaly_bench::WaitForChildren(children);
  const bool ok = use.ok;
  sample.cpuSeconds = use.cpuSeconds;
  sample.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? std::optional(sample) : std::nullopt;
}

// Plays the download manager: one lock taken by the callbacks.
struct Completion {
  std::mutex mutex;  // the caller's lock
  std::condition_variable done;
  int finished = 0;
  int failed = 0;
  int progressReports = 0;
  int checkpoints = 0;
  // The latest checkpoint, copied as the manager copies it for its journal.
  std::unique_ptr<TessfetchResume> latest = std::make_unique<TessfetchResume>();
};

void OnProgress(int, float, int, void* context) {
  auto& c = *static_cast<Completion*>(context);
  std::lock_guard lock(c.mutex);
  ++c.progressReports;
}

// Taken as the window's engine takes them: every transfer offers its checkpoints, so a cost
// on that path (a sync, a copy, a lock) shows here and not only through the window.
void OnCheckpoint(int, const TessfetchResume* record, void* context) {
  auto& c = *static_cast<Completion*>(context);
  std::lock_guard lock(c.mutex);
  ++c.checkpoints;
  if (record != nullptr) *c.latest = *record;
}

// Failed downloads count as finished too, so the wait in RunTessfetch also ends when some fail.
// Any code but 301 is a failure.
void OnStatus(int, int code, void* context) {
  auto& c = *static_cast<Completion*>(context);
  std::lock_guard lock(c.mutex);
  ++c.finished;
  if (code != 301) ++c.failed;
  c.done.notify_all();
}

std::optional<Sample> RunTessfetch(const std::vector<std::string>& urls, const fs::path& out, std::int64_t size) {
  Completion completion;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  std::vector<int> handles;
  {
    std::lock_guard lock(completion.mutex);
    for (int i = 0; i < kDownloads; ++i) {
      const int handle = DriverDownLoad_Init();
      if (handle == 0) return std::nullopt;
      DriverDownLoad_DataCallBack_Log(&OnProgress, handle, &completion);
      DriverDownLoad_ErrorCallBack_Log(&OnStatus, handle, &completion);
      DriverDownLoad_CheckpointCallBack_Log(&OnCheckpoint, handle, &completion);
      const std::wstring target = (out / ("tessfetch" + std::to_string(i))).wstring();
      const std::string& url = urls[static_cast<std::size_t>(i)];
      DriverDownLoad_Open(handle, url.c_str(), static_cast<int>(url.size()), target.c_str(),
                          static_cast<int>(target.size()), size, 0);
      handles.push_back(handle);
    }
  }
  bool ok = false;
  {
    std::unique_lock lock(completion.mutex);
    completion.done.wait(lock, [&] { return completion.finished == kDownloads; });
    ok = completion.failed == 0;
    if (completion.checkpoints == 0) std::fprintf(stderr, "no checkpoints offered: the window's path is not measured\n");
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  {
    std::lock_guard lock(completion.mutex);
    for (int handle : handles) DriverDownLoad_Free(handle);
  }
  // The threads end on their own after Free; let them go before the next round starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Sample sample;
  sample.wallSeconds = wall;
  sample.cpuSeconds = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                      Seconds(before.ru_stime);
  return ok ? std::optional(sample) : std::nullopt;
}

// Compares sizes, not contents. A missing file fails as well, since file_size then returns the
// largest uintmax_t.
bool OutputsComplete(const fs::path& out, const char* prefix, std::uintmax_t size) {
  for (int i = 0; i < kDownloads; ++i) {
    std::error_code error;
    if (fs::file_size(out / (prefix + std::to_string(i)), error) != size) return false;
  }
  return true;
}

// Takes a copy, so the caller's order stays as it was. Values must not be empty. For an even count
// it picks the upper middle one: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool ParseOptions(int argc, char** argv, Options& options) {
  options.catalogd = tessaly::platform::ExecutablePath().parent_path() / "tessaly-catalogd";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--catalogd" && hasValue) {
      options.catalogd = argv[++i];
    } else if (arg == "--size" && hasValue) {
      // Text that is not a number becomes 0, which the check at the end rejects.
      options.mebibytes = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && hasValue) {
      // Zero, negative and non-numeric counts become 1, so the medians have at least one value.
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--folder" && hasValue) {
      options.folder = argv[++i];
    } else if (arg == "--tls") {
      options.tls = true;
    } else {
      std::fprintf(stderr, "usage: %s [--catalogd PATH] [--size MIB] [--rounds N] [--tls] [--folder DIR]\n", argv[0]);
      return false;
    }
  }
  return options.mebibytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  const std::size_t size = options.mebibytes << 20;
  const fs::path data = options.folder / "data";
  const fs::path out = options.folder / "out";
  if (!MakeFiles(data / "files", size)) {
    std::fprintf(stderr, "cannot write the files under %s\n", data.c_str());
    return 1;
  }
  Service service;
  if (!service.Start(options, data)) {
    std::fprintf(stderr, "cannot start %s\n", options.catalogd.c_str());
    return 1;
  }
  std::vector<std::string> urls;
  for (int i = 0; i < kDownloads; ++i) urls.push_back(service.base() + "/files/bench" + std::to_string(i) + ".bin");

  std::vector<double> curlWall, curlCpu, fetchWall, fetchCpu;
  for (int round = 0; round < options.rounds; ++round) {
    // Alternate the order so neither side always finds a warm cache.
    for (int side = 0; side < 2; ++side) {
      // Emptied before each side, so that the size check cannot pass on files from an earlier
      // turn.
      fs::remove_all(out);
      fs::create_directories(out);
      // Round 0 runs curl first (0 + 0 is even), round 1 runs Tessfetch first (1 + 0 is odd), and
      // so on in turns.
      const bool curlTurn = (round + side) % 2 == 0;
      const auto sample = curlTurn ? RunCurl(urls, out, options.tls)
                                   : RunTessfetch(urls, out, static_cast<std::int64_t>(size));
      if (!sample || !OutputsComplete(out, curlTurn ? "curl" : "tessfetch", size)) {
        std::fprintf(stderr, "%s failed in round %d\n", curlTurn ? "curl" : "Tessfetch", round + 1);
        return 1;
      }
      std::printf("round %d %-9s wall %6.3f s  cpu %6.3f s\n", round + 1, curlTurn ? "curl" : "Tessfetch",
                  sample->wallSeconds, sample->cpuSeconds);
      (curlTurn ? curlWall : fetchWall).push_back(sample->wallSeconds);
      (curlTurn ? curlCpu : fetchCpu).push_back(sample->cpuSeconds);
    }
  }
  // Only the downloads go; the source files stay for the next run.
  fs::remove_all(out);
  const double wallRatio = Median(fetchWall) / Median(curlWall);
  const double cpuRatio = Median(fetchCpu) / Median(curlCpu);
  std::printf("%d x %zu MiB over %s, medians of %d rounds\n", kDownloads, options.mebibytes,
              options.tls ? "HTTPS" : "HTTP", options.rounds);
  std::printf("curl       wall %6.3f s  cpu %6.3f s\n", Median(curlWall), Median(curlCpu));
  std::printf("Tessfetch  wall %6.3f s  cpu %6.3f s\n", Median(fetchWall), Median(fetchCpu));
  std::printf("ratio      wall %6.3f (goal <= 1.1)  cpu %6.3f (goal <= 1.2)\n", wallRatio, cpuRatio);
  return 0;
}
