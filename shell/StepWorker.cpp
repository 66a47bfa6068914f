#include "shell/StepWorker.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace tessaly {

struct CStepWorker::Shared {
  // Guards the members below; never held while a step runs.
  std::mutex lock;
  std::condition_variable wake;
  struct Step {
    std::function<void()> run;
    std::function<void()> failed;
  };
  std::deque<Step> steps;
  bool running = false;   // a step is under way
  bool stop = false;
  bool finished = false;  // the thread has left its loop
};

namespace {

struct AbandonedThread {
  std::thread thread;
  std::shared_ptr<CStepWorker::Shared> shared;
};

// Guards Abandoned(); taken alone. Both live as long as the process, so a step still running at
// exit never meets a destroyed registry.
std::mutex& AbandonedLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<AbandonedThread>& Abandoned() {
  static auto* threads = new std::vector<AbandonedThread>;
  return *threads;
}

void Body(const std::shared_ptr<CStepWorker::Shared>& shared) {
  std::unique_lock hold(shared->lock);
  for (;;) {
    shared->wake.wait(hold, [&] { return shared->stop || !shared->steps.empty(); });
    if (shared->stop) break;
    CStepWorker::Shared::Step step = std::move(shared->steps.front());
    shared->steps.pop_front();
    shared->running = true;
    hold.unlock();
    if (!RunGuarded(step.run) && step.failed) (void)RunGuarded(step.failed);
    step = {};  // what it holds goes outside the lock
    hold.lock();
    shared->running = false;
  }
  shared->finished = true;
}

}  // namespace

CStepWorker::~CStepWorker() {
  if (!thread_.joinable()) return;
  std::deque<Shared::Step> dropped;
  bool busy = false;
  {
    std::lock_guard guard(shared_->lock);
    shared_->stop = true;
    dropped.swap(shared_->steps);
    busy = shared_->running;
  }
  shared_->wake.notify_all();
  if (!busy) {
    thread_.join();
    return;
  }
  std::lock_guard guard(AbandonedLock());
  Abandoned().push_back(AbandonedThread{std::move(thread_), shared_});
}

bool CStepWorker::Post(std::function<void()> step, std::function<void()> failed) {
  if (!shared_) shared_ = std::make_shared<Shared>();
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([shared = shared_] { Body(shared); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard guard(shared_->lock);
    shared_->steps.push_back(Shared::Step{std::move(step), std::move(failed)});
  }
  shared_->wake.notify_one();
  return true;
}

bool RunGuarded(const std::function<void()>& step) {
  try {
    if (step) step();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Tessaly: a step failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Tessaly: a step failed\n");
  }
  return false;
}

bool EndAbandonedSteps() {
  std::lock_guard guard(AbandonedLock());
  auto& threads = Abandoned();
  for (auto it = threads.begin(); it != threads.end();) {
    bool finished = false;
    {
      std::lock_guard hold(it->shared->lock);
      finished = it->shared->finished;
    }
    if (!finished) {
      ++it;
      continue;
    }
    it->thread.join();  // only its thread's own cleanup is left
    it = threads.erase(it);
  }
  return threads.empty();
}

void WaitForAbandonedSteps() {
  std::vector<AbandonedThread> threads;
  {
    std::lock_guard guard(AbandonedLock());
    threads.swap(Abandoned());
  }
  for (AbandonedThread& t : threads) t.thread.join();
}

}  // namespace tessaly
