// Start-up before the main window: the component modules and the system resources, the
// instance check, and the program's exit codes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/LiveLibraries.h"
#include "platform/Paths.h"
#include "service/tests/ServiceHarness.h"
#include "shell/Host.h"
#include "shell/ShellServices.h"
#include "shell/StepWorker.h"
#include "shell/tests/HeldCall.h"
#include "shell/tests/ShellFixture.h"
#include "toolkit/soui/SHostWnd.h"

namespace tessaly::shell_test {
namespace {

const fs::path kModules = platform::ExecutablePath().parent_path();

TEST(InstanceCheck, CountsThisUsersProcessesRunningAnExecutableNamedExactlyTessaly) {
  const fs::path dir = service::testing::FreshDir("shell-instance");
  const uid_t me = getuid();
  const uid_t other = me + 1000;
  struct Case {
    std::vector<std::string> executables;
    std::vector<uid_t> users;  // empty: all this user's
    bool running;
  } cases[] = {
      {{"/opt/a/Tessaly"}, {}, false},                          // only this process
      {{"/opt/a/Tessaly", "/home/u/Tessaly"}, {}, true},        // another copy, wherever it lies
      {{"/opt/a/Tessaly", "/opt/a/Tessaly-copy"}, {}, false},   // another file name does not count
      {{"/opt/a/tessaly", "/opt/a/Tessaly"}, {}, false},        // case matters
      {{"/opt/a/Tessaly", "/opt/a/Tessaly (deleted)"}, {}, true},  // its file replaced by an upgrade
      {{"/opt/a/Tessaly", "/opt/a/Tessaly-copy (deleted)"}, {}, false},
      {{"/opt/a/Tessaly", "/home/o/Tessaly"}, {me, other}, false},          // another user's copy is theirs
      {{"/opt/a/Tessaly", "/home/o/Tessaly"}, {me, me - 1}, false},         // its effective user is ours, its real one not
      {{"/opt/a/Tessaly", "/home/o/Tessaly", "/home/u/Tessaly"}, {me, other, me}, true},
  };
  for (const Case& c : cases) {
    const fs::path root = MakeProcRoot(dir, c.executables, c.users);
    fs::create_directories(root / "999");  // an entry whose executable cannot be read
    fs::create_directories(root / "998");  // a copy whose user cannot be read
    fs::create_symlink("/home/u/Tessaly", root / "998" / "exe");
    fs::create_directories(root / "self");  // not a process number
    fs::create_symlink("/opt/a/Tessaly", root / "self" / "exe");
    EXPECT_EQ(OtherInstanceRunning(root), c.running) << c.executables.size() << " " << c.executables.back();
  }
  EXPECT_FALSE(OtherInstanceRunning(dir / "no-such-folder"));
  fs::remove_all(dir);
}

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    dir = service::testing::FreshDir("shell-startup");
    SOUI::SetSystemMessageBoxHook([this](const std::wstring& text, const std::wstring& caption) {
      boxes.push_back(text);
      EXPECT_EQ(caption, L"提示");
    });
  }
  void TearDown() override {
    SOUI::SetSystemMessageBoxHook(nullptr);
    SOUI::SetModalHook(nullptr);
    fs::remove_all(dir);
  }
  // A folder holding links to the named modules only.
  fs::path ModuleFolder(const std::vector<std::string>& modules) {
    const fs::path folder = dir / "modules";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& m : modules) fs::create_symlink(kModules / m, folder / m);
    return folder;
  }

  fs::path dir;
  std::vector<std::wstring> boxes;
};

