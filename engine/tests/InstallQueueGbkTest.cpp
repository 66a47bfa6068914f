// Under a GBK locale, where 亅 (81 7C), 乣 (81 60) and 乗 (81 5C) end in '|', '`' and '\' when
// read as bytes: the installer receives exactly the words the catalog's args and path hold,
// nothing else runs, and a word that is no GBK text is refused.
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

struct Row {
  const char* args;  // UTF-8 here, GBK in the catalog; "$PWNED" names a folder no command may make
  const char* path;
  std::vector<const char*> words;
  bool starts = true;  // false: refused, the installer never runs
};

const Row kRows[] = {
    {"驱动亅mkdir \"$PWNED\"", "", {"驱动亅mkdir", "$PWNED"}},
    {"/S 乣mkdir \"$PWNED\"乣", "", {"/S", "乣mkdir", "$PWNED乣"}},
    {"乗 x '安装 亅' \"目录 乣\"", "--dir=", {"乗", "x", "'安装", "亅'", "目录 乣", "--dir=/opt/软件乗"}},
    {"-q", "亅mkdir \"$PWNED\" --dir=目录亅", {"-q", "亅mkdir \"$PWNED\" --dir=目录亅/opt/软件乗"}},
    // For a shell the trail byte 0x60 of 乣 would start a command substitution in there.
    {"\"${u:-\"乣'; mkdir \"$PWNED\"; '乣\"}\"", "", {"${u:-乣';", "mkdir", "$PWNED;", "'乣}"}},
    {"-q", "--dir=$(printf 乣)", {"-q", "--dir=$(printf 乣)/opt/软件乗"}},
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
  const fs::path record = dir / "argv";
  WriteFile(package, RecordingInstaller(record));
  auto run = [&](const std::string& args, const std::string& path) {
    fs::remove(record);
    fs::remove_all(pwned);
    const InstallJob job{8, 8, "app", args, path, (dir / "prog" / "Download" / "app" / "app.sh").wstring()};
    EXPECT_TRUE(queue.RunJob(job));
    EXPECT_FALSE(fs::exists(pwned)) << args << " " << path;
    return DrainEvents(events);
  };
  for (const auto& row : kRows) {
    const auto evs = run(Gbk(row.args), Gbk(row.path));
    std::vector<std::string> expected;
    for (const char* word : row.words) expected.push_back(Gbk(word));
    EXPECT_EQ(RecordedWords(record), expected) << row.args << " " << row.path;
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].code, 303) << row.args << " " << row.path;
  }
  // A lead byte with no trail, and a byte that starts no character: no text, nothing runs.
  for (const std::string& args : {std::string("-q \x81"), "--x=\xff" + Gbk("驱动")}) {
    const auto evs = run(args, "");
    EXPECT_FALSE(fs::exists(record)) << args;
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].code, 314);
    EXPECT_EQ(evs[0].text, L"参数无效");
  }
  unsetenv("PWNED");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaly
