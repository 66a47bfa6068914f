// Termination requests (SIGTERM, SIGINT, SIGHUP) for the whole life of the process. The handler
// only notes the request and writes a byte to a pipe; the window's thread watches the pipe and
// ends the program as a confirmed close does, so every moment of the process ends with code 0.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tessaly {

// Installs the handlers and their pipe; false when they were in place already (or could not be
// made). A signal that was ignored when the process started stays ignored. Safe before any
// library is initialised: only system calls.
bool InstallQuitSignals();
// Puts the earlier handlers back and forgets the requests; for a process that runs the program
// more than once (tests). Only after InstallQuitSignals returned true.
void UninstallQuitSignals();
// A termination was asked for since the handlers were installed.
bool QuitRequested();

// While it lives, each request runs `onQuit` on the thread that made it, through its event loop.
class CQuitSignals {
 public:
  explicit CQuitSignals(std::function<void()> onQuit);
  ~CQuitSignals();
  CQuitSignals(const CQuitSignals&) = delete;
  CQuitSignals& operator=(const CQuitSignals&) = delete;

 private:
  std::function<void()> onQuit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tessaly
