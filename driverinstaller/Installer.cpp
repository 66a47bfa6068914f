#include "driverinstaller/Installer.h"

#include <filesystem>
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

// Removal's outcome is not looked at: a leftover folder is overwritten by the next unpack.
void RemoveFolder(const std::string& folder) { (void)RunCommand(RemovalCommand(folder)); }

void Report(const InstallJob& job, std::int32_t code) {
  const InstallResult result{code, std::string(ResultMessage(code))};
  if (code != ResultSuccess) AppendToDriverLog(job.hostDirectory, result.message);
  job.callback(&result, job.context);
}

// Unpacks the package into `folder`; false when that failed. A folder that cannot be made is
// reported here, before the failed unpack that follows from it.
bool Unpack(const InstallJob& job, const std::string& folder) {
  if (!EnsureFolder(folder)) {
    Report(job, ResultFolderFailed);
    return false;
  }
  const auto command = UnpackCommand(job.package.packageFile, folder);
  return command && RunCommand(*command);
}

}  // namespace

std::string ExtractionFolder(const std::string& hostDirectory) {
  return hostDirectory + "/ExtractFile";
}

void RunInstall(const InstallJob& job) {
  if (!Exists(job.package.packageFile)) {
    Report(job, ResultPackageMissing);
    return;
  }

  const std::string extractionFolder = ExtractionFolder(job.hostDirectory);
  if (!Unpack(job, extractionFolder)) {
    RemoveFolder(extractionFolder);
    Report(job, ResultExtractFailed);
    return;
  }

  const std::string appFolder = extractionFolder + "/app";
  const std::string prepared = PrepareCommand(job.package.command);
  if (!IsPnputilCommand(prepared) && !Exists(appFolder + "/" + prepared)) {
    RemoveFolder(appFolder);
    Report(job, ResultInstallerMissing);
    return;
  }

  const auto install = InstallCommand(appFolder, prepared, job.package.arguments);
  const bool ran = install && RunCommand(*install);
  RemoveFolder(appFolder);
  Report(job, ran ? ResultSuccess : ResultInstallFailed);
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
  try {
    std::thread(RunInstall, std::move(job)).detach();
  } catch (const std::system_error&) {
    AppendToDriverLog(hostDirectory, kThreadFailedMessage);
    return 0;
  }
  return 1;
}

}  // namespace tessaly::rig
