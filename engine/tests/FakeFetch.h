// A download engine that transfers nothing: it records the calls and lets a test report
// progress and status from a thread of its own, as the real library does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineServices.h"

namespace tessaly::fake {

struct FetchCall {
  std::string function;  // "open", "pause", "continue", "cancel", "free"
  int handle = 0;
  std::string url;
  std::wstring target;
  std::int64_t size = 0;
  // "openResume": the record it was given.
  std::int64_t resumeBytes = 0;
  bool resumeCheckpoint = false;
};

// A URL holding "refused-at-once" gets status 324 from inside Open, on the calling thread.
// Forgets all instances; Init hands out 1, 2, ... and returns 0 for the handles listed.
void ResetFetch(std::vector<int> failingInits = {});
FetchApi FetchFunctions();
// The same with checkpoints, KeepPartial and OpenResume. KeepPartial hands over a record of
// the handle's last Open: its partial file "<target>.<handle>.part", 500 bytes, validator "v".
FetchApi ResumingFetchFunctions();
// Offers a checkpoint of `bytes` of the handle's last Open, from another thread.
void ReportCheckpoint(int handle, std::int64_t bytes);
std::vector<FetchCall> FetchCalls();
std::vector<FetchCall> FetchCallsOf(const std::string& function);
// Report from another thread and wait until the callback returned.
void ReportProgress(int handle, int percent);
void ReportStatus(int handle, int code);

}  // namespace tessaly::fake
