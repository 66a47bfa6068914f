#include "shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "shell/ShellServices.h"

namespace tessaly {
namespace {

// Guards Held(); taken alone. A lock is held through its descriptor, kept open until the end.
std::mutex& HeldLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::map<std::filesystem::path, int>& Held() {
  static auto* held = new std::map<std::filesystem::path, int>;
  return *held;
}

}  // namespace

InstanceLock TakeInstanceLock(const std::filesystem::path& file) {
  if (file.empty()) return InstanceLock::Unavailable;
  std::lock_guard guard(HeldLock());
  // Locks of one process on two descriptors of one file would exclude each other.
  if (Held().count(file) != 0) return InstanceLock::Held;
  std::error_code ignored;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ignored);
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
  }
  Held().emplace(file, fd);
  return InstanceLock::Held;
}

bool SecondCopyRunning(const std::filesystem::path& procRoot, const std::filesystem::path& lockFile) {
  switch (TakeInstanceLock(lockFile)) {
    case InstanceLock::Held: return false;
    case InstanceLock::HeldElsewhere: return true;
    case InstanceLock::Unavailable: break;
  }
  return OtherInstanceRunning(procRoot);
}

}  // namespace tessaly
