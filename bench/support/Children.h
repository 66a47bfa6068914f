// The peer processes a benchmark races: waiting for them, with the CPU they used.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <vector>

namespace tessaly_bench {

inline double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct ChildrenUse {
  bool ok = true;  // every child exited with 0
  double cpuSeconds = 0;
};

// Reaps every child, summing its user and system time.
inline ChildrenUse WaitForChildren(const std::vector<pid_t>& children) {
  ChildrenUse use;
  for (pid_t pid : children) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) use.ok = false;
    use.cpuSeconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  return use;
}

}  // namespace tessaly_bench
