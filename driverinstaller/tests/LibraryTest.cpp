// The shipped library, driven by a host program copied into a folder of its own together with
// the library, as a driver tool ships with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "driverinstaller/tests/Sandbox.h"
#include "platform/Process.h"

namespace tessaly::rig {
namespace {

namespace fs = std::filesystem;
using testing::Gbk;
using testing::LogStamp;
using testing::Sandbox;

// Must equal the context that the host program passes to InstallDriver, since expected callback
// lines are built from it; 0x5eed appears there in decimal, as 24301.
constexpr int kHostContext = 0x5eed;

// The unsigned loop variable matters: a negative char would widen to an int printed as, say,
// ffffffb0, and the three-byte buffer would keep only the leading ff. An empty string gives an
// empty result here, where the host program writes a dash.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

struct HostRun {
  std::vector<int> returns;
  std::vector<std::string> callbacks;  // "<code> <context> <hex message>"
};

// Holds only a reference, so the sandbox must outlive it. The copies throw if the target exists,
// which allows one HostProgram per sandbox, though it can be run repeatedly.
class HostProgram {
 public:
  // `linked`: the library installed the usual way, a versioned file and a link to it.
  explicit HostProgram(const Sandbox& box, bool linked = false) : box_(box) {
    fs::copy_file(TESSRIG_HOST, box.host() / "tessrig_host");
    if (linked) {
      fs::copy_file(TESSRIG_LIBRARY, box.host() / "libTessrig.so.1");
      fs::create_symlink("libTessrig.so.1", box.host() / "libTessrig.so");
    } else {
      fs::copy_file(TESSRIG_LIBRARY, box.host() / "libTessrig.so");
    }
  }

  // Each run starts a new process, waits for it and then reads the results file. The host
  // truncates that file and writes it just before exiting, so no lines of an earlier run remain.
  HostRun Run(const std::vector<std::string>& arguments) const {
    const fs::path results = box_.root() / "results.txt";
    std::vector<std::string> argv = {(box_.host() / "tessrig_host").string(), results.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = platform::ProcessGroupChild::Start(argv);
    EXPECT_TRUE(child);
    HostRun run;
    if (!child) return run;
    EXPECT_EQ(child->Wait(), 0);
    std::ifstream in(results);
    for (std::string line; std::getline(in, line);) {
      EXPECT_NE(line, "timeout");
      if (line.starts_with("return ")) run.returns.push_back(std::stoi(line.substr(7)));
      // The prefix is 9 characters long, so "callback 1 24301 b0b2" is kept as "1 24301 b0b2", the
      // form that Callback builds.
      if (line.starts_with("callback ")) run.callbacks.push_back(line.substr(9));
    }
    return run;
  }

 private:
  const Sandbox& box_;
};

std::string Callback(int code, const char* utf8) {
  return std::to_string(code) + " " + std::to_string(kHostContext) + " " + Hex(Gbk(utf8));
}

TEST(Library, ExportsOnlyInstallDriver) {
  FILE* nm = popen("nm -D --defined-only '" TESSRIG_LIBRARY "'", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  // popen succeeds even when the shell cannot find nm; the exit status is what reveals that.
  EXPECT_EQ(pclose(nm), 0);
  EXPECT_EQ(names, std::set<std::string>{"InstallDriver"});
}

// The extraction folder sits beside the host program, which the library finds from itself,
// also when it was loaded through a link to its versioned file.
TEST(Library, InstallsBesideTheHostProgram) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "plain file");
    Sandbox box("host dir");
    box.InstallFakeInnoextract();
    box.AddInstaller("setupdriver.exe");
    HostProgram host(box, linked);

    // The command differs in case from the installer file, so success also needs a match that
    // ignores case.
    const auto run = host.Run({"run", box.package().string(), "SetupDriver.exe", ""});
    EXPECT_EQ(run.returns, std::vector<int>{1});
    EXPECT_EQ(run.callbacks, std::vector<std::string>{Callback(1, "安装成功")});
    EXPECT_EQ(box.RecordLines("installer.pwd"), std::vector<std::string>{box.appFolder().string()});
    EXPECT_TRUE(fs::is_directory(box.extractionFolder()));
    EXPECT_FALSE(fs::exists(box.appFolder()));
    EXPECT_FALSE(fs::exists(box.host() / "Halvek.txt"));
  }
}

TEST(Library, LogsBesideTheHostProgram) {
  Sandbox box;
  HostProgram host(box);
  const std::string before = LogStamp(std::time(nullptr));
  const auto refused = host.Run({"refuse", box.package().string(), "setupdriver.exe", ""});
  const auto missing = host.Run({"run", (box.root() / "absent.exe").string(), "x.exe", ""});
  const std::string after = LogStamp(std::time(nullptr));

  EXPECT_EQ(refused.returns, (std::vector<int>{0, 0}));
  EXPECT_TRUE(refused.callbacks.empty());
  EXPECT_EQ(missing.callbacks, std::vector<std::string>{Callback(2, "安装文件不存在")});
  // The first two lines come from one host process and the third from another, so this also checks
  // that a later run appends to the log.
  testing::ExpectLogLines(box.LogBytes(),
                          {Gbk("回调函数为空"), Gbk("安装驱动数据结构为空"), Gbk("安装文件不存在")},
                          before, after);
}

// A call without a callback while a worker runs is refused and leaves that worker alone.
TEST(Library, SecondCallWithoutCallbackWhileWorkerRuns) {
  Sandbox box;
  box.InstallFakeInnoextract();
  box.AddInstaller("setupdriver.exe");
  const fs::path hold = box.root() / "hold";
  std::ofstream(hold) << "";
  // Comes after the sandbox, whose constructor unsets RIG_HOLD, and before the run, so the fake
  // installer finds the file and waits until the host removes it.
  setenv("RIG_HOLD", hold.c_str(), 1);
  HostProgram host(box);

  // The installer records its folder before it starts waiting, so the existence of this file tells
  // the host that the worker is busy.
  const fs::path started = box.root() / "records" / "installer.pwd";
  const auto run = host.Run({"overlap", box.package().string(), "setupdriver.exe", "first run",
                             started.string()});
  EXPECT_EQ(run.returns, (std::vector<int>{1, 0}));
  EXPECT_EQ(run.callbacks, std::vector<std::string>{Callback(1, "安装成功")});
  EXPECT_EQ(box.RecordLines("installer.args"), (std::vector<std::string>{"first", "run"}));
  EXPECT_FALSE(fs::exists(box.appFolder()));
  EXPECT_EQ(box.LogBytes().find(Gbk("回调函数为空")), 22u);  // after "[YYYY-mm-dd HH:MM:SS] "
}

}  // namespace
}  // namespace tessaly::rig
