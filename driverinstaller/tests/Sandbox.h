// A throw-away world for one test: a host folder, a package, the prepared contents that the
// fake innoextract "unpacks", and a PATH of a few tools so the child sees only what we put there.
// It sets the process environment, so one sandbox lives at a time.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::rig::testing {

namespace fs = std::filesystem;

class Sandbox {
 public:
  // `hostName` is the host folder's name inside the sandbox; it may hold spaces and quotes.
  explicit Sandbox(std::string_view hostName = "host");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // innoextract that records its arguments and copies contents() into <-d folder>/app; or,
  // failing, makes nothing and exits 1.
  void InstallFakeInnoextract(bool unpacks = true) const;
  // The real one from the system, for a package it has to read itself.
  void LinkRealInnoextract() const;
  // pnputil.exe on PATH, recording its arguments and adding its folder to the folders of
  // earlier runs.
  void InstallFakePnputil() const;
  // An installer in the package contents that records its arguments and adds its folder as
  // pnputil does, stays while RIG_HOLD names an existing file and exits with
  // RIG_INSTALLER_EXIT.
  void AddInstaller(const std::string& name) const;

  const fs::path& root() const { return root_; }
  const fs::path& host() const { return host_; }
  const fs::path& contents() const { return contents_; }
  const fs::path& package() const { return package_; }
  fs::path extractionFolder() const { return host_ / "ExtractFile"; }
  fs::path appFolder() const { return host_ / "ExtractFile" / "app"; }
  const fs::path& records() const { return records_; }

  // What a fake tool recorded ("innoextract.args", "installer.pwd" ...); lines, or none.
  bool Recorded(const std::string& name) const;
  std::vector<std::string> RecordLines(const std::string& name) const;
  std::string LogBytes() const;

 private:
  fs::path root_, tools_, records_, contents_, host_, package_;
  std::string savedPath_;  // PATH as it was, given back when the sandbox goes
};

std::string ReadFile(const fs::path& path);
void WriteScript(const fs::path& path, const std::string& body);
// Local time as the log prints it, for bracketing a run.
std::string LogStamp(std::time_t when);
// The text in code page 936, from UTF-8.
std::string Gbk(std::string_view utf8);

// Checks that `log` holds exactly one line per message, in order, each stamped within
// [before, after] in the log's format and ending in CR LF.
void ExpectLogLines(const std::string& log, const std::vector<std::string>& gbkMessages,
                    const std::string& before, const std::string& after);

}  // namespace tessaly::rig::testing
