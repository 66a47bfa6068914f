// Under a GBK locale, where 亅 (81 7C), 乣 (81 60) and 乗 (81 5C) end in '|', '`' and '\' when
// read as bytes: the installer receives exactly the words the catalog's args and path hold,
// and nothing else runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/Text.h"
#include "engine/InstallQueue.h"
#include "engine/tests/TestSupport.h"
#include "platform/CodePage.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

std::string Gbk(std::string_view utf8) {
  return platform::Recode(utf8, platform::CodePage::Utf8, platform::CodePage::Gbk);
}

// An installer that writes the arguments it got, one per line, beside itself.
constexpr const char* kInstaller = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";

struct Row {
  const char* args;  // UTF-8 here, GBK in the catalog; "$PWNED" is a folder no command may make
  const char* path;
  std::vector<const char*> words;
  bool starts = true;  // false: refused, the installer never runs
};

const Row kRows[] = {
    {"驱动亅mkdir \"$PWNED\"", "", {"驱动亅mkdir", "$PWNED"}},
    {"/S 乣mkdir \"$PWNED\"乣", "", {"/S", "乣mkdir", "$PWNED乣"}},
    {"乗 x '安装 亅' \"目录 乣\"", "--dir=", {"乗", "x", "安装 亅", "目录 乣", "--dir=/opt/软件乗"}},
    {"-q", "亅mkdir \"$PWNED\" --dir=目录亅", {"-q", "亅mkdir", "$PWNED", "--dir=目录亅/opt/软件乗"}},
    // In there the trail byte 0x60 of 乣 would start a command substitution.
    {"\"${u:-\"乣'; mkdir \"$PWNED\"; '乣\"}\"", "", {}, false},
    {"-q", "--dir=$(printf 乣)", {}, false},
};

TEST(InstallQueueGbk, CatalogTextsReachTheInstallerWhole) {
  if (platform::AnsiCodesetName() != "GBK") GTEST_SKIP() << "no GBK locale could be made";
  const fs::path dir = FreshDir("gbk");
  const fs::path pwned = dir / "pwned";
  setenv("PWNED", pwned.c_str(), 1);

  CSettings settings;
  CAppCatalog catalog(nullptr, settings, dir / "prog");
  settings.SetDownloadFolder((dir / "dl").wstring());
  settings.SetInstallFolder(L"/opt/软件乗");
  settings.SetDeletePackage(false);
  EngineCounters counters;
  CEventQueue events;
  EngineContext context;
  context.catalog = &catalog;
  context.engineQueue = &events;
  context.settings = &settings;
  context.counters = &counters;
  context.trust = [](const fs::path&) { return true; };
  context.timing.install = std::chrono::hours(1);
  CInstallQueue queue(context);
  ASSERT_TRUE(queue.HasRunner());

  const fs::path package = dir / "dl" / "app" / "app.sh";
  WriteFile(package, kInstaller);
  for (const auto& row : kRows) {
    fs::remove(package.string() + ".args");
    fs::remove_all(pwned);
    const InstallJob job{8, 8, "app", Gbk(row.args), Gbk(row.path), (dir / "prog" / "Download" / "app" / "app.sh").wstring()};
    ASSERT_TRUE(queue.RunJob(job));
    std::string expected;
    for (std::string word : row.words) {
      if (word.starts_with("$PWNED")) word.replace(0, 6, pwned.string());
      expected += Gbk(word) + "\n";
    }
    if (row.starts) {
      EXPECT_EQ(ReadFile(package.string() + ".args"), expected) << row.args << " " << row.path;
    } else {
      // Not started, as when the shell cannot start it: the job still ends and is counted.
      EXPECT_FALSE(fs::exists(package.string() + ".args")) << row.args << " " << row.path;
    }
    EXPECT_EQ(Drain(events), (std::vector<Ev>{{303, 8, 8, "app"}})) << row.args << " " << row.path;
    EXPECT_FALSE(fs::exists(pwned)) << row.args << " " << row.path;
  }
  unsetenv("PWNED");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaly
