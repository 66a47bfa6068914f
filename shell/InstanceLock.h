// One copy of the program per user: a lock that the first copy holds for its whole life, and
// the count of running processes where no lock can be had.
#pragma once

#include <filesystem>

namespace tessaly {

enum class InstanceLock {
  Held,           // this process holds it, now or since an earlier call
  HeldElsewhere,  // another process holds it
  Unavailable,    // no lock file could be made or locked
};

// Takes the exclusive lock on `file` (its folder made when missing) and keeps it until the
// process ends; never waits. Installers started later do not inherit it.
InstanceLock TakeInstanceLock(const std::filesystem::path& file);

// Whether another copy runs: the lock decides where `lockFile` can be locked; otherwise the
// process count under `procRoot`. Of two copies started at once, exactly one takes the lock.
bool SecondCopyRunning(const std::filesystem::path& procRoot, const std::filesystem::path& lockFile);

}  // namespace tessaly
