// The window's network calls, one at a time on a thread of their own, so that a slow peer never
// holds the window. Nothing waits for a step either: when the worker goes while a step runs,
// its thread is left to end on its own and counted among the abandoned ones.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace tessaly {

class CStepWorker {
 public:
  CStepWorker() = default;
  // Drops the steps not begun; joins an idle thread and abandons a busy one.
  ~CStepWorker();
  CStepWorker(const CStepWorker&) = delete;
  CStepWorker& operator=(const CStepWorker&) = delete;

  // Runs `step` after those posted before it; when it throws, `failed` runs in its place (on
  // the worker) and the worker goes on with the next. False when no thread could be made.
  bool Post(std::function<void()> step, std::function<void()> failed = {});

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Runs `step`; false, after one line on stderr, when it threw.
bool RunGuarded(const std::function<void()>& step);

// Joins the abandoned threads whose step has ended; true when none is still running, so the
// process may run its exit-time cleanup under no step.
bool EndAbandonedSteps();
// Waits until every abandoned step has ended; for tests, before they free what a step reads.
void WaitForAbandonedSteps();

}  // namespace tessaly
