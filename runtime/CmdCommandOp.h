// The process runner: one program at a time, started without a shell from the file it was
// given open, its output kept in a bounded log, waited for with a time limit, ended on request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "runtime/InstallHistory.h"

namespace tessaly {

// One program to run and wait for.
struct ProgramRun {
  int programFd = -1;             // the program, run as it is open: what was checked is what runs
  std::vector<std::string> argv;  // argv[0] is the name the program sees
  platform::BoundedLog* log = nullptr;     // gets its output and errors; none: /dev/null
  std::chrono::milliseconds timeLimit{0};  // 0: none
  std::stop_token cancel;                  // a stop request ends it as Cancelled
};

// How a run ended: Succeeded, ExitStatus (status = the exit status), Signal (status = the
// signal), NotStarted (status = the error number), Refused, TimedOut or Cancelled.
struct RunResult {
  InstallOutcome outcome = InstallOutcome::NotStarted;
  int status = 0;
};

class CCmdCommandOp {
 public:
  // The most bytes one program's words may take, a blank between each two: commands keep the
  // bound of a 4096-byte command line less its 7-byte prefix and terminator. More is refused,
  // never cut.
  static constexpr size_t kMaxCommand = 4088;
  // How long an ended program's group gets between TERM and KILL.
  static constexpr std::chrono::milliseconds kStopGrace{1500};

  // None when a runner exists already: the process has at most one.
  [[nodiscard]] static CCmdCommandOp* CreateRunner();
  // False for none, or when no runner exists; otherwise stops its commands and destroys it.
  static bool ReleaseRunner(CCmdCommandOp* runner);

  CCmdCommandOp(const CCmdCommandOp&) = delete;
  CCmdCommandOp& operator=(const CCmdCommandOp&) = delete;
  virtual ~CCmdCommandOp();

  // Runs the program in a process group of its own and waits for it. Refused, before anything
  // runs, when there is no program or no words, a word is no valid text in the system's code
  // page (or holds a zero byte), or the words do not fit kMaxCommand. At the time limit or a
  // cancel, the group gets TERM, then KILL after kStopGrace, and Execute returns once its
  // leader has ended. A stopped runner starts nothing (Cancelled).
  [[nodiscard]] RunResult Execute(const ProgramRun& run);
  // Ends a waiting Execute as a cancel would and waits until it has returned; a stopped runner
  // runs nothing more. Always true.
  bool StopCommands();

  // The words fit and each is valid text.
  static bool AcceptableWords(const std::vector<std::string>& argv);

 private:
  CCmdCommandOp();
  bool Stopped();
  // Wakes the wait of Execute; any thread, no lock needed.
  void Wake() const;
  void DrainWake() const;
  // Starts the program and waits for it; its output goes through a pipe into the log.
  RunResult RunOnce(const ProgramRun& run);
  // Until the child has ended: pumps its output, ends its group at the time limit, a cancel or
  // a stop; then reaps it.
  RunResult WaitForChild(pid_t pid, const ProgramRun& run, std::chrono::steady_clock::time_point start, int outputFd);
  static void EndTheRest(pid_t group, std::chrono::steady_clock::time_point killAt);

  // Guards the members below; no other lock is taken under it, and it is never held while
  // waiting for a child.
  std::mutex lock_;
  std::condition_variable runEnded_;
  bool running_ = false;  // an Execute is between its start and its return
  bool stopped_ = false;
  int wakeFd_ = -1;  // eventfd, written to end the wait of Execute
};

}  // namespace tessaly
