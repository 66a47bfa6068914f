// A client call held at a gate the test opens, so that it decides when the peer answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaly::shell_test {

class HeldCall {
 public:
  // In the call: waits until the test opens the gate (a minute at most).
  void Hold() {
    std::unique_lock<std::mutex> hold(lock_);
    ++asked_;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::minutes(1), [&] { return open_; });
    ++returned_;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the call has been made.
  bool WaitAsked(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] { return asked_ > 0; });
  }
  bool Asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_ > 0;
  }
  int Returned() {
    std::lock_guard<std::mutex> hold(lock_);
    return returned_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  int asked_ = 0;
  int returned_ = 0;
};

}  // namespace tessaly::shell_test
