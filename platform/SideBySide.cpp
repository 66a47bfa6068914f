/*
 * Threads claim indices from one shared counter under a lock and work outside it, so a slow piece
 * delays only its own thread.
 */
#include "platform/SideBySide.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaly::platform {

std::size_t RunSideBySide(std::size_t n, unsigned most, const std::function<void(std::size_t)>& work,
                          const std::function<bool(std::size_t)>& mayTake) {
  std::mutex claims;  // guards next and closed; never held while work runs
  std::size_t next = 0;
  bool closed = false;
  const auto drain = [&] {
    for (;;) {
      std::size_t mine = 0;
      {
        std::lock_guard guard(claims);
        if (closed || next >= n) return;
        // A refused index stays unclaimed, so next still equals the count taken.
        if (mayTake && !mayTake(next)) {
          closed = true;
          return;
        }
        mine = next++;
      }
      work(mine);
    }
  };
  std::vector<std::thread> helpers;
  // For n = 10, most = 4, three helpers join the caller.
  const std::size_t wanted = std::min<std::size_t>(n, std::max(most, 1u));
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;
    }
  }
  drain();
  for (auto& h : helpers) h.join();
  // After the joins no other thread touches next.
  return next;
}

}  // namespace tessaly::platform
