// The worker's outcomes, run on its own thread through StartInstall with the test as the host.
#include "driverinstaller/Installer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "driverinstaller/Commands.h"
#include "driverinstaller/tests/Recorder.h"
#include "driverinstaller/tests/Sandbox.h"

namespace tessaly::rig {
namespace {

namespace fs = std::filesystem;
using testing::Codes;
using testing::Gbk;
using testing::LogStamp;
using testing::Outcome;
using testing::Recorder;
using testing::Sandbox;

constexpr std::int32_t kContext = -123456789;

std::vector<Outcome> Install(const Sandbox& box, const DriverPackage& package) {
  Recorder::Instance().Clear();
  EXPECT_EQ(StartInstall(&Recorder::Callback, kContext, &package, box.host().string()), 1);
  return Recorder::Instance().WaitForFinals();
}

// Every outcome carries its code's GBK message and the caller's context.
void ExpectWellFormed(const std::vector<Outcome>& outcomes) {
  static const char* const kUtf8[] = {"", "安装成功", "安装文件不存在", "创建解压文件目录失败",
                                      "安装失败", "指定的安装文件不存在", "提取安装文件失败"};
  for (const auto& o : outcomes) {
    ASSERT_GE(o.code, 1);
    ASSERT_LE(o.code, 6);
    EXPECT_EQ(o.message, Gbk(kUtf8[o.code])) << "code " << o.code;
    EXPECT_EQ(o.context, kContext);
  }
}

enum class World {
  Normal,          // fake innoextract, installers in the package
  NoPackage,       // packageFile names nothing
  FolderBlocked,   // ExtractFile is a dangling link, so it can be neither found nor made
  NoInnoextract,   // nothing called innoextract on PATH
  FailingUnpack,   // innoextract runs, unpacks nothing and fails
  LongPackage,     // the package path makes the unpack command too long
};

struct Row {
  const char* name;
  World world;
  std::string command;
  std::string arguments;
  std::vector<std::int32_t> codes;
  bool unpacks;                                         // innoextract was run
  std::optional<std::vector<std::string>> installed;   // the installer's arguments, if it ran
  bool extractionFolderLeft;
  const char* exitCode = "0";
  bool leftover = false;  // an earlier run left an unpacked installer behind
};

// Names the row in test names instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::string kTooLong(kMaxCommandChars, 'x');

const Row kRows[] = {
    {"Success", World::Normal, "setupdriver.exe", "-s  -q", {1}, true,
     std::vector<std::string>{"-s", "-q"}, true},
    {"SlashesRemovedAndLowered", World::Normal, "Setup/Driver.EXE", "/S", {1}, true,
     std::vector<std::string>{"/S"}, true},
    // It ran, and said it failed.
    {"InstallerExits1", World::Normal, "setupdriver.exe", "", {4}, true, std::vector<std::string>{}, true, "1"},
    {"InstallerExits3", World::Normal, "setupdriver.exe", "", {4}, true, std::vector<std::string>{}, true, "3"},
    {"InstallerExits255", World::Normal, "setupdriver.exe", "", {4}, true, std::vector<std::string>{}, true, "255"},
    {"PackageMissing", World::NoPackage, "setupdriver.exe", "", {2}, false, std::nullopt, false},
    {"FolderCannotBeMade", World::FolderBlocked, "setupdriver.exe", "", {3, 6}, false,
     std::nullopt, false},
    {"InnoextractMissing", World::NoInnoextract, "setupdriver.exe", "", {6}, false,
     std::nullopt, false},
    {"UnpackCommandTooLong", World::LongPackage, "setupdriver.exe", "", {6}, false,
     std::nullopt, false},
    {"InstallerMissing", World::Normal, "absent.exe", "", {5}, true, std::nullopt, true},
    {"InstallerNotExecutable", World::Normal, "readme.txt", "", {4}, true, std::nullopt, true},
    {"InstallCommandTooLong", World::Normal, "setupdriver.exe", kTooLong, {4}, true,
     std::nullopt, true},
    // Nothing was unpacked, so there is no folder to run the command in.
    {"NoFolderToRunIn", World::FailingUnpack, "pnputil.exe -e", "", {4}, true, std::nullopt, true},
    {"LeftoverNotInstalledAfterAFailedUnpack", World::FailingUnpack, "setupdriver.exe", "", {5},
     true, std::nullopt, true, "0", true},
    {"LeftoverNotInstalledWithoutInnoextract", World::NoInnoextract, "setupdriver.exe", "", {6},
     false, std::nullopt, false, "0", true},
};

class WorkerTable : public ::testing::TestWithParam<Row> {};

TEST_P(WorkerTable, ReportsAndCleansUp) {
  const Row& row = GetParam();
  Sandbox box;
  if (row.world != World::NoInnoextract) box.InstallFakeInnoextract(row.world != World::FailingUnpack);
  box.InstallFakePnputil();
  box.AddInstaller("setupdriver.exe");
  std::ofstream(box.contents() / "readme.txt") << "not a program";
  setenv("RIG_INSTALLER_EXIT", row.exitCode, 1);
  if (row.leftover) {
    fs::create_directories(box.appFolder());
    fs::copy_file(box.contents() / "setupdriver.exe", box.appFolder() / "setupdriver.exe");
  }

  DriverPackage package{box.package().string(), row.command, row.arguments};
  if (row.world == World::NoPackage) package.packageFile = (box.root() / "absent.exe").string();
  if (row.world == World::FolderBlocked) {
    fs::create_symlink(box.root() / "gone" / "deeper", box.extractionFolder());
  }
  if (row.world == World::LongPackage) {
    // Several folders deep, since one name may not be longer than 255 bytes.
    fs::path deep = box.root();
    for (int i = 0; i < 3; ++i) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    fs::copy_file(box.package(), deep / "driver.exe");
    package.packageFile = (deep / "driver.exe").string();
  }

  const std::string before = LogStamp(std::time(nullptr));
  const auto outcomes = Install(box, package);
  const std::string after = LogStamp(std::time(nullptr));

  EXPECT_EQ(Codes(outcomes), row.codes);
  ExpectWellFormed(outcomes);
  EXPECT_EQ(box.Recorded("innoextract.args"), row.unpacks);
  if (row.unpacks) {
    EXPECT_EQ(box.RecordLines("innoextract.args"),
              (std::vector<std::string>{package.packageFile, "-d", box.extractionFolder().string(),
                                        "-s", "-p"}));
  }
  EXPECT_EQ(box.Recorded("installer.args"), row.installed.has_value());
  EXPECT_FALSE(box.Recorded("pnputil.args"));
  if (row.installed) {
    EXPECT_EQ(box.RecordLines("installer.args"), *row.installed);
    EXPECT_EQ(box.RecordLines("installer.pwd"),
              std::vector<std::string>{box.appFolder().string()});
  }
  EXPECT_FALSE(fs::exists(box.appFolder()));
  EXPECT_EQ(fs::exists(fs::symlink_status(box.extractionFolder())), row.extractionFolderLeft);

  // Every failure is logged with its callback's text; success writes nothing.
  std::vector<std::string> logged;
  for (const auto& o : outcomes) {
    if (o.code != ResultSuccess) logged.push_back(o.message);
  }
  if (logged.empty()) {
    EXPECT_FALSE(fs::exists(box.host() / "Halvek.txt"));
  } else {
    testing::ExpectLogLines(box.LogBytes(), logged, before, after);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerTable, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Worker, PnputilSkipsTheCheckInAnyCase) {
  Sandbox box;
  box.InstallFakeInnoextract();
  box.InstallFakePnputil();
  const DriverPackage package{box.package().string(), "PnPUtil.exe /add-driver OEM.inf /install",
                              ""};
  const auto outcomes = Install(box, package);
  EXPECT_EQ(Codes(outcomes), std::vector<std::int32_t>{ResultSuccess});
  // Run inside the unpacked folder, which holds no pnputil.exe, with the prepared text.
  EXPECT_EQ(box.RecordLines("pnputil.args"),
            (std::vector<std::string>{"add-driver", "oem.inf", "install"}));
  EXPECT_EQ(box.RecordLines("pnputil.pwd"), std::vector<std::string>{box.appFolder().string()});
}

TEST(Worker, PnputilThatCannotStartFails) {
  Sandbox box;
  box.InstallFakeInnoextract();
  const auto outcomes = Install(box, {box.package().string(), "pnputil.exe", "-e"});
  EXPECT_EQ(Codes(outcomes), std::vector<std::int32_t>{ResultInstallFailed});
}

// Spaces, quotes and shell syntax in every path stay plain text.
TEST(Worker, PathsWithSpacesAndShellSyntax) {
  Sandbox box("host dir's $(mkdir pwned) `mkdir pwned`");
  box.InstallFakeInnoextract();
  box.AddInstaller("setupdriver.exe");
  const fs::path package = box.root() / "my driver's $(mkdir pwned) \"x\".exe";
  fs::copy_file(box.package(), package);

  const auto outcomes = Install(box, {package.string(), "setupdriver.exe", "a b"});
  EXPECT_EQ(Codes(outcomes), std::vector<std::int32_t>{ResultSuccess});
  EXPECT_EQ(box.RecordLines("innoextract.args"),
            (std::vector<std::string>{package.string(), "-d", box.extractionFolder().string(),
                                      "-s", "-p"}));
  EXPECT_EQ(box.RecordLines("installer.args"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(fs::exists(box.appFolder()));
  EXPECT_TRUE(fs::exists(box.extractionFolder()));
  EXPECT_FALSE(fs::exists("pwned"));
  for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
    EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
  }
}

// A failed unpack removes the whole extraction folder, spaces in its path or not.
TEST(Worker, FailedUnpackRemovesFolderWithSpaces) {
  Sandbox box("host with spaces");
  fs::create_directories(box.extractionFolder() / "left over");
  const auto outcomes = Install(box, {box.package().string(), "setupdriver.exe", ""});
  EXPECT_EQ(Codes(outcomes), std::vector<std::int32_t>{ResultExtractFailed});
  EXPECT_FALSE(fs::exists(box.extractionFolder()));
}

// innoextract runs but cannot read the file; its exit code is not looked at, so the unpacked
// folder simply lacks the command.
TEST(Worker, RealInnoextractRejectsAForeignFile) {
  Sandbox box;
  box.LinkRealInnoextract();
  const std::string before = LogStamp(std::time(nullptr));
  const auto outcomes = Install(box, {box.package().string(), "setupdriver.exe", ""});
  const std::string after = LogStamp(std::time(nullptr));
  EXPECT_EQ(Codes(outcomes), std::vector<std::int32_t>{ResultInstallerMissing});
  EXPECT_FALSE(fs::exists(box.appFolder()));
  testing::ExpectLogLines(box.LogBytes(), {Gbk("指定的安装文件不存在")}, before, after);
}

// A library that could not find itself has no folder of its own to unpack into.
TEST(Worker, WithoutAHostFolderNothingIsUnpacked) {
  Sandbox box;
  box.InstallFakeInnoextract();
  box.AddInstaller("setupdriver.exe");
  const DriverPackage package{box.package().string(), "setupdriver.exe", ""};
  Recorder::Instance().Clear();
  ASSERT_EQ(StartInstall(&Recorder::Callback, kContext, &package, ""), 1);
  const auto outcomes = Recorder::Instance().WaitForFinals();
  EXPECT_EQ(Codes(outcomes), (std::vector<std::int32_t>{ResultFolderFailed, ResultExtractFailed}));
  ExpectWellFormed(outcomes);
  EXPECT_FALSE(box.Recorded("innoextract.args"));
  EXPECT_FALSE(box.Recorded("installer.args"));
}

// Calls made while an earlier run is still busy wait for it and run in call order, each in a
// folder that no other run touches meanwhile.
TEST(Worker, OverlappingCallsTakeTurns) {
  Sandbox box;
  box.InstallFakeInnoextract();
  std::ofstream(box.contents() / "payload.dat") << "payload";
  // Records its argument, then looks again after a while whether its folder is still whole.
  testing::WriteScript(box.contents() / "setupdriver.exe",
                       "printf '%s\\n' \"$1\" >> \"$RIG_RECORDS/runs\"\n"
                       "sleep 0.3\n"
                       "[ -e ./payload.dat ] && printf '%s\\n' \"$1\" >> \"$RIG_RECORDS/whole\"\n");
  const DriverPackage calls[] = {{box.package().string(), "setupdriver.exe", "first"},
                                 {box.package().string(), "setupdriver.exe", "second"},
                                 {box.package().string(), "absent.exe", "third"}};
  Recorder::Instance().Clear();
  for (std::int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(StartInstall(&Recorder::Callback, i, &calls[i], box.host().string()), 1);
  }
  const auto outcomes = Recorder::Instance().WaitForFinals(3);
  ASSERT_EQ(outcomes.size(), 3u);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].context, i);
  EXPECT_EQ(Codes(outcomes),
            (std::vector<std::int32_t>{ResultSuccess, ResultSuccess, ResultInstallerMissing}));
  EXPECT_EQ(box.RecordLines("runs"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(box.RecordLines("whole"), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(fs::exists(box.appFolder()));
}

TEST(Worker, RefusesWithoutCallbackOrPackage) {
  Sandbox box;
  const DriverPackage package{box.package().string(), "setupdriver.exe", ""};
  const std::string before = LogStamp(std::time(nullptr));
  EXPECT_EQ(StartInstall(nullptr, 1, &package, box.host().string()), 0);
  EXPECT_EQ(StartInstall(&Recorder::Callback, 1, nullptr, box.host().string()), 0);
  const std::string after = LogStamp(std::time(nullptr));
  testing::ExpectLogLines(box.LogBytes(), {Gbk("回调函数为空"), Gbk("安装驱动数据结构为空")},
                          before, after);
}

}  // namespace
}  // namespace tessaly::rig
