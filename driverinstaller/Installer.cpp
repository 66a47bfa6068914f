#include "driverinstaller/Installer.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "driverinstaller/Commands.h"
#include "driverinstaller/DriverLog.h"

namespace tessaly::rig {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// An existing folder is used as it is; a missing one is made with its parents.
bool EnsureFolder(const std::string& folder) {
  if (Exists(folder)) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec;
}

// Removal's outcome is not looked at here; an unpack makes sure its folder is gone first.
void RemoveFolder(const std::string& folder) { (void)RunCommand(RemovalCommand(folder)); }

// Every run unpacks into the same folder, so runs take turns, in the order of their calls.
class Turns {
 public:
  // Never destroyed: detached workers may still wait for their turn while the host exits.
  static Turns& Instance() {
    static Turns* const turns = new Turns;
    return *turns;
  }

  std::uint64_t Take() {
    std::lock_guard lock(mutex_);
    return next_++;
  }

  void WaitFor(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return serving_ == turn; });
  }

  // Also for a turn whose worker never started: the turns after it must not wait for it.
  void End(std::uint64_t turn) {
    std::lock_guard lock(mutex_);
    ended_.insert(turn);
    while (ended_.erase(serving_) != 0) ++serving_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the members below; taken alone, never across a run
  std::condition_variable changed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> ended_;  // turns that ended before their turn came
};

void Report(const InstallJob& job, std::int32_t code) {
  const InstallResult result{code, std::string(ResultMessage(code))};
  if (code != ResultSuccess) AppendToDriverLog(job.hostDirectory, result.message);
  job.callback(&result, job.context);
}

// Unpacks the package into `folder`; false when that failed. A folder that cannot be made is
// reported here, before the failed unpack that follows from it. What an earlier run left in
// the application folder goes first, or a failed unpack would install it.
bool Unpack(const InstallJob& job, const std::string& folder) {
  if (folder.empty() || !EnsureFolder(folder)) {
    Report(job, ResultFolderFailed);
    return false;
  }
  const std::string appFolder = AppFolder(folder);
  if (Exists(appFolder)) RemoveFolder(appFolder);
  if (Exists(appFolder)) return false;
  const auto command = UnpackCommand(job.package.packageFile, folder);
  // innoextract's own verdict is not looked at: what it unpacked is checked next.
  return command && RunCommand(*command).has_value();
}

}  // namespace

std::string ExtractionFolder(const std::string& hostDirectory) {
  return hostDirectory.empty() ? std::string() : hostDirectory + "/ExtractFile";
}

std::string AppFolder(const std::string& extractionFolder) { return extractionFolder + "/app"; }

void RunInstall(const InstallJob& job) {
  if (!Exists(job.package.packageFile)) {
    Report(job, ResultPackageMissing);
    return;
  }

  const std::string extractionFolder = ExtractionFolder(job.hostDirectory);
  if (!Unpack(job, extractionFolder)) {
    if (!extractionFolder.empty()) RemoveFolder(extractionFolder);
    Report(job, ResultExtractFailed);
    return;
  }

  const std::string appFolder = AppFolder(extractionFolder);
  const std::string prepared = PrepareCommand(job.package.command);
  if (!IsPnputilCommand(prepared) && !Exists(appFolder + "/" + prepared)) {
    RemoveFolder(appFolder);
    Report(job, ResultInstallerMissing);
    return;
  }

  // Installed only when the command ran and said so: exit status 0.
  const auto install = InstallCommand(appFolder, prepared, job.package.arguments);
  const bool installed = install && RunCommand(*install) == 0;
  RemoveFolder(appFolder);
  Report(job, installed ? ResultSuccess : ResultInstallFailed);
}

std::int32_t StartInstall(InstallCallback callback, std::int32_t context,
                          const DriverPackage* package, std::string hostDirectory) {
  if (callback == nullptr) {
    AppendToDriverLog(hostDirectory, kNoCallbackMessage);
    return 0;
  }
  if (package == nullptr) {
    AppendToDriverLog(hostDirectory, kNoPackageMessage);
    return 0;
  }
  InstallJob job{callback, context, *package, hostDirectory};
  Turns& turns = Turns::Instance();
  const std::uint64_t turn = turns.Take();
  try {
    std::thread([&turns, turn, job = std::move(job)] {
      turns.WaitFor(turn);
      RunInstall(job);
      turns.End(turn);
    }).detach();
  } catch (const std::system_error&) {
    turns.End(turn);
    AppendToDriverLog(hostDirectory, kThreadFailedMessage);
    return 0;
  }
  return 1;
}

}  // namespace tessaly::rig
