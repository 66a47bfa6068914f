// The main window with the real engine against tessaly-catalogd on loopback, offscreen:
//  - UI lag: four downloads at once; for every state the store reached, the time until the row
//    of the recommended list showed it (or a later one), p50 and p99; a category click posted
//    mid-run against the same click on an idle window; the coalescing pump beside the pump
//    that takes one event per tick.
//  - start-up: host, window and initialisation to the first frame, and on to the catalog shown
//    as a ratio to the sum of the three round trips it needs (version, probe, list) measured
//    alone; and the first frame with a tool service that accepts and never answers.
//  - close to exit while an installer runs.
// Usage: shell_bench [--rate BYTES_PER_SECOND_SUFFIXED] (default 800k per connection)
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/ShellBenchSupport.h"
#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "engine/LiveLibraries.h"
#include "catalogclient/testsupport/TestServers.h"
#include "platform/Paths.h"
#include "service/tests/ServiceHarness.h"
#include "shell/LiveClients.h"
#include "shell/Host.h"
#include "shell/MainWnd.h"
#include "shell/StepWorker.h"
#include "shell/tests/ShellWorld.h"
#include "usagereport/Settings.h"
#include "usagereport/Tesspulse.h"

namespace {

using namespace tessaly;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

using tessaly_bench::PointLibrariesAt;

// A window over its own store, queues and values.
struct Rig : ShellWorld {
  explicit Rig(const fs::path& folder, bool onePerTick = false) : onePerTick_(onePerTick) {
    settings.SetInstallFolder((folder / "inst").wstring());
    BindWorld(&Image_DownLoad, folder);
    BindLiveClients(services);
    services.procRoot = folder / "no-proc";
    services.now = &SystemSeconds;
    BindLiveLibraries(services.engine);
  }
  ~Rig() {
    relay_.reset();
    services.engine.uiQueue = &uiEvents;
    if (window) window->DestroyWindow();
    window.reset();
    WaitForAbandonedSteps();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Creates the window and runs its initialisation; the time to its first frame.
  Clock::duration Open(bool networkAfterFirstFrame = false) {
    const auto start = Clock::now();
    window = std::make_unique<CMainWnd>(services);
    window->Create(nullptr, 0, 0, 0, 0);
    const auto created = Clock::now();
    window->SetNetworkAfterFirstFrame(networkAfterFirstFrame);
    window->SendMessage(WM_INITDIALOG, 0, 0);
    const auto initialised = Clock::now();
    window->ShowWindow(SW_SHOWNORMAL);
    window->Widget()->repaint();
    phases = {Ms(created - start), Ms(initialised - created), Ms(Clock::now() - initialised)};
    const auto frame = Clock::now() - start;
    if (!networkAfterFirstFrame) Settle();
    if (onePerTick_) PumpOneEventPerTick();
    return frame;
  }
  // The pump as it first was: one event per 10 ms tick, nothing coalesced. The engine, made by
  // now, keeps posting to its queue; the window reads a second one that this timer feeds one
  // event a tick.
  void PumpOneEventPerTick() {
    services.engine.uiQueue = &relayed_;
    relay_ = std::make_unique<QTimer>();
    QObject::connect(relay_.get(), &QTimer::timeout, [this] {
      EngineEvent one;
      if (!uiEvents.Pop(one)) return;
      (void)relayed_.Post(one);
      window->PumpUiEvents();
    });
    relay_->start(10);
  }
  // A category click, queued behind what the engine posted.
  void RequestPage(int page) {
    if (!relay_) {
      window->RequestPage(page);
      return;
    }
    EngineEvent event;
    event.code = static_cast<int>(EngineEventCode::SwitchPage);
    event.category = page;
    (void)uiEvents.Post(event);
  }
  // Runs the event loop until the network steps have answered.
  void Settle() {
    while (window->NetworkStepRunning()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(200us);
    }
  }
  std::vector<double> phases;  // layout, initialisation, show and paint
  int Ordinal(const std::string& id) {
    std::int32_t position = 0;
    AppInstallItem item;
    if (!catalog->FindApp(0, id, position, item)) return -1;
    return item.state * 1000 + item.progress;
  }
  int RowOrdinal(const std::string& id) {
    auto* adapter = dynamic_cast<AppInstallTableInfoAdapter*>(window->List(0)->GetAdapter());
    if (!adapter) return -1;
    for (const AppInstallItem& row : adapter->Rows())
      if (row->id == id) return row.state * 1000 + row.progress;
    return -1;
  }
  int Tab() { return window->Pages()->GetCurSel(); }

  std::unique_ptr<CMainWnd> window;

 private:
  bool onePerTick_ = false;
  CEventQueue relayed_;
  std::unique_ptr<QTimer> relay_;
};

// Runs the event loop (a post wakes the window's pump) for about `d`.
void Spin(Clock::duration d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(200us);
  }
}

// Posts a category click and waits for the page.
double PageSwitch(Rig& rig, int page) {
  const auto start = Clock::now();
  rig.RequestPage(page);
  while (rig.Tab() != page && Clock::now() - start < 20s) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(100us);
  }
  return Ms(Clock::now() - start);
}

