#include "engine/EngineServices.h"

#include <cstdlib>

namespace tessaly {

std::filesystem::path DefaultInstallLogFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "tessaly" / "logs";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::filesystem::path(home) / ".local" / "state" / "tessaly" / "logs";
}

std::wstring PackagePathUnder(const std::wstring& packageFile, const std::wstring& downloadFolder) {
  const size_t fileAt = packageFile.rfind(L'/');
  if (fileAt == std::wstring::npos || fileAt == 0) return {};
  const std::wstring folder = packageFile.substr(0, fileAt);
  const size_t lastFolderAt = folder.rfind(L'/');
  // A bare "web/web.sh" ends here: its folder needs a slash before it.
  if (lastFolderAt == std::wstring::npos) return {};
  // Both pieces keep their leading slash: "/old/web/web.sh" under "/dl" gives "/dl/web/web.sh".
  return downloadFolder + folder.substr(lastFolderAt) + packageFile.substr(fileAt);
}

}  // namespace tessaly
