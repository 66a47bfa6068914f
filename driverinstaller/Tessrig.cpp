// The library's one export.
#include "driverinstaller/Tessrig.h"

#include <filesystem>
#include <string>

#include "driverinstaller/Installer.h"
#include "platform/Paths.h"

namespace {

constexpr char kOwnModuleName[] = "libTessrig.so";

// The host program's folder, found only once the library has found itself under its own name.
std::string HostDirectory() {
  const auto module =
      tessaly::platform::ModulePathOf(reinterpret_cast<const void*>(&InstallDriver));
  if (module.filename() != kOwnModuleName) return {};
  return tessaly::platform::ExecutablePath().parent_path().string();
}

}  // namespace

TESSRIG_API std::int32_t InstallDriver(InstallCallback callback, std::int32_t context,
                                       const DriverPackage* package) {
  return tessaly::rig::StartInstall(callback, context, package, HostDirectory());
}
