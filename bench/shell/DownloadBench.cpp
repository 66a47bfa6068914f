// Four large HTTPS downloads through the main window (real engine, the user's journal in a
// database of its own, offscreen) against four parallel curl processes fetching the same files
// from the same tessaly-catalogd in the same run. Wall time from the four clicks to the four
// packages downloaded, and CPU (the whole process for the window, the children for curl); the
// window's CPU is broken down by thread name from /proc.
//
//   shell_download_bench [--size MIB] [--rounds N]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/ShellBenchSupport.h"
#include "bench/support/Children.h"
#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "catalogclient/testsupport/TestServers.h"
#include "engine/LiveLibraries.h"
#include "platform/Paths.h"
#include "service/tests/ServiceHarness.h"
#include "shell/Host.h"
#include "shell/LiveClients.h"
#include "shell/MainWnd.h"
#include "shell/StepWorker.h"
#include "shell/tests/ShellWorld.h"
#include "state/StateDb.h"
#include "tessaly/BuildSettings.h"
#include "usagereport/Settings.h"
#include "usagereport/Tesspulse.h"

extern char** environ;

namespace {

using namespace tessaly;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One application of each home list, so that all four rows are on the recommended page.
const std::vector<std::string> kIds = {"1001", "1101", "1201", "1301"};

using tessaly_bench::Seconds;

double ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The sample catalog with the four applications' packages replaced by large files.
fs::path MakeData(const fs::path& dir, std::size_t mebibytes) {
  const fs::path data = dir / "data";
  fs::create_directories(data / "files" / "big");
  fs::create_symlink(service::testing::SampleDir() / "files" / "apps", data / "files" / "apps");
  std::vector<char> block(1 << 20);
  std::mt19937 random(11);
  for (auto& c : block) c = static_cast<char>(random());
  for (const std::string& id : kIds) {
    std::ofstream out(data / "files" / "big" / (id + ".bin"), std::ios::binary);
    for (std::size_t i = 0; i < mebibytes; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::string text = service::testing::ReadFile(service::testing::SampleDir() / "catalog.json");
  for (const std::string& id : kIds) {
    const std::string from = "\"files/apps/" + id + "/setup-" + id + ".sh\"";
    const size_t at = text.find(from);
    if (at == std::string::npos) return {};
    text.replace(at, from.size(), "\"files/big/" + id + ".bin\"");
    // The size field comes before the address in each record.
    const size_t field = text.rfind("\"size\"", at);
    const size_t open = text.find('"', text.find(':', field));
    const size_t close = text.find('"', open + 1);
    if (field == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
    text.replace(open + 1, close - open - 1, std::to_string(mebibytes << 20));
  }
  service::testing::WriteFile(data / "catalog.json", text);
  return data;
}

using tessaly_bench::PointLibrariesAt;

// CPU seconds of every thread of this process by name, sampled so that threads which end
// during the run are counted up to their last sample.
class ThreadCpu {
 public:
  void Sample() {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream in(task.path() / "stat");
      std::string line;
      std::getline(in, line);
      const size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string field;
      unsigned long long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      const std::string tid = task.path().filename();
      auto& seen = threads_[tid];
      seen.name = line.substr(open + 1, close - open - 1);
      seen.ticks = utime + stime;
      if (!seen.started) {
        seen.started = true;
        seen.base = started_ ? 0 : seen.ticks;
      }
    }
    started_ = true;
  }
  std::map<std::string, double> ByName() const {
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<std::string, double> out;
    // Unnamed threads carry the program's name: those are told apart by their id.
    for (const auto& [tid, t] : threads_)
      out[tid == self_ ? "window thread" : t.name + (t.name == program_ ? "/" + tid : "")] +=
          static_cast<double>(t.ticks - t.base) / hz;
    return out;
  }

 private:
  struct Seen {
    std::string name;
    unsigned long long base = 0, ticks = 0;
    bool started = false;
  };
  bool started_ = false;
  std::string program_ = ProgramName();
  std::string self_ = std::to_string(getpid());
  std::map<std::string, Seen> threads_;

  static std::string ProgramName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }
};

struct Sample {
  double wall = 0;
  double cpu = 0;
  std::map<std::string, double> threads;
};

std::optional<Sample> RunCurl(const std::string& base, const fs::path& out) {
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (const std::string& id : kIds) {
    std::vector<std::string> argv = {"curl", "-s", "-S", "-f", "-o", (out / ("curl-" + id)).string()};
    if (std::strlen(settings::kCaBundle) > 0) argv.insert(argv.end(), {"--cacert", settings::kCaBundle});
    argv.push_back(base + "/files/big/" + id + ".bin");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
    children.push_back(pid);
  }
  Sample sample;
  const auto use = tessaly_bench::WaitForChildren(children);
  const bool ok = use.ok;
  sample.cpu = use.cpuSeconds;
  sample.wall = std::chrono::duration<double>(Clock::now() - start).count();
  for (const std::string& id : kIds) fs::remove(out / ("curl-" + id));
  return ok ? std::optional(sample) : std::nullopt;
}

// A window over its own store, queues, values and journal.
struct Rig : ShellWorld {
  explicit Rig(const fs::path& folder) : journal(folder / "state" / "tessaly.db") {
    settings.SetInstallFolder((folder / "inst").wstring());
    BindWorld(&Image_DownLoad, folder);
    BindLiveClients(services);
    services.procRoot = folder / "no-proc";
    services.now = &SystemSeconds;
    BindLiveLibraries(services.engine);
    services.engine.journal = &journal;
  }
  ~Rig() {
    if (window) window->DestroyWindow();
    window.reset();
    WaitForAbandonedSteps();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void Open() {
    window = std::make_unique<CMainWnd>(services);
    window->Create(nullptr, 0, 0, 0, 0);
    window->SendMessage(WM_INITDIALOG, 0, 0);
    window->ShowWindow(SW_SHOWNORMAL);
    window->Widget()->repaint();
    while (window->NetworkStepRunning()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(200us);
    }
  }
  // The application's state in the store; -1 when it is not there.
  int State(const std::string& id) {
    std::int32_t position = 0;
    AppInstallItem item;
    return catalog->FindApp(0, id, position, item) ? item.state : -1;
  }

  CStateDb journal;
  std::unique_ptr<CMainWnd> window;
};

std::optional<Sample> RunWindow(const fs::path& folder) {
  Rig rig(folder);
  rig.Open();
  ThreadCpu threads;
  threads.Sample();
  const double cpu = ProcessCpu();
  const auto start = Clock::now();
  for (const std::string& id : kIds) {
    std::int32_t position = 0;
    AppInstallItem item;
    if (!rig.catalog->FindApp(0, id, position, item)) return std::nullopt;
    rig.window->Install(item.homeCategory, 0, id);
  }
  // The program's own event loop: it sleeps until a post or a timer wakes it.
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { threads.Sample(); });
  sampler.start(100);
  bool ok = true;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    int done = 0;
    for (const std::string& id : kIds) {
      const int state = rig.State(id);
      if (state == static_cast<int>(AppState::DownloadFailed) || state == static_cast<int>(AppState::Cancelled)) ok = false;
      if (state >= static_cast<int>(AppState::Downloaded)) ++done;
    }
    if (done == static_cast<int>(kIds.size()) || Clock::now() - start > 600s) break;
  }
  Sample sample;
  sample.wall = std::chrono::duration<double>(Clock::now() - start).count();
  threads.Sample();
  sample.cpu = ProcessCpu() - cpu;
  sample.threads = threads.ByName();
  return ok ? std::optional(sample) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mebibytes = 256;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size") mebibytes = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const fs::path dir = service::testing::FreshDir("download-bench");
  setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  tessaly::testing::ClearProxyEnvironment();
  const fs::path data = MakeData(dir, mebibytes);
  if (data.empty()) return 2;
  service::testing::ServiceProcess service(data);
  if (!service.started()) return 2;
  PointLibrariesAt(service.catalog(), service.tool());
  CShellHost host(platform::ExecutablePath().parent_path());
  host.Start();

  std::vector<double> curlWall, curlCpu, windowWall, windowCpu;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool curlTurn = (round + side) % 2 == 0;
      const fs::path folder = dir / ("round-" + std::to_string(round) + (curlTurn ? "-curl" : "-window"));
      fs::create_directories(folder);
      const auto sample = curlTurn ? RunCurl(service.catalog(), folder) : RunWindow(folder);
      if (!sample) {
        std::fprintf(stderr, "%s failed in round %d\n", curlTurn ? "curl" : "the window", round + 1);
        fs::remove_all(dir);
        return 1;
      }
      std::printf("round %d %-6s wall %6.3f s  cpu %6.3f s\n", round + 1, curlTurn ? "curl" : "window", sample->wall,
                  sample->cpu);
      if (!curlTurn) {
        std::printf("   threads:");
        for (const auto& [name, seconds] : sample->threads)
          if (seconds >= 0.05) std::printf("  %s %.2f s", name.c_str(), seconds);
        std::printf("\n");
      }
      (curlTurn ? curlWall : windowWall).push_back(sample->wall);
      (curlTurn ? curlCpu : windowCpu).push_back(sample->cpu);
      fs::remove_all(folder);
    }
    std::fflush(stdout);
  }
  std::printf("4 x %zu MiB over HTTPS, medians of %d rounds\n", mebibytes, rounds);
  std::printf("curl    wall %6.3f s  cpu %6.3f s\n", Median(curlWall), Median(curlCpu));
  std::printf("window  wall %6.3f s  cpu %6.3f s\n", Median(windowWall), Median(windowCpu));
  std::printf("window / curl: wall %.2f (goal <= 1.1)  cpu %.2f (goal <= 1.2)\n", Median(windowWall) / Median(curlWall),
              Median(windowCpu) / Median(curlCpu));
  fs::remove_all(dir);
  return 0;
}
