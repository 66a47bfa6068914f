// Work handed from any thread to the window's thread, through its event loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tessaly {

class CWindowInbox {
 public:
  // What a worker keeps. Posting through it once the inbox is closed does nothing, so a worker
  // that outlives the window can never reach it.
  class Door {
   public:
    // Any thread; false once closed. `work` runs later on the window's thread.
    bool Post(std::function<void()> work);
    bool IsOpen() const;

   private:
    friend class CWindowInbox;
    // Guards receiver_; held while posting, never while work runs.
    mutable std::mutex lock_;
    QObject* receiver_ = nullptr;
  };

  // On the window's thread.
  CWindowInbox();
  ~CWindowInbox();
  CWindowInbox(const CWindowInbox&) = delete;
  CWindowInbox& operator=(const CWindowInbox&) = delete;

  const std::shared_ptr<Door>& GetDoor() const { return door_; }
  // Drops the work still on its way and refuses what comes later; on the window's thread.
  void Close();

 private:
  std::unique_ptr<QObject> receiver_;
  std::shared_ptr<Door> door_;
};

}  // namespace tessaly
