#include "platform/SideBySide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tessaly::platform {
namespace {

// Each piece waits until `most` run at once, so the run shows that they really are side by side
// and never more; the deadline only keeps a fault from hanging the suite.
TEST(SideBySide, EveryIndexOnceWithAtMostThatManyAtOnce) {
  for (unsigned most : {1u, 3u, 4u}) {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0, peak = 0;
    std::vector<int> runs(10, 0);
    std::set<std::thread::id> threads;
    const std::size_t taken = RunSideBySide(runs.size(), most, [&](std::size_t i) {
      std::unique_lock guard(lock);
      peak = std::max(peak, ++running);
      ++runs[i];
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
      // The last few cannot gather `most` any more.
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return peak >= static_cast<int>(most); });
      --running;
    });
    EXPECT_EQ(taken, runs.size()) << most;
    EXPECT_EQ(runs, std::vector<int>(10, 1)) << most;
    EXPECT_EQ(peak, static_cast<int>(most));
    EXPECT_EQ(threads.size(), most);
    EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller works too";
  }
}

TEST(SideBySide, OnceRefusedNothingMoreIsTaken) {
  std::vector<std::size_t> asked;
  std::mutex lock;
  std::vector<std::size_t> done;
  const std::size_t taken = RunSideBySide(
      20, 4,
      [&](std::size_t i) {
        std::lock_guard guard(lock);
        done.push_back(i);
      },
      [&](std::size_t i) {
        asked.push_back(i);  // asked under the helper's own lock, one call at a time
        return i < 5;
      });
  EXPECT_EQ(taken, 5u);
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

  EXPECT_EQ(RunSideBySide(3, 4, [](std::size_t) {}, [](std::size_t) { return false; }), 0u);
  int calls = 0;
  EXPECT_EQ(RunSideBySide(0, 4, [&](std::size_t) { ++calls; }), 0u);
  EXPECT_EQ(RunSideBySide(2, 0, [&](std::size_t) { ++calls; }), 2u) << "no threads asked for still runs here";
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tessaly::platform
