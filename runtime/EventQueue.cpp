/*
 * Queues engine events first in, first out, and signals only when a queue turns from empty to
 * non-empty. A reader blocks in WaitForPost or is called through the wake hook, then should Pop
 * until it returns false, because posts to a non-empty queue give no new signal. One lock guards
 * the events and the hook's running count; the hook itself is called without it.
 */
#include "runtime/EventQueue.h"

#include <utility>

namespace tessaly {

EngineEvent MakeEvent(EngineEventCode code, int category, int homeCategory, const std::string& id) {
  EngineEvent event;
  event.code = static_cast<int>(code);
  event.category = category;
  event.homeCategory = homeCategory;
  event.id = id;
  return event;
}

bool CEventQueue::Post(const EngineEvent& event) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard guard(lock_);
    const bool turned = events_.empty();
    events_.push_back(event);
    if (!turned) return true;
    if (hook_) {
      hook = hook_;
      // Counted under the lock, so SetWakeHook waits for this call even if it has not begun yet.
      ++hook->running;
    }
  }
  posted_.notify_all();
  if (hook) CallHook(hook);
  return true;
}

void CEventQueue::CallHook(const std::shared_ptr<Hook>& hook) {
  hook->call();
  std::lock_guard guard(lock_);
  if (--hook->running == 0) hookEnded_.notify_all();
}

bool CEventQueue::WaitForPost(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock guard(lock_);
  const auto ready = [this] { return !events_.empty(); };
  if (deadline) return posted_.wait_until(guard, std::move(stop), *deadline, ready);
  return posted_.wait(guard, std::move(stop), ready);
}

void CEventQueue::SetWakeHook(WakeHook hook) {
  auto next = hook ? std::make_shared<Hook>(Hook{std::move(hook), 0}) : nullptr;
  std::unique_lock guard(lock_);
  std::shared_ptr<Hook> old = std::exchange(hook_, next);
  // Once this returns, no call of the old hook is running. A hook must therefore not replace
  // itself from inside its own call.
  if (old) hookEnded_.wait(guard, [&old] { return old->running == 0; });
  // Events queued before the hook was set would otherwise not wake it.
  if (!next || events_.empty()) return;
  ++next->running;
  guard.unlock();
  CallHook(next);
}

bool CEventQueue::Pop(EngineEvent& out) {
  std::lock_guard guard(lock_);
  if (events_.empty()) return false;
  out = std::move(events_.front());
  events_.pop_front();
  return true;
}

bool CEventQueue::Clear() {
  std::lock_guard guard(lock_);
  events_.clear();
  return true;
}

size_t CEventQueue::Size() const {
  std::lock_guard guard(lock_);
  return events_.size();
}

CEventQueue& EngineEventQueue() {
  static CEventQueue queue;
  return queue;
}

CEventQueue& UiEventQueue() {
  static CEventQueue queue;
  return queue;
}

}  // namespace tessaly
