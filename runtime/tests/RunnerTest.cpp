// The process runner: a program started from its open file, judged by how it ended, its output
// kept, ended at its time limit or on request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "runtime/CmdCommandOp.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path TempDir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("tessaly-runner-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A program file, open as the runner gets it.
class OpenProgram {
 public:
  explicit OpenProgram(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenProgram() {
    if (fd_ >= 0) close(fd_);
  }
  OpenProgram(const OpenProgram&) = delete;
  OpenProgram& operator=(const OpenProgram&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The runner of the process, released at the end of the test.
struct Runner {
  Runner() : op(CCmdCommandOp::CreateRunner()) {}
  ~Runner() { EXPECT_TRUE(CCmdCommandOp::ReleaseRunner(op)); }
  CCmdCommandOp* op;
};

struct Outcome {
  InstallOutcome outcome;
  int status;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "outcome " << static_cast<int>(o.outcome) << " status " << o.status;
}

// How the program ends is the outcome; its output and errors, in the order written, follow
// the log's head.
TEST(Runner, TheWayTheProgramEndsIsTheOutcome) {
  const auto dir = TempDir("outcomes");
  Runner runner;
  ASSERT_NE(runner.op, nullptr);
  struct Row {
    const char* name;
    std::string program;
    fs::perms perms;
    std::chrono::milliseconds limit;
    Outcome expected;
    std::string log;
  } rows[] = {
      {"exit 0", "#!/bin/sh\necho out; echo err >&2; exit 0\n", fs::perms::owner_all, 0ms,
       {InstallOutcome::Succeeded, 0}, "out\nerr\n"},
      {"exit 1", "#!/bin/sh\necho no >&2; exit 1\n", fs::perms::owner_all, 0ms, {InstallOutcome::ExitStatus, 1}, "no\n"},
      {"exit 3", "#!/bin/sh\nexit 3\n", fs::perms::owner_all, 0ms, {InstallOutcome::ExitStatus, 3}, ""},
      {"exit 255", "#!/bin/sh\nexit 255\n", fs::perms::owner_all, 0ms, {InstallOutcome::ExitStatus, 255}, ""},
      {"signal", "#!/bin/sh\necho dying\nkill -9 $$\n", fs::perms::owner_all, 0ms,
       {InstallOutcome::Signal, SIGKILL}, "dying\n"},
      {"no program", "MZ\x90 not a program\n", fs::perms::owner_all, 0ms, {InstallOutcome::NotStarted, ENOEXEC}, ""},
      {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write, 0ms,
       {InstallOutcome::NotStarted, EACCES}, ""},
      {"bad interpreter", "#!/no/such/shell\nexit 0\n", fs::perms::owner_all, 0ms,
       {InstallOutcome::NotStarted, ENOENT}, ""},
      {"time limit", "#!/bin/sh\necho waiting\nexec sleep 60\n", fs::perms::owner_all, 300ms,
       {InstallOutcome::TimedOut, SIGTERM}, "waiting\n"},
      // It ignores TERM, so KILL ends it after the grace.
      {"time limit, TERM ignored", "#!/bin/sh\ntrap '' TERM\nsleep 60 & wait\n", fs::perms::owner_all, 300ms,
       {InstallOutcome::TimedOut, SIGKILL}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path program = dir / "program";
    WriteAll(program, row.program, row.perms);
    const fs::path logFile = dir / "log";
    platform::BoundedLog log;
    ASSERT_TRUE(log.Open(logFile.string(), 1 << 20, "head\n"));
    OpenProgram open(program);
    const auto start = Clock::now();
    const RunResult result = runner.op->Execute({open.fd(), {program.string()}, &log, row.limit, {}});
    const auto took = Clock::now() - start;
    log.Finish();
    EXPECT_EQ((Outcome{result.outcome, result.status}), row.expected);
    EXPECT_EQ(ReadAll(logFile), "head\n" + row.log);
    if (row.limit.count() > 0) {
      EXPECT_GE(took, row.limit);
      EXPECT_LT(took, row.limit + CCmdCommandOp::kStopGrace + 2s);
    }
  }
}

// The words are the program's argv as they stand: no shell reads them. The file that runs is
// the one that was open, whatever its name has come to name since.
TEST(Runner, RunsTheOpenFileWithTheWordsAsTheyStand) {
  const auto dir = TempDir("words");
  Runner runner;
  ASSERT_NE(runner.op, nullptr);
  const std::vector<std::string> words = {"a b", "$(touch pwned)", "`touch pwned`", ";", "|", ">x", "&&", "*", "", "驱动"};
  struct Row {
    const char* name;
    fs::path source;  // copied as the program
    std::vector<std::string> lead;
  } rows[] = {
      {"script", "", {}},
      {"native program", "/usr/bin/printf", {"[%s]"}},
  };
  const fs::path program = dir / "program";
  const fs::path other = dir / "other";
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.source.empty()) {
      WriteAll(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    } else {
      fs::copy_file(row.source, program, fs::copy_options::overwrite_existing);
    }
    WriteAll(other, "#!/bin/sh\necho swapped\n");
    OpenProgram open(program);
    // After the check and before the run, another file takes the package's name.
    fs::rename(other, program);
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), row.lead.begin(), row.lead.end());
    argv.insert(argv.end(), words.begin(), words.end());
    platform::BoundedLog log;
    ASSERT_TRUE(log.Open((dir / "log").string(), 1 << 20, ""));
    const RunResult result = runner.op->Execute({open.fd(), argv, &log, 0ms, {}});
    log.Finish();
    EXPECT_EQ(result.outcome, InstallOutcome::Succeeded);
    std::string expected;
    for (const auto& word : words) expected += "[" + word + "]";
    EXPECT_EQ(ReadAll(dir / "log"), expected);
    fs::remove(program);
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("x"));
}

TEST(Runner, RefusesWordsThatDoNotFitOrAreNoText) {
  const auto dir = TempDir("refused");
  Runner runner;
  ASSERT_NE(runner.op, nullptr);
  const fs::path marker = dir / "ran";
  const fs::path program = dir / "program";
  WriteAll(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  // The program's own word and a blank before the filler take their share of the room.
  const size_t room = CCmdCommandOp::kMaxCommand - program.string().size() - 1;
  std::string withZero = "a";
  withZero.push_back('\0');
  struct Row {
    const char* name;
    std::vector<std::string> words;
    bool runs;
  } rows[] = {
      {"fits", {std::string(room, 'x')}, true},
      {"one byte too many", {std::string(room + 1, 'x')}, false},
      {"no valid text", {"\xff\xfe"}, false},
      {"a zero byte", {withZero}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(marker);
    OpenProgram open(program);
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    const RunResult result = runner.op->Execute({open.fd(), argv, nullptr, 0ms, {}});
    EXPECT_EQ(result.outcome, row.runs ? InstallOutcome::Succeeded : InstallOutcome::Refused);
    EXPECT_EQ(fs::exists(marker), row.runs);
  }
  EXPECT_EQ(runner.op->Execute({-1, {"x"}, nullptr, 0ms, {}}).outcome, InstallOutcome::Refused);
  OpenProgram open(program);
  EXPECT_EQ(runner.op->Execute({open.fd(), {}, nullptr, 0ms, {}}).outcome, InstallOutcome::Refused);
}

// A cancel ends the run and the runner goes on; StopCommands ends it for good.
TEST(Runner, ACancelEndsTheRunAndAStopEndsTheRunner) {
  const auto dir = TempDir("cancel");
  const fs::path started = dir / "started";
  const char* bodies[] = {"sleep 60", "trap '' TERM; sleep 60 & wait"};
  for (const bool stop : {false, true}) {
    for (const char* body : bodies) {
      SCOPED_TRACE(std::string(stop ? "stop: " : "cancel: ") + body);
      Runner runner;
      ASSERT_NE(runner.op, nullptr);
      fs::remove(started);
      const fs::path program = dir / "program";
      WriteAll(program, "#!/bin/sh\ntouch '" + started.string() + "'\n" + body + "\n");
      OpenProgram open(program);
      std::stop_source cancel;
      RunResult result;
      std::thread waiter([&] { result = runner.op->Execute({open.fd(), {program.string()}, nullptr, 0ms, cancel.get_token()}); });
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(started); }));
      const auto start = Clock::now();
      if (stop) {
        EXPECT_TRUE(runner.op->StopCommands());
      } else {
        cancel.request_stop();
      }
      waiter.join();
      // A program that obeys TERM is not held for the grace.
      EXPECT_LT(Clock::now() - start, body == bodies[0] ? CCmdCommandOp::kStopGrace : CCmdCommandOp::kStopGrace + 2s);
      EXPECT_EQ(result.outcome, InstallOutcome::Cancelled);
      // A stopped runner starts nothing more; a cancelled one runs the next program.
      fs::remove(started);
      const fs::path quick = dir / "quick";
      WriteAll(quick, "#!/bin/sh\ntouch '" + started.string() + "'\n");
      OpenProgram openQuick(quick);
      const RunResult next = runner.op->Execute({openQuick.fd(), {quick.string()}, nullptr, 0ms, {}});
      EXPECT_EQ(next.outcome, stop ? InstallOutcome::Cancelled : InstallOutcome::Succeeded);
      EXPECT_EQ(fs::exists(started), !stop);
    }
  }
}

// A program that writes more than the log keeps: the last bytes stay, behind the head.
TEST(Runner, TheLogKeepsTheLastOfALongOutput) {
  const auto dir = TempDir("long");
  Runner runner;
  ASSERT_NE(runner.op, nullptr);
  const fs::path program = dir / "program";
  WriteAll(program, "#!/bin/sh\nyes 0123456789abcdef | head -c 5000000\necho END >&2\n");
  constexpr size_t kLimit = 1 << 20;
  platform::BoundedLog log;
  ASSERT_TRUE(log.Open((dir / "log").string(), kLimit, "$ program\n"));
  OpenProgram open(program);
  EXPECT_EQ(runner.op->Execute({open.fd(), {program.string()}, &log, 0ms, {}}).outcome, InstallOutcome::Succeeded);
  log.Finish();
  const std::string text = ReadAll(dir / "log");
  ASSERT_EQ(text.size(), 10 + kLimit);
  EXPECT_TRUE(text.starts_with("$ program\n"));
  EXPECT_TRUE(text.ends_with("0123456789abcdef\n" + std::string("0123456789abcdef").substr(0, 5000000 % 17) + "END\n"));
}

}  // namespace
}  // namespace tessaly
