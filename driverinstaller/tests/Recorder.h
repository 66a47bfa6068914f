// What the worker's callback hears, for tests that run the worker in their own process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driverinstaller/Tessrig.h"

namespace tessaly::rig::testing {

struct Outcome {
  std::int32_t code;
  std::string message;
  std::int32_t context;
};

// The callback is a plain function, so what it hears goes to one process-wide recorder. It is
// never destroyed: a detached worker may still be leaving the callback when the test ends.
class Recorder {
 public:
  static Recorder& Instance();
  static std::int32_t Callback(const InstallResult* result, std::int32_t context);

  void Clear();
  // Everything heard up to and including the `finals`th final code; empty on a timeout.
  std::vector<Outcome> WaitForFinals(size_t finals = 1);

 private:
  std::mutex mutex_;  // guards outcomes_; taken alone
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

std::vector<std::int32_t> Codes(const std::vector<Outcome>& outcomes);

}  // namespace tessaly::rig::testing
