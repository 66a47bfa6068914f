// The window's step worker and inbox on their own: order, a step that throws, a step left
// behind while it runs, and work that arrives once the window is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/StepWorker.h"
#include "shell/WindowInbox.h"
#include "shell/tests/HeldCall.h"

namespace tessaly::shell_test {
namespace {

using namespace std::chrono_literals;

// Runs `done` until true or a minute has gone; the event loop turns meanwhile.
bool Until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::yield();
  }
  return true;
}

TEST(StepWorker, RunsInOrderAndAThrowingStepFailsAloneOnTheWorker) {
  std::vector<int> ran;  // written by the worker only, read after it has been joined
  std::atomic<int> failed{0};
  std::thread::id failedOn;
  {
    CStepWorker worker;
    ASSERT_TRUE(worker.Post([&] { ran.push_back(1); }));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(worker.Post([]() { throw std::runtime_error("peer gone mad"); },
                            [&] {
                              failedOn = std::this_thread::get_id();
                              ++failed;
                            }));
    ASSERT_TRUE(worker.Post([] { throw 7; }));  // without a failure handler
    std::atomic<bool> last{false};
    ASSERT_TRUE(worker.Post([&] {
      ran.push_back(2);
      last = true;
    }));
    ASSERT_TRUE(Until([&] { return last.load(); }));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("peer gone mad"), std::string::npos) << said;
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(failed.load(), 1);
  EXPECT_NE(failedOn, std::this_thread::get_id());
  EXPECT_TRUE(EndAbandonedSteps()) << "an idle worker is joined, not left behind";
}

TEST(StepWorker, AWorkerGoneWhileItsStepRunsLeavesItBehindUntilItEnds) {
  HeldCall held;
  std::atomic<bool> laterRan{false};
  {
    CStepWorker worker;
    ASSERT_TRUE(worker.Post([&] { held.Hold(); }));
    ASSERT_TRUE(worker.Post([&] { laterRan = true; }));
    ASSERT_TRUE(held.WaitAsked());
  }  // does not wait for the held step
  EXPECT_EQ(held.Returned(), 0);
  EXPECT_FALSE(EndAbandonedSteps()) << "a step still runs";
  held.Open();
  EXPECT_TRUE(Until([] { return EndAbandonedSteps(); }));
  EXPECT_FALSE(laterRan.load()) << "steps not begun are dropped";
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_FALSE(RunGuarded([] { throw std::bad_alloc(); }));
}

class Inbox : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QCoreApplication::instance() == nullptr) app = std::make_unique<QApplication>(argc, argv);
  }
  int argc = 1;
  char name[8] = "tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
};

TEST_F(Inbox, WorkFromAnyThreadRunsOnTheWindowsThreadUntilItCloses) {
  auto inbox = std::make_unique<CWindowInbox>();
  const std::shared_ptr<CWindowInbox::Door> door = inbox->GetDoor();
  std::vector<std::thread::id> ranOn;
  std::thread poster([door, &ranOn] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(door->Post([&ranOn] { ranOn.push_back(std::this_thread::get_id()); }));
  });
  poster.join();
  EXPECT_TRUE(ranOn.empty()) << "nothing runs outside the loop";
  ASSERT_TRUE(Until([&] { return ranOn.size() == 3; }));
  for (const auto& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());

  // Posted and not yet taken when the window goes: dropped. After: refused.
  bool late = false;
  EXPECT_TRUE(door->Post([&late] { late = true; }));
  inbox->Close();
  EXPECT_FALSE(door->IsOpen());
  EXPECT_FALSE(door->Post([&late] { late = true; }));
  inbox.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(late);
  EXPECT_FALSE(door->Post([] {})) << "the door outlives its inbox";
}

}  // namespace
}  // namespace tessaly::shell_test
