/*
 * Runs one callback over and over on a std::thread, with its flags under lock_ and the single
 * condition variable wake_ for its waits. Start launches Body, which sleeps until Enable sets
 * run_, then drops the lock for each callback call. Inside that call the pass may block in
 * WaitForWork or Pause, and both end as soon as SignalStop sets stop_. Stop signals and joins;
 * RequestStop only signals.
 */
#include "runtime/EventThread.h"

#include <system_error>

namespace tessaly {

CEventThread::~CEventThread() { Stop(std::chrono::milliseconds(100)); }

bool CEventThread::Start(Callback callback, void* context) {
  std::unique_lock guard(lock_);
  if (running_) return false;
  // A thread whose callback ended it has left its loop and released the lock: joining is quick.
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  run_ = false;
  woken_ = false;
  // A stop_source can be requested only once, so each new thread needs its own.
  stopSource_ = std::stop_source();
  callback_ = callback;
  context_ = context;
  // Set before the thread exists: Body first takes lock_, still held here, and so finds the fields
  // ready.
  running_ = true;
  try {
    thread_ = std::thread(&CEventThread::Body, this);
  } catch (const std::system_error&) {
    running_ = false;
    callback_ = nullptr;
    return false;
  }
  return true;
}

bool CEventThread::Enable(bool on) {
  std::lock_guard guard(lock_);
  if (!running_) return false;
  run_ = on;
  wake_.notify_all();
  return true;
}

void CEventThread::SignalStop() {
  std::stop_source source;
  {
    std::lock_guard guard(lock_);
    stop_ = true;
    source = stopSource_;
    wake_.notify_all();
  }
  // Outside the lock: the stop callbacks of foreign waits take their own locks.
  source.request_stop();
}

void CEventThread::Stop(std::chrono::milliseconds /*wait*/) {
  SignalStop();
  std::thread worker;
  {
    std::lock_guard guard(lock_);
    callback_ = nullptr;
    if (!thread_.joinable()) return;
    // A pass that stops its own thread cannot join itself; the loop ends after this pass.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    // Moved out so that the join runs unlocked; Body needs lock_ to leave its loop.
    worker = std::move(thread_);
  }
  worker.join();
}

void CEventThread::RequestStop() { SignalStop(); }

void CEventThread::Wake() {
  std::lock_guard guard(lock_);
  woken_ = true;
  wake_.notify_all();
}

bool CEventThread::WaitForWork(Deadline deadline) {
  std::unique_lock guard(lock_);
  const auto ready = [this] { return stop_ || woken_; };
  if (deadline)
    wake_.wait_until(guard, *deadline, ready);
  else
    wake_.wait(guard, ready);
  woken_ = false;
  return !stop_;
}

bool CEventThread::Pause(std::chrono::milliseconds pause) {
  std::unique_lock guard(lock_);
  // Wake also notifies wake_, but only stop_ satisfies this predicate, so a wake does not shorten
  // the pause.
  return !wake_.wait_for(guard, pause, [this] { return stop_; });
}

bool CEventThread::StopRequested() const {
  std::lock_guard guard(lock_);
  return stop_;
}

std::stop_token CEventThread::StopToken() const {
  std::lock_guard guard(lock_);
  return stopSource_.get_token();
}

void CEventThread::Body() {
  std::unique_lock guard(lock_);
  while (true) {
    wake_.wait(guard, [this] { return stop_ || run_; });
    if (stop_ || callback_ == nullptr) break;
    const Callback callback = callback_;
    void* const context = context_;
    guard.unlock();
    passes_.fetch_add(1);
    const bool goOn = callback(context);
    guard.lock();
    if (!goOn) break;
  }
  callback_ = nullptr;
  running_ = false;
}

}  // namespace tessaly
