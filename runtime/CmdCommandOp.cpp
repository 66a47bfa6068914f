#include "runtime/CmdCommandOp.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Process.h"

namespace tessaly {
namespace {

// Guards gRunner, the one runner of the process; taken alone.
std::mutex gRunnerLock;
CCmdCommandOp* gRunner = nullptr;

// Waits until the child has ended without reaping it, so its pid (and group id) cannot be
// reused while StopCommands may still signal it.
void WaitForExitUnreaped(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

bool GroupAlive(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

}  // namespace

CCmdCommandOp* CCmdCommandOp::CreateRunner() {
  std::lock_guard guard(gRunnerLock);
  if (gRunner != nullptr) return nullptr;
  gRunner = new CCmdCommandOp();
  return gRunner;
}

bool CCmdCommandOp::ReleaseRunner(CCmdCommandOp* runner) {
  {
    std::lock_guard guard(gRunnerLock);
    if (runner == nullptr || gRunner == nullptr || runner != gRunner) return false;
    gRunner = nullptr;
  }
  runner->StopCommands();
  delete runner;
  return true;
}

CCmdCommandOp::~CCmdCommandOp() = default;

bool CCmdCommandOp::Run(std::string_view command) {
  if (command.size() > kMaxCommand) return false;
  if (command.find('\0') != std::string_view::npos) return false;
  std::memset(buffer_, 0, sizeof(buffer_));
  std::memcpy(buffer_, command.data(), command.size());

  std::unique_lock guard(lock_);
  if (stopped_) return false;
  auto child = platform::ProcessGroupChild::StartShell(std::string(buffer_, command.size()));
  if (!child) return false;
  waitingGroup_ = child->pid();
  guard.unlock();

  WaitForExitUnreaped(child->pid());

  guard.lock();
  waitingGroup_ = 0;
  guard.unlock();
  child->Wait();
  return true;
}

bool CCmdCommandOp::StopCommands() {
  pid_t group = 0;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    group = waitingGroup_;
    if (group != 0) kill(-group, SIGTERM);
  }
  if (group == 0) return true;
  // The shell may end at TERM while the installer it started ignores it: wait for the whole
  // group, not just its leader. A group id is not handed out again while any member lives.
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!GroupAlive(group)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-group, SIGKILL);
  return true;
}

}  // namespace tessaly
