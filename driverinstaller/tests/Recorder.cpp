/*
 * Collects the results a worker reports through its callback, so that a test can wait for them.
 * Callback appends under the mutex and wakes WaitForFinals, which counts final codes. Outcomes
 * outlive a test, so Clear must come before the next run.
 */
#include "driverinstaller/tests/Recorder.h"

#include <chrono>

namespace tessaly::rig::testing {
namespace {

size_t Finals(const std::vector<Outcome>& outcomes) {
  size_t finals = 0;
  // A folder failure is only an interim report: ResultFolderFailed followed by one other code
  // counts as one final.
  for (const auto& o : outcomes) finals += o.code != ResultFolderFailed ? 1 : 0;
  return finals;
}

}  // namespace

Recorder& Recorder::Instance() {
  static Recorder* const recorder = new Recorder;
  return *recorder;
}

std::int32_t Recorder::Callback(const InstallResult* result, std::int32_t context) {
  Recorder& self = Instance();
  std::lock_guard lock(self.mutex_);
  self.outcomes_.push_back({result->code, result->message, context});
  self.changed_.notify_all();
  return 0;
}

void Recorder::Clear() {
  std::lock_guard lock(mutex_);
  outcomes_.clear();
}

std::vector<Outcome> Recorder::WaitForFinals(size_t finals) {
  std::unique_lock lock(mutex_);
  const bool done =
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return Finals(outcomes_) >= finals; });
  return done ? outcomes_ : std::vector<Outcome>{};
}

std::vector<std::int32_t> Codes(const std::vector<Outcome>& outcomes) {
  std::vector<std::int32_t> codes;
  for (const auto& o : outcomes) codes.push_back(o.code);
  return codes;
}

}  // namespace tessaly::rig::testing
