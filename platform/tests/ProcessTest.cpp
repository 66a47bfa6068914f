#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// A folder holding the GBK locale, made once with localedef; empty when it could not be made.
const std::string& GbkLocales() {
  static const std::string folder = [] {
    const auto dir = TempDir() / "locales";
    fs::create_directories(dir);
    auto child = ProcessGroupChild::StartShell("localedef -i zh_CN -f GBK " + ShellQuote((dir / "zh_CN.GBK").string()) +
                                               " >/dev/null 2>&1");
    return child && child->Wait() == 0 ? dir.string() : std::string();
  }();
  return folder;
}

// A shell and the locale it runs in, with the code page the text is written in.
struct Reader {
  const char* shell;
  CodePage page;
  std::string Name() const { return std::string(shell) + (page == CodePage::Gbk ? " in GBK" : " in UTF-8"); }
};
// bash stands for the shells that read $'…' with escapes.
const Reader kReaders[] = {
    {"sh", CodePage::Utf8}, {"bash", CodePage::Utf8}, {"sh", CodePage::Gbk}, {"bash", CodePage::Gbk}};

// The words `reader` makes of `text` (UTF-8 here) after quoting, one per line; nullopt when the
// text is refused.
std::optional<std::vector<std::string>> ShellWords(const std::string& utf8, const Reader& reader) {
  const std::string text = reader.page == CodePage::Gbk ? Gbk(utf8) : utf8;
  const auto quoted = QuoteNonAsciiRuns(text, reader.page);
  if (!quoted) return std::nullopt;
  const auto out = TempDir() / "words";
  fs::remove(out);
  std::vector<std::string> argv = {"env", "HOME=/home/t"};
  if (reader.page == CodePage::Gbk) {
    argv.push_back("LOCPATH=" + GbkLocales());
    argv.push_back("LC_ALL=zh_CN.GBK");
  } else {
    argv.push_back("LC_ALL=C.UTF-8");
  }
  argv.insert(argv.end(), {reader.shell, "-c", "{ printf '%s\\n' " + *quoted + "\n} > " + ShellQuote(out.string())});
  auto child = ProcessGroupChild::Start(argv);
  EXPECT_TRUE(child);
  if (child) {
    EXPECT_EQ(child->Wait(), 0) << utf8;
  }
  std::vector<std::string> words;
  std::istringstream in(ReadAll(out));
  for (std::string line; std::getline(in, line);) words.push_back(reader.page == CodePage::Gbk ? Recode(line, CodePage::Gbk, CodePage::Utf8) : line);
  return words;
}

