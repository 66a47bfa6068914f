// The repeating timer behind SetTimer, safe to kill from its own handler.
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace SOUI {

// Qt must not see a timer deleted while it delivers that timer's timeout, yet a handler may kill
// its own timer or destroy the window that owns it. Dropped while it fires, the QTimer is
// stopped and cut off at once and deleted once control is back in the event loop; dropped at
// any other time it goes at once.
class STimer {
 public:
  explicit STimer(std::function<void()> onTimeout);
  ~STimer();
  STimer(const STimer&) = delete;
  STimer& operator=(const STimer&) = delete;

  void Start(int periodMs);
  void Stop();
  // The period while it runs, 0 once stopped.
  int PeriodMs() const;

 private:
  QTimer* timer_;
  // How deep its own timeout is on the stack; outlives this object while a handler runs.
  std::shared_ptr<int> firing_;
};

}  // namespace SOUI
