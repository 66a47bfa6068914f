/*
 * Carries termination signals out of the handler and into the event loop through a pipe.
 * InstallQuitSignals must succeed before a CQuitSignals is built, or that object watches nothing;
 * it must also be gone before UninstallQuitSignals closes the descriptor it watches. A byte
 * written before the object exists waits in the pipe and still reaches onQuit.
 */
#include "shell/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

namespace tessaly {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written before the handlers go in and after they come out, read by them.
std::atomic<int> gReadEnd{-1};
std::atomic<int> gWriteEnd{-1};
std::atomic<bool> gRequested{false};
struct sigaction gEarlier[sizeof(kSignals) / sizeof(kSignals[0])];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler touches these");

void OnSignal(int) {
  // write may change errno while the interrupted code has yet to read its own.
  const int saved = errno;
  gRequested.store(true);
  const int fd = gWriteEnd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);  // a full pipe already holds a request
  }
  errno = saved;
}

void Drain(int fd) {
  char buffer[64];
  // Ends when the non-blocking pipe is empty, so three waiting bytes become one onQuit call.
  while (read(fd, buffer, sizeof(buffer)) > 0) {
  }
}

}  // namespace

bool InstallQuitSignals() {
  if (gWriteEnd.load() >= 0) return false;
  int fds[2];
  // Without O_NONBLOCK a full pipe would block the handler, and Drain would hang on an empty one.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gRequested.store(false);
  gReadEnd.store(fds[0]);
  gWriteEnd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    sigaction(kSignals[i], nullptr, &gEarlier[i]);
    // Ignored by whoever started it (nohup, a shell's background job): it stays ignored.
    if (gEarlier[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
  return true;
}

void UninstallQuitSignals() {
  if (gWriteEnd.load() < 0) return;
  // The handlers come out before the pipe closes; a later signal could otherwise write to a reused
  // descriptor.
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) sigaction(kSignals[i], &gEarlier[i], nullptr);
  const int readEnd = gReadEnd.exchange(-1);
  const int writeEnd = gWriteEnd.exchange(-1);
  close(readEnd);
  close(writeEnd);
  gRequested.store(false);
}

bool QuitRequested() { return gRequested.load(); }

CQuitSignals::CQuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
  const int fd = gReadEnd.load();
  if (fd < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, fd] {
    Drain(fd);
    if (onQuit_) onQuit_();
  });
}

// Defined here because unique_ptr needs the complete QSocketNotifier to delete it.
CQuitSignals::~CQuitSignals() = default;

}  // namespace tessaly
