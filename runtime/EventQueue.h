// Engine events and the two process-wide queues that carry them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly {

enum class EngineEventCode : int {
  InstallStarted = 301,     // install thread took a job
  InstallFinished = 303,    // installer command returned
  DownloadComplete = 304,   // transfer complete and in place
  DownloadProgress = 305,   // whole percent changed
  DownloadPaused = 306,
  DownloadContinued = 307,
  DownloadCancelled = 308,
  DownloadFailed = 309,     // failed transfer, or a package that failed its trust check
  DownloadQueued = 310,
  InstallQueued = 311,
  RefreshRow = 312,         // UI queue: redraw one row
  SwitchPage = 313,         // UI queue: the category column picked a page
};

// A value: copied on every post and pop. Fields a producer does not mention stay 0 or empty.
struct EngineEvent {
  int code = 0;
  int category = 0;      // list of the item; the page index for SwitchPage
  int homeCategory = 0;
  int percent = 0;       // DownloadProgress only
  std::string id;
  std::wstring text;     // DownloadProgress only
};

EngineEvent MakeEvent(EngineEventCode code, int category, int homeCategory, const std::string& id);

class CEventQueue {
 public:
  // False only when the lock cannot be taken.
  [[nodiscard]] bool Post(const EngineEvent& event);
  // False, leaving `out` as it was, when the queue is empty.
  [[nodiscard]] bool Pop(EngineEvent& out);
  bool Clear();
  size_t Size() const;
  // Called on the posting thread after a post that found the queue empty, outside the lock:
  // it must not block. What it holds stays alive through a call in progress after a reset.
  void SetPostWake(std::function<void()> wake);

 private:
  // Guards events_ and postWake_. Last in every lock order: producers post while holding their
  // own locks.
  mutable std::mutex lock_;
  std::deque<EngineEvent> events_;
  std::shared_ptr<const std::function<void()>> postWake_;
};

// Written by the download manager and the install queue, read by the engine's event loop.
CEventQueue& EngineEventQueue();
// Written by the event loop and the main window, read by the main window's timer.
CEventQueue& UiEventQueue();

}  // namespace tessaly
