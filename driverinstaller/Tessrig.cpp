// The library's one export.
#include "driverinstaller/Tessrig.h"

#include <string>

#include "driverinstaller/Installer.h"
#include "platform/Paths.h"

namespace {

// The host program's folder, found only once the library has found itself. It knows itself by
// the address of its export, not by a file name: installed through a versioned name and its
// link, the file's own name is not the one the loader opened.
std::string HostDirectory() {
  const auto module =
      tessaly::platform::ModulePathOf(reinterpret_cast<const void*>(&InstallDriver));
  if (module.empty()) return {};
  return tessaly::platform::ExecutablePath().parent_path().string();
}

}  // namespace

TESSRIG_API std::int32_t InstallDriver(InstallCallback callback, std::int32_t context,
                                       const DriverPackage* package) {
  return tessaly::rig::StartInstall(callback, context, package, HostDirectory());
}
