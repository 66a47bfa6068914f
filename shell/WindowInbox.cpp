/*
 * Queues closures as Qt events on a QObject owned by the inbox, through a shared door that can
 * outlive it and then refuses posts.
 */
#include "shell/WindowInbox.h"

#include <QMetaObject>
#include <QObject>

namespace tessaly {

bool CWindowInbox::Door::Post(std::function<void()> work) {
  std::lock_guard guard(lock_);
  if (receiver_ == nullptr) return false;
  return QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

bool CWindowInbox::Door::IsOpen() const {
  std::lock_guard guard(lock_);
  return receiver_ != nullptr;
}

CWindowInbox::CWindowInbox() : receiver_(std::make_unique<QObject>()), door_(std::make_shared<Door>()) {
  door_->receiver_ = receiver_.get();
}

CWindowInbox::~CWindowInbox() { Close(); }

void CWindowInbox::Close() {
  {
    // Clearing the pointer under the lock before the reset lets a Post in progress finish while
    // the receiver still exists.
    std::lock_guard guard(door_->lock_);
    door_->receiver_ = nullptr;
  }
  // Work already posted goes with its receiver.
  receiver_.reset();
}

}  // namespace tessaly