// 亅 = 81 7C, 乣 = 81 60 and 乗 = 81 5C end in '|', '`' and '\\' when read as GBK bytes.
TEST(Process, QuoteNonAsciiRunsKeepsCharactersWholeAndAsciiMeaningful) {
  const struct {
    const char* text;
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
      // A backslash-newline is removed first: the '$' still stands before the character.
      {"$\\\n乗n a \\\n乣", {"$乗n", "a", "乣"}},
      {"${X}乗 \"${X}乣\" --d=${X}/亅", {"x乗", "x乣", "--d=x/亅"}},
      // A '#' inside a word starts no comment; a comment of ASCII only is left as it is.
      {"a#乣 乗 # '\"", {"a#乣", "乗"}},
      {"~/乣 '~':乗 a~:亅", {"/home/t/乣", "~:乗", "a~:亅"}},
  };
  setenv("X", "x", 1);
  for (const auto& reader : kReaders) {
    SCOPED_TRACE(reader.Name());
    if (reader.page == CodePage::Gbk && GbkLocales().empty()) continue;
    for (const auto& c : cases) {
      const std::vector<std::string> expected(c.words.begin(), c.words.end());
      EXPECT_EQ(ShellWords(c.text, reader), expected) << c.text;
    }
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
  EXPECT_EQ(QuoteNonAsciiRuns("$(id) `id` ${u:-x} # x", CodePage::Gbk), "$(id) `id` ${u:-x} # x");
}

// Where no quoting of a run keeps the words the text means, the text is refused before any
// shell sees it: inside or after an expansion with a body, an arithmetic command, a
// here-document, a comment or a $'…', and in a tilde prefix.
TEST(Process, QuoteNonAsciiRunsRefusesRunsItCannotPlace) {
  const char* const texts[] = {
      "\"${u:-驱动}\"",
      // In GBK the trail byte 0x60 of 乣 would start a command substitution in there.
      "\"${u:-\"乣'; touch pwned; '乣\"}\"",
      "${u:-驱动}",
      "$\\\n{u:-驱动}",
      "$(printf 驱动)",
      "\"$(printf 乣)\"",
      "`printf 驱动`",
      "$(id) 驱动",
      "$((1)) 驱动",
      "$[1] 驱动",
      "((x)) 驱动",
      "x # 驱动",
      "# it's\n乣touch pwned乣",
      "cat <<E\n乣touch pwned乣\nE",
      "$'乗' '; touch pwned; '",
      "$'\\' 乣; touch pwned; 乣 '",
      "$\\\n'驱动'",
      "~驱动",
      "~:驱动",
      "a ~:乗",
  };
  for (const char* text : texts) {
    EXPECT_EQ(QuoteNonAsciiRuns(text, CodePage::Utf8), std::nullopt) << text;
    EXPECT_EQ(QuoteNonAsciiRuns(Gbk(text), CodePage::Gbk), std::nullopt) << text;
  }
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

// Blanks separate, double quotes group, a doubled quote inside them is one; nothing else is
// special, in either code page.
TEST(Process, SplitWordsKnowsOnlyBlanksAndDoubleQuotes) {
  const struct {
    const char* text;
    std::vector<const char*> words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b", {"a", "b"}},
      {" \ta \t b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"--dir=\"my apps\"x y", {"--dir=my appsx", "y"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\" x \"\"", {"", "x", ""}},
      {"\"open to the end", {"open to the end"}},
      {"$(id) `id` ; | >x && * 'q r' a\\ b $HOME ~", {"$(id)", "`id`", ";", "|", ">x", "&&", "*", "'q", "r'", "a\\", "b", "$HOME", "~"}},
      {"a\nb", {"a\nb"}},
      {"驱动 \"程 序\" 乗亅乣", {"驱动", "程 序", "乗亅乣"}},
  };
  for (const CodePage page : {CodePage::Utf8, CodePage::Gbk}) {
    for (const auto& c : cases) {
      const std::string text = page == CodePage::Gbk ? Gbk(c.text) : c.text;
      std::vector<std::string> expected;
      for (const char* word : c.words) expected.push_back(page == CodePage::Gbk ? Gbk(word) : word);
      EXPECT_EQ(SplitWords(text, page), expected) << c.text << (page == CodePage::Gbk ? " in GBK" : "");
    }
  }
}

TEST(Process, IsValidTextRefusesBadSequencesAndZeroBytes) {
  const struct {
    std::string text;
    CodePage page;
    bool valid;
  } cases[] = {
      {"plain --x=1", CodePage::Utf8, true},
      {"驱动", CodePage::Utf8, true},
      {"\xEF\xBF\xBD", CodePage::Utf8, true},  // U+FFFD itself
      {"\xff", CodePage::Utf8, false},
      {"a\xE9" "b", CodePage::Utf8, false},
      {"\xE9\xA9", CodePage::Utf8, false},   // cut short
      {Gbk("驱动乗"), CodePage::Gbk, true},
      {Gbk("驱动"), CodePage::Utf8, false},
      {"\x81", CodePage::Gbk, false},
      {"\xff", CodePage::Gbk, false},
      {std::string("a\0b", 3), CodePage::Utf8, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidText(c.text, c.page), c.valid) << c.text;
}

// The head stays; of what follows, the last `limit` bytes, however they were written.
TEST(Process, BoundedLogKeepsItsHeadAndTheLastBytes) {
  const auto path = TempDir() / "bounded.log";
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::string kept;
  } cases[] = {
      {"under the limit", {"abc", "de"}, "abcde"},
      {"at the limit", {"0123456789"}, "0123456789"},
      {"small writes past it", {"0123456", "789ab", "cdefghij", "klmnopqrst", "uv"}, "mnopqrstuv"},
      {"one write of three limits", {std::string(25, 'x') + "0123456789"}, "0123456789"},
  };
  for (const auto& c : cases) {
    BoundedLog log;
    ASSERT_TRUE(log.Open(path.string(), 10, "$ head\n")) << c.name;
    for (const auto& w : c.writes) log.Append(w);
    log.Finish();
    EXPECT_EQ(ReadAll(path), "$ head\n" + c.kept) << c.name;
  }
  BoundedLog none;
  EXPECT_FALSE(none.Open((TempDir() / "missing" / "x.log").string(), 10, ""));
  none.Append("ignored");
}

}  // namespace
}  // namespace tessaly::platform