TEST_F(StartUp, MissingModulesShowTheirSystemMessage) {
  struct Case {
    std::vector<std::string> modules;
    bool starts;
    std::wstring message;
  } cases[] = {
      {{}, false, L"Load CreateRender_Skia Error!"},
      {{"imgdecoder-gdip.so", "soui-sys-resource.so"}, false, L"Load CreateRender_Skia Error!"},
      {{"render-skia.so", "soui-sys-resource.so"}, false, L"Load CreateImgDecoder Error!"},
      {{"render-skia.so", "imgdecoder-gdip.so"}, true, L"Load SYS_NAMED_RESOURCE Error!"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    {
      CShellHost host(ModuleFolder(c.modules));
      EXPECT_EQ(host.Start(), c.starts) << c.modules.size();
      if (c.starts) {
        // The program's own resources are there all the same: the main window's layout loads.
        pugi::xml_document doc;
        EXPECT_TRUE(host.App().LoadXmlDocment(doc, L"XML_MAINWND", L"LAYOUT"));
      }
    }
    EXPECT_EQ(boxes, std::vector<std::wstring>{c.message}) << c.modules.size();
  }
}

TEST_F(StartUp, ExitCodeIsOneOnlyWhenTheProgramCouldNotStart) {
  const fs::path before = fs::current_path();
  ShellServices services;
  EXPECT_EQ(RunProgram(services, ModuleFolder({})), 1);
  EXPECT_EQ(boxes.size(), 1u);

  // A second copy: the message, no window shown, exit code 0; the working folder is the
  // program's folder.
  std::vector<std::wstring> messages;
  SOUI::SetModalHook([&](SOUI::SHostDialog* dialog) {
    if (SOUI::SWindow* text = dialog->FindChildByName(L"msgtext")) messages.push_back(text->GetWindowText());
    dialog->EndDialog(IDOK);
  });
  services.procRoot = MakeProcRoot(dir, {"/opt/a/Tessaly", "/opt/b/Tessaly"});
  CSettings settings;
  CAppCatalog catalog(nullptr, settings, dir);
  services.engine.catalog = &catalog;
  services.engine.settings = &settings;
  EXPECT_EQ(RunProgram(services, kModules), 0);
  EXPECT_EQ(messages, std::vector<std::wstring>{L"程序已经在运行!"});
  EXPECT_EQ(fs::current_path(), kModules);
  fs::current_path(before);
}

// A slow tool service: the exit report takes a while, and a termination signal comes meanwhile.
bool SlowReportThenSignal(UsageReport*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  raise(SIGTERM);
  return true;
}

std::int32_t SignalAtVersionCheck(ToolIdentity*) {
  raise(SIGTERM);
  return 200;
}

TEST_F(StartUp, ASignalWhileTheExitReportGoesOutDoesNotCutTheTeardownShort) {
  ShellWorld world;
  world.BindWorld(nullptr, dir);
  ShellServices& services = world.services;
  services.procRoot = MakeProcRoot(dir, {"/opt/a/Tessaly"});
  services.pulse.versionGet = &SignalAtVersionCheck;  // the program quits as soon as it runs
  services.pulse.report = &SlowReportThenSignal;
  const fs::path before = fs::current_path();
  EXPECT_EQ(RunProgram(services, kModules), 0);
  fs::current_path(before);
}

HeldCall* g_held = nullptr;
std::int32_t HeldVersion(ToolIdentity*) {
  g_held->Hold();
  return 200;
}
std::int32_t CurrentVersion(ToolIdentity*) { return 200; }
bool HeldProbe() {
  g_held->Hold();
  return true;
}
bool Reachable() { return true; }
bool HeldQuery(CatalogSession**) {
  g_held->Hold();
  return false;
}

// The program ends on a termination signal while a network step waits for its peer, without
// waiting for it, whichever step it is.
TEST_F(StartUp, ASignalWhileANetworkStepIsHeldEndsTheProgram) {
  const struct Case {
    const char* step;
    std::int32_t (*version)(ToolIdentity*);
    bool (*probe)();
    bool (*query)(CatalogSession**);
  } cases[] = {
      {"version check", &HeldVersion, &Reachable, nullptr},
      {"probe", &CurrentVersion, &HeldProbe, nullptr},
      {"catalog query", &CurrentVersion, &Reachable, &HeldQuery},
  };
  const fs::path before = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    HeldCall held;
    g_held = &held;
    ShellWorld world;
    world.BindWorld(nullptr, dir);
    ShellServices& services = world.services;
    services.procRoot = MakeProcRoot(dir, {"/opt/a/Tessaly"});
    services.pulse.versionGet = c.version;
    services.net.network = c.probe;
    services.net.query = c.query;
    BindLiveLibraries(services.engine);
    std::thread signaller([&] {
      if (held.WaitAsked()) kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(RunProgram(services, kModules), 0);
    fs::current_path(before);
    EXPECT_EQ(held.Returned(), 0) << "the program waited for the held call";
    signaller.join();
    held.Open();
    WaitForAbandonedSteps();
    g_held = nullptr;
  }
}

}  // namespace
}  // namespace tessaly::shell_test
