/*
 * Asks the kernel and the dynamic loader for file locations, and turns a failed lookup by either
 * into an empty path.
 */
#include "platform/Paths.h"

#include <dlfcn.h>

#include <system_error>

namespace tessaly::platform {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path ModulePathOf(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace tessaly::platform
