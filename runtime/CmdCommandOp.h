// The process runner: one shell command at a time, waited for, ended from another thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace tessaly {

class CCmdCommandOp {
 public:
  // The command buffer holds the interpreter prefix, the command and a terminator.
  static constexpr size_t kBufferSize = 4096;
  static constexpr size_t kMaxCommand = kBufferSize - sizeof("cmd /C ");  // 4088 bytes
  // How long an ended command gets between TERM and KILL.
  static constexpr std::chrono::milliseconds kStopGrace{1500};

  // None when a runner exists already: the process has at most one.
  [[nodiscard]] static CCmdCommandOp* CreateRunner();
  // False for none, or when no runner exists; otherwise stops its commands and destroys it.
  static bool ReleaseRunner(CCmdCommandOp* runner);

  CCmdCommandOp(const CCmdCommandOp&) = delete;
  CCmdCommandOp& operator=(const CCmdCommandOp&) = delete;
  virtual ~CCmdCommandOp();

  // Runs `/bin/sh -c command` in a process group of its own and waits for it. False when
  // the command does not fit the buffer (it is refused, never cut), holds a zero byte, the
  // runner was stopped, or the shell could not be started.
  [[nodiscard]] bool Run(std::string_view command);
  // Ends the process group of a waiting Run (TERM, then KILL after kStopGrace) so that Run
  // returns. A stopped runner runs nothing more: a Run that was about to start refuses.
  bool StopCommands();

 private:
  CCmdCommandOp() = default;

  // Guards the members below; no other lock is taken under it, and it is never held
  // while waiting for a child.
  std::mutex lock_;
  pid_t waitingGroup_ = 0;  // the group of the child a Run waits for, 0 when none
  bool stopped_ = false;
  char buffer_[kBufferSize] = {};  // only the Run in progress uses it
};

}  // namespace tessaly
