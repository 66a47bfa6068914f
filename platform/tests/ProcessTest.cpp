#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

fs::path TempDir() {
  auto dir = fs::temp_directory_path() / ("tessaly-process-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Process, ShellQuoteKeepsOneWord) {
  const auto dir = TempDir();
  const auto out = dir / "quoted";
  const std::string tricky = "a b'c\"$(touch pwned);`x`\\";
  auto child = ProcessGroupChild::StartShell("printf %s " + ShellQuote(tricky) + " > " + ShellQuote(out.string()));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(ReadAll(out), tricky);
  EXPECT_FALSE(fs::exists("pwned"));
}

std::string Gbk(std::string_view utf8) { return Recode(utf8, CodePage::Utf8, CodePage::Gbk); }

// The words the shell makes of `text` after quoting, one per line. bash stands for the shells
// that read $'…' with escapes.
std::vector<std::string> ShellWords(const std::string& text, CodePage page, const char* shell = "sh") {
  const auto out = TempDir() / "words";
  fs::remove(out);
  auto child = ProcessGroupChild::Start(
      {shell, "-c", "{ printf '%s\\n' " + QuoteNonAsciiRuns(text, page) + "; } > " + ShellQuote(out.string())});
  EXPECT_TRUE(child);
  if (child) {
    EXPECT_EQ(child->Wait(), 0) << text;
  }
  std::vector<std::string> words;
  std::istringstream in(ReadAll(out));
  for (std::string line; std::getline(in, line);) words.push_back(line);
  return words;
}

// 亅 = 81 7C, 乣 = 81 60 and 乗 = 81 5C end in '|', '`' and '\\' when read as bytes.
TEST(Process, QuoteNonAsciiRunsKeepsCharactersWholeAndAsciiMeaningful) {
  const struct {
    const char* text;  // UTF-8, run as GBK
    std::vector<const char*> words;
  } cases[] = {
      {"驱动亅touch pwned", {"驱动亅touch", "pwned"}},
      {"a乣touch pwned乣b", {"a乣touch", "pwned乣b"}},
      {"乗 x", {"乗", "x"}},
      {"亅 乣  乗", {"亅", "乣", "乗"}},
      {"'单 亅 引' \"双 乣 $X 引\" 混'亅'\"乗\"合", {"单 亅 引", "双 乣 x 引", "混亅乗合"}},
      {"\\乗亅 \"\\乗\" '\\乗' \\a\\ b", {"乗亅", "\\乗", "\\乗", "a b"}},
      {"亅; printf '%s\\n' 乣 && printf '%s\\n' 乗", {"亅", "乣", "乗"}},
      {"--dir=亅 --x=$X", {"--dir=亅", "--x=x"}},
      // A '$' before a character is no expansion, and its quote must not become $'…'.
      {"价$乗 $亅touch pwned \"$乗\"", {"价$乗", "$亅touch", "pwned", "$乗"}},
  };
  setenv("X", "x", 1);
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const char* word : c.words) expected.push_back(Gbk(word));
    EXPECT_EQ(ShellWords(Gbk(c.text), CodePage::Gbk), expected) << c.text;
    EXPECT_EQ(ShellWords(Gbk(c.text), CodePage::Gbk, "bash"), expected) << c.text << " (bash)";
  }
  unsetenv("X");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(TempDir() / "pwned"));

  // A byte that starts no character stands alone; other code pages and plain ASCII.
  EXPECT_EQ(QuoteNonAsciiRuns("\x81 x", CodePage::Gbk), "'\x81' x");
  EXPECT_EQ(QuoteNonAsciiRuns("$$" + Gbk("乗") + " $$$" + Gbk("乗"), CodePage::Gbk),
            "$$'" + Gbk("乗") + "' $$'$" + Gbk("乗") + "'");
  EXPECT_EQ(QuoteNonAsciiRuns("a 驱动|b", CodePage::Utf8), "a '驱动'|b");
  EXPECT_EQ(QuoteNonAsciiRuns("-q 'a b' \"$c\" \\d", CodePage::Gbk), "-q 'a b' \"$c\" \\d");
  EXPECT_EQ(ShellWords("驱动 '程序'", CodePage::Utf8), (std::vector<std::string>{"驱动", "程序"}));
}

TEST(Process, ExitCodesAndSignals) {
  auto ok = ProcessGroupChild::StartShell("exit 7");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Wait(), 7);
  auto missing = ProcessGroupChild::Start({"no-such-program-tessaly"});
  EXPECT_FALSE(missing);
  auto killed = ProcessGroupChild::StartShell("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->Wait(), 128 + SIGKILL);
}

TEST(Process, EndProcessGroupEndsTheWholeTree) {
  // The shell ignores TERM and its grandchild sleeps: only the group KILL ends both.
  const auto pidFile = TempDir() / "grandchild";
  auto child = ProcessGroupChild::StartShell("trap '' TERM; sleep 30 & echo $! > " + ShellQuote(pidFile.string()) +
                                             "; sleep 30; wait");
  ASSERT_TRUE(child);
  for (int i = 0; i < 200 && ReadAll(pidFile).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([pid = child->pid()] { EndProcessGroup(pid, std::chrono::milliseconds(200)); });
  const int code = child->Wait();
  stopper.join();
  EXPECT_NE(code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The grandchild is gone or a zombie waiting for its new parent to reap it.
  const std::string grandchild = ReadAll(pidFile);
  ASSERT_FALSE(grandchild.empty());
  std::string stat;
  for (int i = 0; i < 100; ++i) {
    stat = ReadAll("/proc/" + std::to_string(std::stoi(grandchild)) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

TEST(Process, SpawnDetachedPassesOneArgumentVerbatim) {
  const auto dir = TempDir();
  const auto recorder = dir / "recorder.sh";
  const auto out = dir / "recorded";
  {
    std::ofstream script(recorder);
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << ".tmp' && mv '" << out.string()
           << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(recorder, fs::perms::owner_all);
  const std::string url = "http://127.0.0.1/home#/suggest?id=10051&x=$(id) ;ls";
  ASSERT_TRUE(SpawnDetached({recorder.string(), url}));
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadAll(out), "1|" + url + "|");
  EXPECT_FALSE(SpawnDetached({"no-such-program-tessaly"}));
}

}  // namespace
}  // namespace tessaly::platform