struct LagResult {
  std::vector<double> lags;
  double idleSwitch = 0;
  double busySwitch = 0;
  double seconds = 0;
};

LagResult MeasureLag(const fs::path& folder, bool onePerTick) {
  Rig rig(folder, onePerTick);
  rig.Open();
  LagResult result;
  result.idleSwitch = PageSwitch(rig, 2);
  PageSwitch(rig, 0);
  const std::vector<std::string> ids = {"1001", "1101", "1201", "1301"};
  struct Seen {
    Clock::time_point at;
    int ordinal;
  };
  std::map<std::string, std::vector<Seen>> store, shown;
  std::mutex storeLock;
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop) {
      for (const std::string& id : ids) {
        const int ordinal = rig.Ordinal(id);
        std::lock_guard<std::mutex> hold(storeLock);
        auto& seen = store[id];
        if (seen.empty() || seen.back().ordinal != ordinal) seen.push_back({Clock::now(), ordinal});
      }
      std::this_thread::sleep_for(250us);
    }
  });
  const auto start = Clock::now();
  for (const std::string& id : ids) {
    std::int32_t position = 0;
    AppInstallItem item;
    if (rig.catalog->FindApp(0, id, position, item)) rig.window->Install(item.homeCategory, 0, id);
  }
  bool switched = false;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    bool done = true;
    for (const std::string& id : ids) {
      const int ordinal = rig.RowOrdinal(id);
      auto& seen = shown[id];
      if (seen.empty() || seen.back().ordinal != ordinal) seen.push_back({Clock::now(), ordinal});
      done = done && ordinal >= static_cast<int>(AppState::Installed) * 1000;
    }
    if (!switched && rig.RowOrdinal(ids[0]) >= 2050) {
      switched = true;
      result.busySwitch = PageSwitch(rig, 3);
    }
    if (done || Clock::now() - start > 180s) break;
    std::this_thread::sleep_for(200us);
  }
  stop = true;
  sampler.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const std::string& id : ids) {
    const auto& ui = shown[id];
    for (const Seen& s : store[id]) {
      if (s.ordinal <= 0) continue;
      // The row may show a state a moment before the sampler, polling the store, sees it: that
      // counts as no lag, not as the wait for the row's next state.
      for (const Seen& u : ui) {
        if (u.ordinal >= s.ordinal) {
          result.lags.push_back(std::max(0.0, Ms(u.at - s.at)));
          break;
        }
      }
    }
  }
  return result;
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
  std::string rate = "800k";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rate") rate = argv[i + 1];
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TESSALY_SAMPLE_SECONDS", "0.2", 1);
  const fs::path dir = service::testing::FreshDir("shell-bench");
  setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  tessaly::testing::ClearProxyEnvironment();
  const fs::path modules = platform::ExecutablePath().parent_path();

  // ---- start-up
  {
    service::testing::ServiceProcess service(service::testing::SampleDir());
    if (!service.started()) return 2;
    PointLibrariesAt(service.catalog(), service.tool());
    std::vector<double> version, probe, query, icons, first;
    for (int round = 0; round < 5; ++round) {
      ToolIdentity identity{"10051", "1.0.0"};
      auto t = Clock::now();
      DataCollection_VersionGet(&identity);
      version.push_back(Ms(Clock::now() - t));
      t = Clock::now();
      GetNetWorkCondition();
      probe.push_back(Ms(Clock::now() - t));
      DriverInfo_Init();
      CatalogSession* session = nullptr;
      t = Clock::now();
      AppInfo_Query(&session);
      query.push_back(Ms(Clock::now() - t));
      // Loading fetches the recommended list's icons at once: more round trips of the start.
      if (session) {
        CSettings values;
        CAppCatalog store(&Image_DownLoad, values, dir / ("icons-" + std::to_string(round)));
        struct Owner : IOwnerWindow {
        } owner;  // with an owner, loading makes the folders the icons go to
        store.SetOwner(&owner);
        t = Clock::now();
        store.LoadCatalog(*session);
        icons.push_back(Ms(Clock::now() - t));
      }
      DriverInfo_Free();
    }
    std::vector<double> toolkit, layout, init, paint, shown;
    for (int round = 0; round < 5; ++round) {
      const auto t = Clock::now();
      CShellHost host(modules);
      host.Start();
      toolkit.push_back(Ms(Clock::now() - t));
      Rig rig(dir / ("start-" + std::to_string(round)), false);
      const double frame = Ms(rig.Open());
      first.push_back(toolkit.back() + frame);
      shown.push_back(Ms(Clock::now() - t));
      layout.push_back(rig.phases[0]);
      init.push_back(rig.phases[1]);
      paint.push_back(rig.phases[2]);
    }
    const double trips = Median(version) + Median(probe) + Median(query);
    std::printf("start-up: first frame %.1f ms, catalog shown %.1f ms; round trips alone %.1f ms (version %.1f, "
                "probe %.1f, list %.1f); catalog shown / round trips %.2f (goal <= 1.5)\n",
                Median(first), Median(shown), trips, Median(version), Median(probe), Median(query),
                Median(shown) / trips);
    std::printf("start-up: counting the loading with its icon downloads (%.1f ms) among the round trips: ratio %.2f\n",
                Median(icons), Median(shown) / (trips + Median(icons)));
    std::printf("start-up: of the first frame, toolkit and resources %.1f ms, window layout %.1f ms, "
                "initialisation (the network steps begin after it) %.1f ms, show and first paint %.1f ms\n",
                Median(toolkit), Median(layout), Median(init), Median(paint));

    tessaly::testing::StallServer stall;
    PointLibrariesAt(service.catalog(), stall.Url());
    CShellHost host(modules);
    host.Start();
    for (bool deferred : {true, false}) {
      Rig rig(dir / (deferred ? "stall-deferred" : "stall-inline"), false);
      const auto t = Clock::now();
      const double frame = Ms(rig.Open(deferred));
      if (deferred) rig.window->FinishStart();
      rig.Settle();
      const double all = Ms(Clock::now() - t);
      std::printf("start-up, tool service never answers, %s: first frame %.0f ms, catalog shown %.0f ms\n",
                  deferred ? "network after the first frame" : "network from the initialisation on (the program)",
                  frame, all);
    }
  }

  // ---- UI lag
  {
    service::testing::ServiceProcess service(service::testing::SampleDir(), {"--rate", rate});
    if (!service.started()) return 2;
    PointLibrariesAt(service.catalog(), service.tool());
    CShellHost host(modules);
    host.Start();
    for (bool onePerTick : {false, true}) {
      const LagResult r = MeasureLag(dir / (onePerTick ? "lag-one" : "lag-drain"), onePerTick);
      std::printf("UI lag, %s, 4 downloads at %s/s each (%.1f s, %zu states): p50 %.1f ms, p99 %.1f ms (goal p99 < 50); "
                  "category click idle %.1f ms, mid-run %.1f ms (goal < 50)\n",
                  onePerTick ? "one event per 10 ms tick" : "drained within 4 ms per tick, rows coalesced",
                  rate.c_str(), r.seconds, r.lags.size(), Percentile(r.lags, 0.5), Percentile(r.lags, 0.99),
                  r.idleSwitch, r.busySwitch);
    }
  }

  // ---- close to exit with an installer running
  {
    setenv("TESSALY_SAMPLE_SECONDS", "30", 1);
    service::testing::ServiceProcess service(service::testing::SampleDir());
    if (!service.started()) return 2;
    PointLibrariesAt(service.catalog(), service.tool());
    CShellHost host(modules);
    host.Start();
    Rig rig(dir / "close", false);
    rig.Open();
    rig.window->Install(1, 1, "1001");
    const auto wait = Clock::now();
    while (rig.counters.installRunning.load() == 0 && Clock::now() - wait < 60s) Spin(5ms);
    Spin(300ms);  // the installer is under way
    const auto t = Clock::now();
    rig.window->QuitNow();
    QCoreApplication::processEvents();
    rig.window->DestroyWindow();
    std::printf("close to exit with an installer running: %.0f ms (goal < 2000)\n", Ms(Clock::now() - t));
  }
  fs::remove_all(dir);
  return 0;
}
