// Command preparation, the command texts and their bounds, the runner, and the log's bytes.
#include "driverinstaller/Commands.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "driverinstaller/DriverLog.h"
#include "driverinstaller/Tessrig.h"
#include "driverinstaller/tests/Sandbox.h"

namespace tessaly::rig {
namespace {

namespace fs = std::filesystem;
using testing::Gbk;

// The prepared text decides both which file is looked for and whether that look is skipped, so
// each row checks the two results together. Removing every slash also keeps a command inside the
// application folder: "../../bin/SH" loses its three slashes and becomes the plain name
// "....binsh".
TEST(PrepareCommand, RemovesSlashesAndLowersAsciiOnly) {
  struct Case {
    const char* command;
    const char* prepared;
    bool pnputil;
  };
  // The flag depends on "pnputil.exe" occurring in the prepared text, not on where it stands:
  // "toolspnputil.exe -e" counts, while "pnputil -e" lacks the extension and does not.
  const Case cases[] = {
      {"Setup/Driver.EXE", "setupdriver.exe", false},
      {"PnPUtil.exe /add-driver OEM.inf /install", "pnputil.exe add-driver oem.inf install", true},
      {"tools/PNPUTIL.EXE -e", "toolspnputil.exe -e", true},
      {"pnputil -e", "pnputil -e", false},
      {"../../bin/SH", "....binsh", false},
      {"ÄÖ/Ü驱动.EXE", "ÄÖÜ驱动.exe", false},  // only A to Z change
      {"//", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    const std::string prepared = PrepareCommand(c.command);
    EXPECT_EQ(prepared, c.prepared) << c.command;
    EXPECT_EQ(IsPnputilCommand(prepared), c.pnputil) << c.command;
  }
}

// Compares whole command strings, because a shell will parse them: paths must arrive as single
// quoted words, while the caller's arguments keep their shell meaning, as $HOME does here.
TEST(CommandTexts, QuotePathsAndKeepCommandText) {
  struct Case {
    std::optional<std::string> built;
    const char* expected;
  };
  const Case cases[] = {
      {UnpackCommand("/p/driver.exe", "/h/ExtractFile"),
       "innoextract '/p/driver.exe' -d '/h/ExtractFile' -s -p"},
      {UnpackCommand("it's here.exe", "/h x/ExtractFile"),
       "innoextract 'it'\\''s here.exe' -d '/h x/ExtractFile' -s -p"},
      // A leading dash would make the package an option of innoextract.
      {UnpackCommand("-rf.exe", "/h/ExtractFile"),
       "innoextract './-rf.exe' -d '/h/ExtractFile' -s -p"},
      // The checked file runs as that file; the separating space stays with no arguments.
      {InstallCommand("/h x/app", "setupdriver.exe", ""),
       "cd '/h x/app' || exit 126; './setupdriver.exe' "},
      {InstallCommand("/h/app", "setup.exe", "-s /D=$HOME"),
       "cd '/h/app' || exit 126; './setup.exe' -s /D=$HOME"},
      {InstallCommand("/h/app", "pnputil.exe add-driver a.inf", "install"),
       "cd '/h/app' || exit 126; pnputil.exe add-driver a.inf install"},
      // Non-ASCII characters of what runs as given are quoted; the rest keeps its meaning.
      {InstallCommand("/h/app", "setup.exe", "驱动|x '程序'"),
       "cd '/h/app' || exit 126; './setup.exe' '驱动'|x '程序'"},
      {InstallCommand("/h/app", "pnputil.exe 驱动.inf", "-i"),
       "cd '/h/app' || exit 126; pnputil.exe '驱动'.inf -i"},
  };
  // The ASSERT stops the test before an empty optional would be dereferenced.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.built.has_value()) << c.expected;
    EXPECT_EQ(*c.built, c.expected);
  }
  // A single quote inside a quoted path closes the quotes, adds an escaped quote and reopens them.
  // The "--" ends rm's options, so a folder name could not be taken for one.
  EXPECT_EQ(RemovalCommand("/h x/it's"), "rm -rf -- '/h x/it'\\''s'");
  // Characters where no quoting keeps them whole: no command at all.
  EXPECT_FALSE(InstallCommand("/h/app", "setup.exe", "\"${u:-驱动}\""));
  EXPECT_FALSE(InstallCommand("/h/app", "pnputil.exe $(echo 驱动).inf", "-i"));
}

// 511 characters fit the 512-character buffer with its terminator; 512 do not. Characters, not
// bytes, are counted.
TEST(CommandTexts, BoundAtTheBufferSize) {
  // The fixed part of each command is measured rather than written down, so the bounds hold if the
  // wording changes. For the install command it is 31 characters, counting the space after the
  // program, which leaves room for 480 characters of arguments.
  const size_t unpackBase = UnpackCommand("", "/e")->size();
  const size_t installBase = InstallCommand("/a", "s.exe", "")->size();
  const size_t unpackRoom = kMaxCommandChars - unpackBase;
  const size_t installRoom = kMaxCommandChars - installBase;

  EXPECT_TRUE(UnpackCommand(std::string(unpackRoom, 'p'), "/e"));
  EXPECT_FALSE(UnpackCommand(std::string(unpackRoom + 1, 'p'), "/e"));
  // The folder counts towards the limit just as the package path does.
  EXPECT_FALSE(UnpackCommand("/p.exe", std::string(kMaxCommandChars, 'e')));
  EXPECT_TRUE(InstallCommand("/a", "s.exe", std::string(installRoom, 'x')));
  EXPECT_FALSE(InstallCommand("/a", "s.exe", std::string(installRoom + 1, 'x')));

  // With room for 480, the loop adds 478 characters and the quotes around the run bring it to
  // exactly 480. In UTF-8 that is 1434 bytes, so a bound counted in bytes would refuse it. The
  // extra "x" below goes one character over.
  std::string wide;  // one run, so two quotes more
  for (size_t i = 0; i + 2 < installRoom; ++i) wide += "驱";
  EXPECT_TRUE(InstallCommand("/a", "s.exe", wide));
  EXPECT_FALSE(InstallCommand("/a", "s.exe", wide + "x"));
}

// The exit status, or none when nothing started.
TEST(RunCommand, TellsTheStatusOrThatNothingStarted) {
  const struct {
    const char* command;
    std::optional<int> status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"no-such-program-tessrig", std::nullopt},
      {"/dev/null", std::nullopt},  // there but not executable
  };
  for (const auto& c : cases) EXPECT_EQ(RunCommand(c.command), c.status) << c.command;
}

// The table goes through the Gbk helper to stay readable; one message is also compared with
// literal bytes, so an error shared by helper and table would still show.
TEST(Messages, AreTheTableTextsInGbk) {
  const struct {
    std::int32_t code;
    const char* utf8;
  } cases[] = {
      {ResultSuccess, "安装成功"},          {ResultPackageMissing, "安装文件不存在"},
      {ResultFolderFailed, "创建解压文件目录失败"}, {ResultInstallFailed, "安装失败"},
      {ResultInstallerMissing, "指定的安装文件不存在"}, {ResultExtractFailed, "提取安装文件失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultMessage(c.code), Gbk(c.utf8)) << c.code;
  EXPECT_EQ(ResultMessage(ResultSuccess), "\xb0\xb2\xd7\xb0\xb3\xc9\xb9\xa6");
  // 0 and 7 lie just outside the codes 1 to 6 and must give an empty text.
  EXPECT_TRUE(ResultMessage(0).empty());
  EXPECT_TRUE(ResultMessage(7).empty());
  EXPECT_EQ(kNoCallbackMessage, Gbk("回调函数为空"));
  EXPECT_EQ(kNoPackageMessage, Gbk("安装驱动数据结构为空"));
  EXPECT_EQ(kThreadFailedMessage, Gbk("创建安装驱动线程失败"));
}

// Uses a fixed time so that the bytes are exact. tm_year counts from 1900 and tm_mon from 0, so
// month 2 prints as "03"; the single-digit fields show the zero padding.
TEST(DriverLog, LineBytes) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  EXPECT_EQ(LogLine(when, ResultMessage(ResultInstallFailed)),
            "[2026-03-05 07:08:09] \xb0\xb2\xd7\xb0\xca\xa7\xb0\xdc\r\n");
}

TEST(DriverLog, AppendsLinesAndDropsWhatItCannotWrite) {
  testing::Sandbox box;
  // The clock cannot be fixed here, so stamps taken before and after the two appends bound the
  // times the lines may carry.
  const std::string before = testing::LogStamp(std::time(nullptr));
  EXPECT_TRUE(AppendToDriverLog(box.host().string(), kNoCallbackMessage));
  EXPECT_TRUE(AppendToDriverLog(box.host().string(), kNoPackageMessage));
  const std::string after = testing::LogStamp(std::time(nullptr));
  testing::ExpectLogLines(box.LogBytes(),
                          {std::string(kNoCallbackMessage), std::string(kNoPackageMessage)},
                          before, after);

  // An empty directory is refused before any path is built; otherwise the file name would land in
  // the root folder. The absent folder fails at open, and the last check makes sure that logging
  // did not create it.
  EXPECT_FALSE(AppendToDriverLog("", kNoCallbackMessage));
  EXPECT_FALSE(AppendToDriverLog((box.root() / "absent").string(), kNoCallbackMessage));
  EXPECT_FALSE(fs::exists(box.root() / "absent"));
}

}  // namespace
}  // namespace tessaly::rig
