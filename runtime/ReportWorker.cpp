/*
 * Passes closures from Post to a single thread that runs them one by one outside the lock. The
 * destructor sets stop_ and joins, and Body returns only once queue_ is empty.
 */
#include "runtime/ReportWorker.h"

namespace tessaly {

CReportWorker::CReportWorker() : thread_(&CReportWorker::Body, this) {}

CReportWorker::~CReportWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CReportWorker::Post(std::function<void()> report) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(report));
  }
  wake_.notify_one();
}

void CReportWorker::Flush() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [this] { return queue_.empty() && !sending_; });
}

void CReportWorker::Body() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is sent
    std::function<void()> report = std::move(queue_.front());
    queue_.pop_front();
    // Set before the lock is released, otherwise Flush could find queue_ empty while the last
    // report still runs.
    sending_ = true;
    hold.unlock();
    report();
    hold.lock();
    sending_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace tessaly
