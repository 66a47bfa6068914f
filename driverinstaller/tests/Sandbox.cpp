/*
 * Builds a temporary folder tree in which shell scripts stand in for the tools an installation
 * calls. The constructor links a few real tools into one folder, makes that folder the whole PATH
 * and names the record and content folders in environment variables. Scripts written later read
 * those variables and leave their arguments and working folders in files that RecordLines reads
 * back. The destructor restores PATH and deletes the tree. The free functions help tests compare
 * log stamps and GBK text.
 */
#include "driverinstaller/tests/Sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/CodePage.h"
#include "platform/Process.h"

namespace tessaly::rig::testing {
namespace {

// Resolved once, before any sandbox narrows PATH.
const std::string& SystemTool(const std::string& name) {
  // The two lists run in parallel. The constructor's first call fills the paths while PATH is
  // still whole, which is why LinkRealInnoextract can find innoextract later.
  static const std::vector<std::string> names = {"rm", "cp", "mkdir", "sleep", "innoextract"};
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> found;
    for (const auto& n : names) found.push_back(platform::FindProgram(n));
    return found;
  }();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return paths[i];
  }
  static const std::string none;
  return none;
}

}  // namespace

Sandbox::Sandbox(std::string_view hostName) {
  std::string pattern = (fs::temp_directory_path() / "tessrig-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  tools_ = root_ / "tools";
  records_ = root_ / "records";
  contents_ = root_ / "contents";
  host_ = root_ / std::string(hostName);
  package_ = root_ / "driver package.exe";
  for (const auto& dir : {tools_, records_, contents_, host_}) fs::create_directories(dir);
  for (const char* tool : {"rm", "cp", "mkdir", "sleep"}) {
    fs::create_symlink(SystemTool(tool), tools_ / tool);
  }
  std::ofstream(package_) << "not really a package";
  if (const char* path = std::getenv("PATH")) savedPath_ = path;
  setenv("PATH", tools_.c_str(), 1);
  setenv("RIG_RECORDS", records_.c_str(), 1);
  setenv("RIG_CONTENTS", contents_.c_str(), 1);
  // Cleared so that settings from outside cannot stall or fail the fake installer; a test sets
  // them after constructing its sandbox.
  unsetenv("RIG_HOLD");
  unsetenv("RIG_INSTALLER_EXIT");
}

Sandbox::~Sandbox() {
  setenv("PATH", savedPath_.c_str(), 1);
  for (const char* name : {"RIG_RECORDS", "RIG_CONTENTS", "RIG_HOLD", "RIG_INSTALLER_EXIT"}) {
    unsetenv(name);
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::InstallFakeInnoextract(bool unpacks) const {
  // Arguments are recorded before the optional exit, so a failing run leaves them too. The
  // trailing /. copies what the contents folder holds, not the folder itself.
  WriteScript(tools_ / "innoextract",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RIG_RECORDS/innoextract.args\"\n" +
              std::string(unpacks ? "" : "exit 1\n") +
              "out=\n"
              "while [ $# -gt 0 ]; do\n"
              "  if [ \"$1\" = -d ]; then out=$2; shift; fi\n"
              "  shift\n"
              "done\n"
              "mkdir -p \"$out/app\" && cp -R \"$RIG_CONTENTS/.\" \"$out/app/\"\n");
}

void Sandbox::LinkRealInnoextract() const {
  fs::create_symlink(SystemTool("innoextract"), tools_ / "innoextract");
}

void Sandbox::InstallFakePnputil() const {
  WriteScript(tools_ / "pnputil.exe",
              "pwd >> \"$RIG_RECORDS/pnputil.pwd\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RIG_RECORDS/pnputil.args\"\n");
}

void Sandbox::AddInstaller(const std::string& name) const {
  WriteScript(contents_ / name,
              "pwd >> \"$RIG_RECORDS/installer.pwd\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RIG_RECORDS/installer.args\"\n"
              "while [ -n \"$RIG_HOLD\" ] && [ -e \"$RIG_HOLD\" ]; do sleep 0.02; done\n"
              "exit \"${RIG_INSTALLER_EXIT:-0}\"\n");
}

bool Sandbox::Recorded(const std::string& name) const { return fs::exists(records_ / name); }

std::vector<std::string> Sandbox::RecordLines(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(records_ / name);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Sandbox::LogBytes() const { return ReadFile(host_ / "Halvek.txt"); }

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so a log never written looks the same
  // as an empty one.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteScript(const fs::path& path, const std::string& body) {
  // The stream is a temporary, closed at the end of this statement, so the script is written out
  // before it becomes executable.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string LogStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

std::string Gbk(std::string_view utf8) {
  return platform::Recode(utf8, platform::CodePage::Utf8, platform::CodePage::Gbk);
}

void ExpectLogLines(const std::string& log, const std::vector<std::string>& gbkMessages,
                    const std::string& before, const std::string& after) {
  // Stamps have a fixed width with the largest unit first, so comparing them as strings orders
  // them by time.
  static const std::regex stamp(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\] )");
  size_t at = 0;
  for (const auto& message : gbkMessages) {
    const size_t end = log.find("\r\n", at);
    // A failed ASSERT returns from this function only, so later messages go unchecked while the
    // calling test carries on.
    ASSERT_NE(end, std::string::npos) << "missing line for a message";
    const std::string line = log.substr(at, end - at);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, stamp)) << line;
    EXPECT_GE(match[1].str(), before);
    EXPECT_LE(match[1].str(), after);
    EXPECT_EQ(line.substr(match[0].length()), message);
    at = end + 2;
  }
  // Text after the last expected line fails here; with no messages given, the log must be empty.
  EXPECT_EQ(at, log.size()) << "unexpected log text: " << log.substr(at);
}

}  // namespace tessaly::rig::testing
