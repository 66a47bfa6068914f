#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CmdCommandOp.h"
#include "runtime/EventQueue.h"
#include "runtime/EventThread.h"
#include "runtime/ProcessValues.h"
#include "common/Text.h"
#include "tessaly/BuildSettings.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every millisecond for about 10 s at most, so a condition that never comes true fails the
// test instead of hanging it.
template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = Clock::now() + 10s;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(EventQueue, PopOnEmptyLeavesTheRecord) {
  CEventQueue queue;
  EngineEvent out = MakeEvent(EngineEventCode::DownloadFailed, 3, 4, "keep");
  EXPECT_FALSE(queue.Pop(out));
  EXPECT_EQ(out.code, 309);
  EXPECT_EQ(out.id, "keep");
}

// Order is checked per poster, not between posters. Each thread t numbers its 500 events 0 to 499
// in percent, and next[t] holds the number due from it: after 2, the next event with the same
// category must carry 3. With four threads, 2000 events must come out.
TEST(EventQueue, KeepsEachPostersOrder) {
  CEventQueue queue;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        EngineEvent event;
        event.category = t;
        event.percent = i;
        ASSERT_TRUE(queue.Post(event));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  std::vector<int> next(kThreads, 0);
  EngineEvent event;
  int count = 0;
  while (queue.Pop(event)) {
    EXPECT_EQ(event.percent, next[event.category]++);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_TRUE(queue.Clear());
}

struct Counting {
  std::atomic<int> passes{0};
  int stopAfter = -1;  // callback returns false on this pass
  CEventThread* thread = nullptr;
  std::chrono::milliseconds pause{1ms};
};

// Counts the pass first, so with stopAfter = 2 pass 1 pauses and pass 2 ends the thread; -1 never
// matches, since counts start at 1. Returning Pause's result ends the loop on a stop as well.
bool CountingPass(void* context) {
  auto* c = static_cast<Counting*>(context);
  const int n = ++c->passes;
  if (n == c->stopAfter) return false;
  return c->thread->Pause(c->pause);
}

TEST(EventThread, RunsOnlyWhileEnabled) {
  CEventThread thread;
  Counting c;
  c.thread = &thread;
  ASSERT_TRUE(thread.Start(&CountingPass, &c));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(c.passes.load(), 0);
  ASSERT_TRUE(thread.Enable(true));
  while (c.passes.load() < 3) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(thread.Enable(false));
  // Enable(false) does not interrupt a pass in progress; this leaves it time to finish before the
  // count is taken.
  std::this_thread::sleep_for(20ms);
  const int frozen = c.passes.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(c.passes.load(), frozen);
  thread.Stop(0ms);
  EXPECT_FALSE(thread.Enable(true));
}

TEST(EventThread, CallbackReturningFalseEndsTheThread) {
  CEventThread thread;
  Counting c;
  c.thread = &thread;
  c.stopAfter = 2;
  ASSERT_TRUE(thread.Start(&CountingPass, &c));
  ASSERT_TRUE(thread.Enable(true));
  // Enable returns false once Body has left its loop, so polling it tells when the thread has
  // ended by itself.
  const auto deadline = Clock::now() + 5s;
  while (thread.Enable(true) && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(thread.Enable(true));
  EXPECT_EQ(c.passes.load(), 2);
  // A thread that ended itself can be started again.
  c.stopAfter = -1;
  // Start joins the finished thread first. The new one is not enabled, so it makes no pass.
  ASSERT_TRUE(thread.Start(&CountingPass, &c));
  thread.Stop(0ms);
}

TEST(EventThread, StopWithoutStartOnlyCleansUp) {
  CEventThread thread;
  thread.Stop(0ms);
  EXPECT_FALSE(thread.Enable(true));
}

TEST(EventThread, StopWakesAPausingPassAndWaitsForARunningOne) {
  CEventThread thread;
  Counting c;
  c.thread = &thread;
  // Far longer than the 2 s allowed below: Stop can meet that limit only if it wakes the pause.
  c.pause = 60s;
  ASSERT_TRUE(thread.Start(&CountingPass, &c));
  ASSERT_TRUE(thread.Enable(true));
  while (c.passes.load() < 1) std::this_thread::sleep_for(1ms);
  const auto start = Clock::now();
  thread.Stop(0ms);
  EXPECT_LT(Clock::now() - start, 2s);

  // A pass that is busy (not pausing) is let finish, never cut.
  struct Busy {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
  } busy;
  CEventThread other;
  ASSERT_TRUE(other.Start(
      [](void* ctx) {
        auto* b = static_cast<Busy*>(ctx);
        b->entered = true;
        std::this_thread::sleep_for(150ms);
        b->finished = true;
        return true;
      },
      &busy));
  ASSERT_TRUE(other.Enable(true));
  while (!busy.entered) std::this_thread::sleep_for(1ms);
  other.Stop(0ms);
  EXPECT_TRUE(busy.finished);
}

// A pass that has nothing to do waits for a wake, so an idle worker makes no pass at all.
struct Waiting {
  CEventThread* thread = nullptr;
  std::atomic<int> handled{0};
  std::atomic<int> deadlineUntil{0};  // passes wait with a deadline while fewer were handled
};

// A wake and an expired deadline both make WaitForWork return true and count as handled; only a
// stop returns false. With deadlineUntil = 3, passes that start at 1 or 2 handled wait at most 20
// ms, and one that starts at 3 waits without limit.
bool WaitingPass(void* context) {
  auto* w = static_cast<Waiting*>(context);
  CEventThread::Deadline deadline;
  if (w->handled.load() < w->deadlineUntil.load()) deadline = Clock::now() + 20ms;
  if (!w->thread->WaitForWork(deadline)) return false;
  ++w->handled;
  return true;
}

TEST(EventThread, WaitsForWorkNotForAClock) {
  CEventThread thread;
  Waiting w;
  w.thread = &thread;
  ASSERT_TRUE(thread.Start(&WaitingPass, &w));
  thread.Wake();  // before the pass waits: kept, not lost
  ASSERT_TRUE(thread.Enable(true));
  ASSERT_TRUE(WaitUntil([&] { return w.handled.load() == 1; }));

  // One wake, then a deadline of the pass's own ends the next wait; after that it sleeps.
  w.deadlineUntil = 3;
  thread.Wake();
  ASSERT_TRUE(WaitUntil([&] { return w.handled.load() == 3; }));

  // A quiet second: the pass sleeps through it.
  const std::uint64_t passes = thread.Passes();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(thread.Passes(), passes);
  EXPECT_EQ(w.handled.load(), 3);

  // Stop wakes the sleeping pass; without that this would never return.
  thread.Stop(0ms);
  EXPECT_EQ(w.handled.load(), 3);
  EXPECT_FALSE(thread.Enable(true));
  // stop_ stays set until the next Start, so even a call from this thread returns at once.
  EXPECT_FALSE(thread.WaitForWork());
}

// Runs the same wait three times, each with one way to end. The post and the stop come from
// another thread after 20 ms, without a deadline that could hide a lost wake-up; in the deadline
// case that thread does nothing and the 50 ms limit has to end the wait.
TEST(EventQueue, WaitForPostEndsOnAPostAStopOrTheDeadline) {
  enum class End { Post, Stop, Deadline };
  for (End end : {End::Post, End::Stop, End::Deadline}) {
    CEventQueue queue;
    std::stop_source stop;
    std::optional<Clock::time_point> deadline;
    if (end == End::Deadline) deadline = Clock::now() + 50ms;
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      if (end == End::Post) {
        EXPECT_TRUE(queue.Post(MakeEvent(EngineEventCode::RefreshRow, 1, 1, "a")));
      }
      if (end == End::Stop) stop.request_stop();
    });
    EXPECT_EQ(queue.WaitForPost(stop.get_token(), deadline), end == End::Post) << static_cast<int>(end);
    other.join();
    EXPECT_EQ(queue.Size(), end == End::Post ? 1u : 0u);
  }
  // An event already there ends it at once.
  CEventQueue queue;
  ASSERT_TRUE(queue.Post(EngineEvent()));
  // Nobody requests this source and there is no deadline, so only the waiting event can end the
  // call.
  EXPECT_TRUE(queue.WaitForPost(std::stop_source().get_token()));
}

