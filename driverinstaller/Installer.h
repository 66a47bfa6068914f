// One installation: unpack the package, run its command, clean up, report.
#pragma once

#include <cstdint>
#include <string>

#include "driverinstaller/Tessrig.h"

namespace tessaly::rig {

// Everything one run needs, owned by that run's worker: a later call never rewrites the texts
// of a worker that is still running.
struct InstallJob {
  InstallCallback callback = nullptr;
  std::int32_t context = 0;
  DriverPackage package;
  // The host program's folder, without a trailing '/'; empty when the library could not find
  // itself, which leaves no extraction folder (code 3, then 6) and turns the log off.
  std::string hostDirectory;
};

// "ExtractFile" in the host's folder; empty when that folder is unknown.
std::string ExtractionFolder(const std::string& hostDirectory);
// innoextract puts the application files in "app" of the extraction folder.
std::string AppFolder(const std::string& extractionFolder);

// Runs the installation once on the calling thread, reporting every outcome through the
// callback (codes 3 then 6 when the extraction folder cannot be made). Failures are logged
// before the callback hears of them, since the callback is the host's only sign of the end.
// Blocks while the commands run, without a time limit.
void RunInstall(const InstallJob& job);

// InstallDriver on a given host folder: refuses without a callback or a package (0, logged),
// otherwise starts a detached worker on a copy of the arguments. 0 when no thread could start.
// Workers run one after another in the order of their calls; one that never ends holds up
// every later one.
std::int32_t StartInstall(InstallCallback callback, std::int32_t context,
                          const DriverPackage* package, std::string hostDirectory);

}  // namespace tessaly::rig
