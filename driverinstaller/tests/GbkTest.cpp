// Under a GBK locale, where 亅 (81 7C), 乣 (81 60) and 乗 (81 5C) end in '|', '`' and '\' when
// read as bytes: the installer and pnputil receive exactly the words their texts hold, and
// nothing else runs.
#include <gtest/gtest.h>

#include "driverinstaller/Installer.h"
#include "driverinstaller/tests/Recorder.h"
#include "driverinstaller/tests/Sandbox.h"
#include "platform/CodePage.h"

namespace tessaly::rig {
namespace {

namespace fs = std::filesystem;
using testing::Codes;
using testing::Gbk;
using testing::Recorder;
using testing::Sandbox;

struct Row {
  const char* name;
  const char* command;  // UTF-8 here, given to the library in GBK
  const char* arguments;
  const char* program;  // what runs: "installer" or "pnputil"; empty when nothing may run
  std::vector<const char*> words;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// "mkdir ../pwned" would leave a folder beside the unpacked one, which outlives the run.
const Row kRows[] = {
    {"PipeInArguments", "setupdriver.exe", "驱动亅mkdir ../pwned", "installer",
     {"驱动亅mkdir", "../pwned"}},
    {"BacktickInArguments", "setupdriver.exe", "/S 乣mkdir ../pwned乣", "installer",
     {"/S", "乣mkdir", "../pwned乣"}},
    {"BackslashInArguments", "setupdriver.exe", "乗 x 乗", "installer", {"乗", "x", "乗"}},
    {"QuotedArguments", "setupdriver.exe", "'安装 亅' \"目录 乣\" \\乗亅", "installer",
     {"安装 亅", "目录 乣", "乗亅"}},
    {"CommandNamedInGbk", "安装亅.EXE", "乣 x", "installer", {"乣", "x"}},
    {"PnputilLine", "PnPUtil.exe /add-driver 驱动亅.inf", "/install 乗", "pnputil",
     {"add-driver", "驱动亅.inf", "/install", "乗"}},
    {"PnputilLineWithInjections", "pnputil.exe 驱亅pnputil.exe 乣pnputil.exe乣", "亅mkdir ../pwned",
     "pnputil", {"驱亅pnputil.exe", "乣pnputil.exe乣", "亅mkdir", "../pwned"}},
    // In there the trail byte 0x60 of 乣 would start a command substitution: refused unrun.
    {"RunInsideAnExpansion", "setupdriver.exe", "\"${u:-\"乣'; mkdir ../pwned; '乣\"}\"", "", {}},
    {"RunInsideACommandSubstitution", "pnputil.exe $(printf 乣).inf", "/install", "", {}},
};

class GbkCommands : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (platform::AnsiCodesetName() != "GBK") GTEST_SKIP() << "no GBK locale could be made";
  }
};

TEST_P(GbkCommands, ReachTheProgramWhole) {
  const Row& row = GetParam();
  Sandbox box;
  box.InstallFakeInnoextract();
  box.InstallFakePnputil();
  box.AddInstaller("setupdriver.exe");
  box.AddInstaller(Gbk("安装亅.exe"));

  const DriverPackage package{box.package().string(), Gbk(row.command), Gbk(row.arguments)};
  Recorder::Instance().Clear();
  ASSERT_EQ(StartInstall(&Recorder::Callback, 0, &package, box.host().string()), 1);
  const std::string program = row.program;
  if (program.empty()) {
    EXPECT_EQ(Codes(Recorder::Instance().WaitForFinals()), std::vector<std::int32_t>{ResultInstallFailed});
    EXPECT_FALSE(box.Recorded("installer.pwd"));
    EXPECT_FALSE(box.Recorded("pnputil.pwd"));
    EXPECT_FALSE(fs::exists(box.extractionFolder() / "pwned"));
    return;
  }
  EXPECT_EQ(Codes(Recorder::Instance().WaitForFinals()), std::vector<std::int32_t>{ResultSuccess});

  std::vector<std::string> words;
  for (const char* word : row.words) words.push_back(Gbk(word));
  EXPECT_EQ(box.RecordLines(program + ".args"), words);
  // One run in the unpacked folder, and no other command.
  EXPECT_EQ(box.RecordLines(program + ".pwd"), std::vector<std::string>{box.appFolder().string()});
  EXPECT_FALSE(box.Recorded(program == "pnputil" ? "installer.pwd" : "pnputil.pwd"));
  EXPECT_FALSE(fs::exists(box.extractionFolder() / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(Rows, GbkCommands, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::rig
