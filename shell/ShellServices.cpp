#include "shell/ShellServices.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaly {
namespace {

// The real user id from a process's status file ("Uid:" real, effective, saved, file system).
bool RealUid(const std::filesystem::path& status, uid_t& uid) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long long value = 0;
    if (!(fields >> value)) return false;
    uid = static_cast<uid_t>(value);
    return true;
  }
  return false;
}

}  // namespace

ToolIdentity ShellToolIdentity() { return ToolIdentity{"10051", "1.0.0"}; }

bool OtherInstanceRunning(const std::filesystem::path& procRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(procRoot, ec);
  if (ec) return false;
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    if (linkError) continue;  // gone meanwhile, or another user's process
    // A file replaced or removed while it runs (an upgrade) reads with this mark.
    std::string file = exe.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (file.size() > kDeleted.size() && file.compare(file.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      file.resize(file.size() - kDeleted.size());
    if (file != "Tessaly") continue;
    // One copy per user: another user's copy (readable to root) is theirs.
    uid_t uid = 0;
    if (RealUid(it->path() / "status", uid) && uid == getuid()) ++count;
  }
  return count > 1;
}

std::int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tessaly
