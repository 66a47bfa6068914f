// One worker thread that sends the window's reports in the order they were made, so a slow
// service never holds up the window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaly {

class CReportWorker {
 public:
  CReportWorker();
  CReportWorker(const CReportWorker&) = delete;
  CReportWorker& operator=(const CReportWorker&) = delete;
  // Sends what is still queued, then ends the thread.
  ~CReportWorker();

  void Post(std::function<void()> report);
  // Waits until everything posted so far has been sent. Each report is bounded by the
  // libraries' own time limits.
  void Flush();

 private:
  void Body();

  // Guards the members below; never held while a report is sent.
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool sending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tessaly
