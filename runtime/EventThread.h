// A worker that calls one callback pass after pass until it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tessaly {

class CEventThread {
 public:
  // One pass of the worker; returning false ends the thread. A pass that has nothing to do
  // blocks in WaitForWork (or CEventQueue::WaitForPost), so an idle worker never wakes.
  using Callback = bool (*)(void* context);
  // None: no limit.
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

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
  // ended child processes, waits that end on Stop), which bounds Stop.
  void Stop(std::chrono::milliseconds wait);
  // Asks the thread to end after its pass in progress, without waiting for it; Stop still joins.
  void RequestStop();

  // Ends the pass's WaitForWork, or the next one when none waits now: a wake is never lost,
  // and wakes that come before the pass looks again count as one. Any thread may call it,
  // holding any of its own locks: it takes only this thread's lock, the last in every order.
  void Wake();
  // Blocks the pass until Wake, a stop or `deadline`. True when the thread should go on.
  bool WaitForWork(Deadline deadline = std::nullopt);
  // Sleeps `pause`, or less when Stop is called meanwhile. True when the thread should go on.
  bool Pause(std::chrono::milliseconds pause);
  // True once Stop or RequestStop was called for the current thread.
  bool StopRequested() const;
  // Requested with Stop and RequestStop: a pass that waits on something else waits with it.
  std::stop_token StopToken() const;
  // Passes begun since construction; lets tests see that an idle worker stays asleep.
  std::uint64_t Passes() const { return passes_.load(); }

 private:
  void Body();
  // Marks the stop and wakes every wait of the pass.
  void SignalStop();

  // Guards every member below but passes_; taken last, never across a callback.
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;  // a thread exists and has not left its loop
  bool stop_ = false;
  bool run_ = false;
  bool woken_ = false;  // a Wake not yet seen by WaitForWork
  std::stop_source stopSource_;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
  std::atomic<std::uint64_t> passes_{0};
};

}  // namespace tessaly
