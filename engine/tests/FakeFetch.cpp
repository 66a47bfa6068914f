#include "engine/tests/FakeFetch.h"

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tessaly::fake {
namespace {

struct Instance {
  TessfetchCheckpointCallback checkpoint = nullptr;
  void* checkpointContext = nullptr;
  std::string url;
  std::wstring target;
  std::int64_t size = 0;
  TessfetchProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  TessfetchStatusCallback status = nullptr;
  void* statusContext = nullptr;
};

struct State {
  std::mutex lock;  // guards everything below; never held while a callback runs
  int nextHandle = 1;
  std::vector<int> failing;
  std::map<int, Instance> instances;
  std::vector<FetchCall> calls;
};

State& S() {
  static State state;
  return state;
}

void Record(FetchCall call) {
  std::lock_guard guard(S().lock);
  S().calls.push_back(std::move(call));
}

// A failing handle still uses up its number: with {1} listed, the first call returns 0 and the
// second returns 2.
int Init() {
  std::lock_guard guard(S().lock);
  const int handle = S().nextHandle++;
  for (int f : S().failing) {
    if (f == handle) return 0;
  }
  S().instances[handle] = Instance{};
  return handle;
}

void SetProgress(TessfetchProgressCallback callback, int handle, void* context) {
  std::lock_guard guard(S().lock);
  S().instances[handle].progress = callback;
  S().instances[handle].progressContext = context;
}

void SetStatus(TessfetchStatusCallback callback, int handle, void* context) {
  std::lock_guard guard(S().lock);
  S().instances[handle].status = callback;
  S().instances[handle].statusContext = context;
}

void SetCheckpoint(TessfetchCheckpointCallback callback, int handle, void* context) {
  std::lock_guard guard(S().lock);
  S().instances[handle].checkpoint = callback;
  S().instances[handle].checkpointContext = context;
}

// Declared ahead because Open needs it to report a refusal.
Instance Find(int handle);

void Opened(int handle, const std::string& url, const std::wstring& target, std::int64_t size) {
  std::lock_guard guard(S().lock);
  auto& instance = S().instances[handle];
  instance.url = url;
  instance.target = target;
  instance.size = size;
}

std::unique_ptr<TessfetchResume> RecordOf(const Instance& instance, int handle, std::int64_t bytes, bool checkpoint) {
  auto record = std::make_unique<TessfetchResume>();
  const std::wstring partial = instance.target + L"." + std::to_wstring(handle) + L".part";
  std::snprintf(record->url, sizeof record->url, "%s", instance.url.c_str());
  std::swprintf(record->partialFile, TESSFETCH_RESUME_PATH_CHARS, L"%ls", partial.c_str());
  std::snprintf(record->validator, sizeof record->validator, "v");
  record->expectedLength = instance.size;
  record->bytesWritten = bytes;
  record->fileSize = bytes;
  record->checkpoint = checkpoint ? 1 : 0;
  return record;
}

int KeepPartial(int handle, TessfetchResume* facts) {
  Record(FetchCall{"keep", handle, {}, {}, 0});
  const Instance instance = Find(handle);
  if (instance.url.empty()) return 0;
  *facts = *RecordOf(instance, handle, 500, false);
  return 1;
}

int Open(int handle, const char* url, int urlLength, const wchar_t* target, int targetLength, std::int64_t size, int) {
  const std::string address(url, static_cast<size_t>(urlLength));
  Record(FetchCall{"open", handle, address, std::wstring(target, static_cast<size_t>(targetLength)), size});
  Opened(handle, address, std::wstring(target, static_cast<size_t>(targetLength)), size);
  // A URL the library refuses at once is reported from inside Open, on the caller's thread.
  if (address.find("refused-at-once") != std::string::npos) {
    const Instance instance = Find(handle);
    if (instance.status != nullptr) instance.status(handle, 324, instance.statusContext);
  }
  return 0;
}

int OpenResume(int handle, const char* url, int urlLength, const wchar_t* target, int targetLength, std::int64_t size,
               const TessfetchResume* facts) {
  const std::string address(url, static_cast<size_t>(urlLength));
  FetchCall call{"openResume", handle, address, std::wstring(target, static_cast<size_t>(targetLength)), size};
  call.resumeBytes = facts->bytesWritten;
  call.resumeCheckpoint = facts->checkpoint != 0;
  Record(call);
  Opened(handle, address, std::wstring(target, static_cast<size_t>(targetLength)), size);
  return 0;
}

void Pause(int handle) { Record(FetchCall{"pause", handle, {}, {}, 0}); }
void Continue(int handle) { Record(FetchCall{"continue", handle, {}, {}, 0}); }
void Cancel(int handle) { Record(FetchCall{"cancel", handle, {}, {}, 0}); }
// The instance stays registered, so a test can still report on a handle after it was freed.
void Free(int handle) { Record(FetchCall{"free", handle, {}, {}, 0}); }

// Returns a copy, usable without the lock. An unknown handle gives null callbacks, which the
// callers skip.
Instance Find(int handle) {
  std::lock_guard guard(S().lock);
  auto it = S().instances.find(handle);
  return it == S().instances.end() ? Instance{} : it->second;
}

}  // namespace

void ResetFetch(std::vector<int> failingInits) {
  std::lock_guard guard(S().lock);
  S().nextHandle = 1;
  S().failing = std::move(failingInits);
  S().instances.clear();
  S().calls.clear();
}

FetchApi FetchFunctions() { return FetchApi{&Init, &SetProgress, &SetStatus, &Open, &Pause, &Continue, &Cancel, &Free, nullptr, nullptr, nullptr}; }

FetchApi ResumingFetchFunctions() {
  FetchApi api = FetchFunctions();
  api.setCheckpointCallback = &SetCheckpoint;
  api.keepPartial = &KeepPartial;
  api.openResume = &OpenResume;
  return api;
}

void ReportCheckpoint(int handle, std::int64_t bytes) {
  const Instance instance = Find(handle);
  if (instance.checkpoint == nullptr) return;
  const auto record = RecordOf(instance, handle, bytes, true);
  std::thread([&] { instance.checkpoint(handle, record.get(), instance.checkpointContext); }).join();
}

std::vector<FetchCall> FetchCalls() {
  std::lock_guard guard(S().lock);
  return S().calls;
}

std::vector<FetchCall> FetchCallsOf(const std::string& function) {
  std::vector<FetchCall> out;
  for (auto& call : FetchCalls()) {
    if (call.function == function) out.push_back(call);
  }
  return out;
}

void ReportProgress(int handle, int percent) {
  const Instance instance = Find(handle);
  if (instance.progress == nullptr) return;
  // The join makes capturing by reference valid. The caller must not hold a lock the callback
  // needs, or both wait forever.
  std::thread([&] { instance.progress(handle, static_cast<float>(percent), percent, instance.progressContext); }).join();
}

void ReportStatus(int handle, int code) {
  const Instance instance = Find(handle);
  if (instance.status == nullptr) return;
  std::thread([&] { instance.status(handle, code, instance.statusContext); }).join();
}

}  // namespace tessaly::fake
