// libTessrig.so: unpacks and installs one driver package per call, on a worker thread of its
// own, and reports the outcome through the host's callback. Its host is a program outside
// Tessaly; the records below are shared with it by layout.
#pragma once

#include <cstdint>
#include <string>

#define TESSRIG_API extern "C" __attribute__((visibility("default")))

// Narrow texts in the host's ANSI code page (the locale's codeset).
struct DriverPackage {
  std::string packageFile;  // the Inno Setup package to unpack
  std::string command;      // a file of the unpacked application folder, or a "pnputil.exe" command line
  std::string arguments;    // appended after the command, one space between
};

enum InstallResultCode : std::int32_t {
  ResultSuccess = 1,           // the install command ran and exited with status 0
  ResultPackageMissing = 2,    // packageFile does not exist
  ResultFolderFailed = 3,      // the extraction folder could not be created; code 6 follows
  ResultInstallFailed = 4,     // the install command could not be started, or did not exit with status 0
  ResultInstallerMissing = 5,  // command names no file in the unpacked application folder
  ResultExtractFailed = 6,     // innoextract could not be started, or there is no extraction folder
};

struct InstallResult {
  std::int32_t code;
  std::string message;  // the code's message in code page 936 (GBK)
};

// Runs on the worker thread; `result` lives for the call only. Its return value is ignored.
// Failures are logged before the callback hears of them, and after the final callback the
// worker only ends its thread, touching nothing of the host's.
using InstallCallback = std::int32_t (*)(const InstallResult* result, std::int32_t context);

// Copies the package and starts a worker that reports through `callback`, handing `context`
// back unchanged. 1 when the worker started; 0 without a callback or package, or when no
// thread could be created (each logged). Codes 1, 2, 4, 5 and 6 are final for a run. Runs
// share one extraction folder, so the workers run one after another, in call order.
TESSRIG_API std::int32_t InstallDriver(InstallCallback callback, std::int32_t context,
                                       const DriverPackage* package);