TEST(EventQueue, TheWakeHookRunsWhenTheQueueTurnsNonEmpty) {
  CEventQueue queue;
  std::atomic<int> calls{0};
  EngineEvent event;
  // Outside the queue's lock: the hook may use the queue itself.
  queue.SetWakeHook([&] {
    ++calls;
    EXPECT_EQ(queue.Size(), 1u);
  });
  EXPECT_EQ(calls.load(), 0);  // installed on an empty queue: not called
  ASSERT_TRUE(queue.Post(event));
  ASSERT_TRUE(queue.Post(event));
  EXPECT_EQ(calls.load(), 1);
  while (queue.Pop(event)) {
  }
  ASSERT_TRUE(queue.Post(event));
  EXPECT_EQ(calls.load(), 2);

  // A new hook on a queue that holds events is called at once; the old one no more.
  std::atomic<int> fresh{0};
  // This hook drains what it finds, so the queue is empty before each of the two posts below. The
  // last post, after removal, would therefore raise `fresh` to 3 if the hook were still there.
  queue.SetWakeHook([&] {
    ++fresh;
    EngineEvent drained;
    while (queue.Pop(drained)) {
    }
  });
  EXPECT_EQ(fresh.load(), 1);
  EXPECT_EQ(queue.Size(), 0u);
  ASSERT_TRUE(queue.Post(event));
  EXPECT_EQ(fresh.load(), 2);
  EXPECT_EQ(calls.load(), 2);
  queue.SetWakeHook(nullptr);
  ASSERT_TRUE(queue.Post(event));
  EXPECT_EQ(fresh.load(), 2);
}

