// The report worker: reports leave in the order they were made, on a thread of their own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/ReportWorker.h"

namespace tessaly {
namespace {

TEST(ReportWorker, SendsInOrderOffTheCallingThreadAndDrainsWhenItGoes) {
  std::vector<int> sent;
  std::thread::id caller = std::this_thread::get_id(), sender;
  {
    CReportWorker worker;
    for (int i = 0; i < 50; ++i) {
      worker.Post([&, i] {
        sender = std::this_thread::get_id();
        sent.push_back(i);
      });
    }
    worker.Flush();
    EXPECT_EQ(sent.size(), 50u);
    worker.Post([&] { sent.push_back(50); });
  }
  ASSERT_EQ(sent.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], i);
  EXPECT_NE(sender, caller);
}

}  // namespace
}  // namespace tessaly
