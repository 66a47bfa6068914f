// A worker that calls one callback pass after pass until it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessaly {

class CEventThread {
 public:
  // One pass of the worker; returning false ends the thread.
  using Callback = bool (*)(void* context);

  CEventThread() = default;
  CEventThread(const CEventThread&) = delete;
  CEventThread& operator=(const CEventThread&) = delete;
  virtual ~CEventThread();

  // Creates the thread, idle until Enable(true). False when a thread runs already or none
  // could be created.
  [[nodiscard]] bool Start(Callback callback, void* context);
  // False when no thread runs.
  bool Enable(bool on);
  // Ends the thread. A POSIX thread cannot be ended from outside, so a pass in progress is
  // always waited for, whatever `wait` says; every pass of ours is bounded (network limits,
  // ended child processes, pauses that wake on Stop), which bounds Stop.
  void Stop(std::chrono::milliseconds wait);
  // Asks the thread to end after its pass in progress, without waiting for it; Stop still joins.
  void RequestStop();

  // The pause at the end of a pass: sleeps `pause`, or less when Stop is called meanwhile.
  // True when the thread should go on.
  bool Pause(std::chrono::milliseconds pause);
  // True once Stop was called for the current thread.
  bool StopRequested() const;

 private:
  void Body();

  // Guards every member below; taken last, never across a callback.
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;  // a thread exists and has not left its loop
  bool stop_ = false;
  bool run_ = false;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace tessaly
