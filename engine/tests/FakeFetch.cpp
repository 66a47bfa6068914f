#include "engine/tests/FakeFetch.h"

#include <map>
#include <mutex>
#include <thread>

namespace tessaly::fake {
namespace {

struct Instance {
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

Instance Find(int handle);

int Open(int handle, const char* url, int urlLength, const wchar_t* target, int targetLength, std::int64_t size, int) {
  const std::string address(url, static_cast<size_t>(urlLength));
  Record(FetchCall{"open", handle, address, std::wstring(target, static_cast<size_t>(targetLength)), size});
  // A URL the library refuses at once is reported from inside Open, on the caller's thread.
  if (address.find("refused-at-once") != std::string::npos) {
    const Instance instance = Find(handle);
    if (instance.status != nullptr) instance.status(handle, 324, instance.statusContext);
  }
  return 0;
}

void Pause(int handle) { Record(FetchCall{"pause", handle, {}, {}, 0}); }
void Continue(int handle) { Record(FetchCall{"continue", handle, {}, {}, 0}); }
void Cancel(int handle) { Record(FetchCall{"cancel", handle, {}, {}, 0}); }
void Free(int handle) { Record(FetchCall{"free", handle, {}, {}, 0}); }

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
  std::thread([&] { instance.progress(handle, static_cast<float>(percent), percent, instance.progressContext); }).join();
}

void ReportStatus(int handle, int code) {
  const Instance instance = Find(handle);
  if (instance.status == nullptr) return;
  std::thread([&] { instance.status(handle, code, instance.statusContext); }).join();
}

}  // namespace tessaly::fake
