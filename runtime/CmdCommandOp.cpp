#include "runtime/CmdCommandOp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

// Guards gRunner, the one runner of the process; taken alone.
std::mutex gRunnerLock;
CCmdCommandOp* gRunner = nullptr;

// Without a pidfd (an old kernel) the wait looks at the child this often.
constexpr std::chrono::milliseconds kExitPollFallback{20};

// Also while only zombies are left in it.
bool GroupAlive(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

// True once the child has ended; it stays unreaped, so its pid (and group id) cannot be
// handed out again while the wait may still signal it.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // not ours to wait for any more
  }
  return info.si_pid != 0;
}

siginfo_t Reap(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
  }
  return info;
}

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// Moves what the program wrote so far into the log; false once every writer has closed.
bool PumpOutput(int readFd, platform::BoundedLog* log) {
  char buffer[65536];
  while (true) {
    const ssize_t got = read(readFd, buffer, sizeof(buffer));
    if (got > 0) {
      log->Append(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got != 0;
  }
}

RunResult ResultOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    return {info.si_status == 0 ? InstallOutcome::Succeeded : InstallOutcome::ExitStatus, info.si_status};
  }
  return {InstallOutcome::Signal, info.si_status};
}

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

CCmdCommandOp::CCmdCommandOp() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CCmdCommandOp::~CCmdCommandOp() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool CCmdCommandOp::AcceptableWords(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::size_t bytes = argv.size() - 1;  // the blanks between them
  for (const auto& word : argv) {
    if (!platform::IsValidText(word)) return false;
    bytes += word.size();
  }
  return bytes <= kMaxCommand;
}

void CCmdCommandOp::Wake() const {
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof(one));
}

bool CCmdCommandOp::Stopped() {
  std::lock_guard guard(lock_);
  return stopped_;
}

RunResult CCmdCommandOp::Execute(const ProgramRun& run) {
  if (run.programFd < 0 || !AcceptableWords(run.argv)) return {InstallOutcome::Refused, 0};
  {
    std::lock_guard guard(lock_);
    if (stopped_) return {InstallOutcome::Cancelled, 0};
    // Runs follow one another; a second caller meanwhile starts nothing.
    if (running_) return {InstallOutcome::NotStarted, EBUSY};
    running_ = true;
  }
  const RunResult result = RunOnce(run);
  std::lock_guard guard(lock_);
  running_ = false;
  runEnded_.notify_all();
  return result;
}

void CCmdCommandOp::DrainWake() const {
  std::uint64_t count = 0;
  while (read(wakeFd_, &count, sizeof(count)) > 0) {
  }
}

RunResult CCmdCommandOp::RunOnce(const ProgramRun& run) {
  const auto start = Clock::now();
  // A wake left from an earlier run means nothing now; what this one must end for is asked below.
  DrainWake();
  const std::stop_callback onCancel(run.cancel, [this] { Wake(); });
  if (run.cancel.stop_requested() || Stopped()) return {InstallOutcome::Cancelled, 0};

  int output[2] = {-1, -1};
  if (run.log != nullptr && run.log->IsOpen() && pipe2(output, O_CLOEXEC) == 0) {
    fcntl(output[0], F_SETFL, O_NONBLOCK);
  }
  int error = 0;
  auto child = platform::ProcessGroupChild::StartOpenProgram(run.programFd, run.argv, output[1], error);
  if (output[1] >= 0) close(output[1]);
  const RunResult result =
      child ? WaitForChild(child->pid(), run, start, output[0]) : RunResult{InstallOutcome::NotStarted, error};
  if (output[0] >= 0) close(output[0]);
  return result;
}

RunResult CCmdCommandOp::WaitForChild(pid_t pid, const ProgramRun& run, std::chrono::steady_clock::time_point start,
                                      int outputFd) {
  const int pidFd = OpenPidFd(pid);
  const bool limited = run.timeLimit.count() > 0;
  const Clock::time_point deadline = start + run.timeLimit;
  std::optional<InstallOutcome> ending;  // TimedOut or Cancelled once the group was told to end
  Clock::time_point killAt{};
  bool killed = false;
  while (!HasEnded(pid)) {
    const auto now = Clock::now();
    if (!ending) {
      if (run.cancel.stop_requested() || Stopped()) ending = InstallOutcome::Cancelled;
      else if (limited && now >= deadline) ending = InstallOutcome::TimedOut;
      if (ending) {
        kill(-pid, SIGTERM);
        killAt = now + kStopGrace;
      }
    }
    if (ending && !killed && now >= killAt) {
      kill(-pid, SIGKILL);
      killed = true;
    }
    int timeout = -1;
    if (ending && !killed) timeout = MillisUntil(killAt, now);
    if (!ending && limited) timeout = MillisUntil(deadline, now);
    if (pidFd < 0 && (timeout < 0 || timeout > kExitPollFallback.count())) {
      timeout = static_cast<int>(kExitPollFallback.count());
    }
    pollfd fds[3] = {{pidFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {outputFd, POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) std::this_thread::sleep_for(kExitPollFallback);
    if (fds[1].revents != 0) DrainWake();
    if (outputFd >= 0 && fds[2].revents != 0 && !PumpOutput(outputFd, run.log)) outputFd = -1;
  }
  // What the leader wrote last; whatever it left running may write on, unread.
  if (outputFd >= 0) PumpOutput(outputFd, run.log);
  const siginfo_t info = Reap(pid);
  if (ending && !killed) EndTheRest(pid, killAt);
  if (pidFd >= 0) close(pidFd);
  // An ended run keeps what ended it: its exit status, or the signal.
  return ending ? RunResult{*ending, info.si_status} : ResultOf(info);
}

// What the leader of an ended run left in its group gets the rest of the grace. The group id is
// not handed out again while any member lives, also as a zombie its new parent has not reaped.
void CCmdCommandOp::EndTheRest(pid_t group, std::chrono::steady_clock::time_point killAt) {
  while (platform::GroupHasLiveMembers(group) && Clock::now() < killAt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (GroupAlive(group)) kill(-group, SIGKILL);
}

bool CCmdCommandOp::StopCommands() {
  std::unique_lock guard(lock_);
  stopped_ = true;
  Wake();
  runEnded_.wait(guard, [this] { return !running_; });
  return true;
}

}  // namespace tessaly
