#include "runtime/EventQueue.h"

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
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard guard(lock_);
    if (events_.empty()) wake = postWake_;
    events_.push_back(event);
  }
  if (wake) (*wake)();
  return true;
}

void CEventQueue::SetPostWake(std::function<void()> wake) {
  auto made = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
  std::lock_guard guard(lock_);
  postWake_ = std::move(made);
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
