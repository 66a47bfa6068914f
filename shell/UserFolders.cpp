#include "shell/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tessaly {
namespace {

// A folder named by the environment counts only as an absolute path.
std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path UnderHome(const char* relative) {
  const std::filesystem::path home = FromEnvironment("HOME");
  return home.empty() ? home : home / relative;
}

// Only a folder of this user that nobody else may write into holds the lock.
bool IsPrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path UserCacheFolder() {
  std::filesystem::path base = FromEnvironment("XDG_CACHE_HOME");
  if (base.empty()) base = UnderHome(".cache");
  return base.empty() ? base : base / "tessaly";
}

std::filesystem::path InstanceLockFile() {
  const std::filesystem::path runtime = FromEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty() && IsPrivateFolder(runtime)) return runtime / "tessaly.lock";
  std::filesystem::path state = FromEnvironment("XDG_STATE_HOME");
  if (state.empty()) state = UnderHome(".local/state");
  return state.empty() ? state : state / "tessaly" / "instance.lock";
}

}  // namespace tessaly