// Removing a hook waits for a call in progress on another thread, so what the hook uses may be
// freed right after.
TEST(EventQueue, RemovingTheWakeHookWaitsForItsCall) {
  CEventQueue queue;
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, release = false;
  std::vector<std::string> order;  // guarded by lock
  // Parks the call until the test sets `release`, which keeps the hook in progress for as long as
  // the test needs.
  queue.SetWakeHook([&] {
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    order.push_back("hook returned");
  });
  // The hook runs on the posting thread, so the post needs a thread of its own; made here it would
  // block the test.
  std::thread poster([&] { EXPECT_TRUE(queue.Post(EngineEvent())); });
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return entered; });
  }
  std::thread remover([&] {
    queue.SetWakeHook(nullptr);
    std::lock_guard guard(lock);
    order.push_back("removed");
  });
  // Gives the remover time to return too early; if it did, "removed" would already be in `order`.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(order.empty());
    release = true;
    changed.notify_all();
  }
  poster.join();
  remover.join();
  EXPECT_EQ(order, (std::vector<std::string>{"hook returned", "removed"}));
}

TEST(Runner, OneRunnerAtATime) {
  CCmdCommandOp* runner = CCmdCommandOp::CreateRunner();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(CCmdCommandOp::CreateRunner(), nullptr);
  EXPECT_FALSE(CCmdCommandOp::ReleaseRunner(nullptr));
  EXPECT_TRUE(CCmdCommandOp::ReleaseRunner(runner));
  EXPECT_FALSE(CCmdCommandOp::ReleaseRunner(runner));
  CCmdCommandOp* again = CCmdCommandOp::CreateRunner();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(CCmdCommandOp::ReleaseRunner(again));
}

TEST(ProcessValues, StartValues) {
  // A fresh object, not the shared Settings(), so values set elsewhere in the process cannot show
  // here.
  CSettings settings;
  EXPECT_EQ(settings.InstallFolder(), ToWide(settings::kInstallFolder));
  EXPECT_EQ(settings.DownloadFolder(), L"");
  EXPECT_TRUE(settings.DeletePackage());
  EXPECT_EQ(settings.CurrentPage(), 0);
  settings.SetDownloadFolder(L"/tmp/x/Download");
  EXPECT_EQ(settings.DownloadFolder(), L"/tmp/x/Download");
}

}  // namespace
}  // namespace tessaly
