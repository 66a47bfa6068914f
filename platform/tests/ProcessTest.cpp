#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
