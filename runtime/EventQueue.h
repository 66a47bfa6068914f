// Engine events and the two process-wide queues that carry them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
  InstallFailed = 314,      // the installer did not succeed; text holds the reason
};

// A value: copied on every post and pop. Fields a producer does not mention stay 0 or empty.
struct EngineEvent {
  int code = 0;
  int category = 0;      // list of the item; the page index for SwitchPage
  int homeCategory = 0;
  int percent = 0;       // DownloadProgress only
  std::string id;
  std::wstring text;     // DownloadProgress: the percent; DownloadFailed and InstallFailed: the reason
};

EngineEvent MakeEvent(EngineEventCode code, int category, int homeCategory, const std::string& id);

class CEventQueue {
 public:
  // Called on the posting thread when a post turns the queue non-empty.
  using WakeHook = std::function<void()>;

  // False only when the lock cannot be taken.
  [[nodiscard]] bool Post(const EngineEvent& event);
  // False, leaving `out` as it was, when the queue is empty.
  [[nodiscard]] bool Pop(EngineEvent& out);
  bool Clear();
  size_t Size() const;

  // Blocks until the queue holds an event (true), or until `stop` is requested or `deadline`
  // passes with the queue still empty (false). None: no limit.
  bool WaitForPost(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // The consumer's wake-up: called once for each post that finds the queue empty, on the
  // posting thread, after the queue's lock is released, so it may Post and Pop itself and runs
  // under whatever locks the poster holds (it must take none of the producers' locks, and must
  // not throw). A consumer that leaves events in the queue is not called again for them: it
  // comes back by itself. Installing a hook while events wait calls it once at once, on the
  // installing thread. One hook per queue: a new one replaces the old, and null removes it.
  // Returns once no call of the replaced hook runs any more, so what that hook used may go
  // right after; never call it from inside a hook of the same queue.
  void SetWakeHook(WakeHook hook);

 private:
  struct Hook {
    WakeHook call;
    int running = 0;  // calls in progress; guarded by the queue's lock
  };
  // Calls `hook`, counted as running, and signals its end.
  void CallHook(const std::shared_ptr<Hook>& hook);

  // Guards events_, hook_ and each hook's count. Last in every lock order: producers post while
  // holding their own locks. Never held while a hook runs.
  mutable std::mutex lock_;
  std::deque<EngineEvent> events_;
  std::condition_variable_any posted_;    // the queue turned non-empty
  std::condition_variable hookEnded_;     // a hook call ended
  std::shared_ptr<Hook> hook_;
};

// Written by the download manager and the install queue, read by the engine's event loop.
CEventQueue& EngineEventQueue();
// Written by the event loop and the main window, read by the main window's timer.
CEventQueue& UiEventQueue();

}  // namespace tessaly
