// The exports: a registry of instances by handle in front of Instance.
#include <curl/curl.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fetch/Tessfetch.h"
#include "fetch/Transfer.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
}

namespace tessaly::fetch {
namespace {

// Enough for the download manager's four and a few more; each instance owns a thread.
constexpr std::size_t kMaxInstances = 64;

struct Registry {
  // Guards the map and the next handle. Taken alone, and released before any call into an
  // instance, so it never nests with an instance's lock.
  std::mutex mutex;
  std::unordered_map<int, std::shared_ptr<Instance>> instances;
  int nextHandle = 1;
  // Set when exit frees every instance: a thread started later would outlive its wait.
  bool exiting = false;
};

// Leaked on purpose: transfer threads may still be ending while the process exits.
Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

// At exit (or when the library is unloaded) no transfer thread may still run: the TLS
// library's exit cleanup would free what the thread is using. Every instance is freed and
// its thread waited for, within a bound.
void EndTransfersAtExit() {
  std::vector<std::shared_ptr<Instance>> left;
  {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.exiting = true;
    for (auto& [handle, instance] : registry.instances) left.push_back(std::move(instance));
    registry.instances.clear();
  }
  for (const auto& instance : left) instance->Free();
  left.clear();
  (void)WaitForTransferThreads(kExitWait);
}

void EndTransfersAtUnload(void*) { EndTransfersAtExit(); }

bool CurlReady() {
  static const bool ready = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    // Registered after curl set up the TLS library, whose exit cleanup therefore runs later.
    // Tied to this library's handle, so that unloading it runs the handler too, whatever
    // stands in for atexit in the process (a sanitizer's interceptor does not know the caller).
    __cxa_atexit(&EndTransfersAtUnload, nullptr, &__dso_handle);
    return true;
  }();
  return ready;
}

std::shared_ptr<Instance> Find(int handle) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.instances.find(handle);
  return found == registry.instances.end() ? nullptr : found->second;
}

}  // namespace
}  // namespace tessaly::fetch

using tessaly::fetch::Find;
using tessaly::fetch::Instance;

TESSFETCH_API int DriverDownLoad_Init() {
  using namespace tessaly::fetch;
  if (!CurlReady()) {
    std::printf("couldn't init curl\n");
    std::fflush(stdout);
    return 0;
  }
  auto& registry = TheRegistry();
  int handle = 0;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.exiting || registry.instances.size() >= kMaxInstances || registry.nextHandle == INT_MAX) return 0;
    handle = registry.nextHandle++;
  }
  auto instance = Instance::Create(handle);
  if (!instance) return 0;
  {
    std::lock_guard lock(registry.mutex);
    if (!registry.exiting) {
      registry.instances.emplace(handle, std::move(instance));
      return handle;
    }
  }
  // Exit began while the instance was made: its thread ends now, within exit's wait.
  instance->Free();
  return 0;
}

TESSFETCH_API void DriverDownLoad_DataCallBack_Log(TessfetchProgressCallback callback, int handle, void* context) {
  if (auto instance = Find(handle)) instance->SetProgressCallback(callback, context);
}

TESSFETCH_API void DriverDownLoad_ErrorCallBack_Log(TessfetchStatusCallback callback, int handle, void* context) {
  if (auto instance = Find(handle)) instance->SetStatusCallback(callback, context);
}

TESSFETCH_API void DriverDownLoad_CheckpointCallBack_Log(TessfetchCheckpointCallback callback, int handle,
                                                         void* context) {
  if (auto instance = Find(handle)) instance->SetCheckpointCallback(callback, context);
}

namespace tessaly::fetch {
namespace {

int OpenTransfer(int handle, const char* url, int urlLength, const wchar_t* targetPath, int targetPathLength,
                 std::int64_t expectedSize, const TessfetchResume* facts) {
  auto instance = Find(handle);
  if (!instance) return -1;
  auto job = MakeJob(url, urlLength, targetPath, targetPathLength, expectedSize);
  OpenFolder(job);
  if (facts != nullptr) AttachHandover(job, *facts);
  const bool valid = job.valid;
  // An unusable request still goes to the instance, which reports it as a failure.
  instance->Open(std::move(job));
  return valid ? 0 : -1;
}

}  // namespace
}  // namespace tessaly::fetch

TESSFETCH_API int DriverDownLoad_Open(int handle, const char* url, int urlLength, const wchar_t* targetPath,
                                      int targetPathLength, std::int64_t expectedSize, int /*reserved*/) {
  return tessaly::fetch::OpenTransfer(handle, url, urlLength, targetPath, targetPathLength, expectedSize, nullptr);
}

TESSFETCH_API int DriverDownLoad_OpenResume(int handle, const char* url, int urlLength, const wchar_t* targetPath,
                                            int targetPathLength, std::int64_t expectedSize,
                                            const TessfetchResume* facts) {
  return tessaly::fetch::OpenTransfer(handle, url, urlLength, targetPath, targetPathLength, expectedSize, facts);
}

TESSFETCH_API int DriverDownLoad_KeepPartial(int handle, TessfetchResume* facts) {
  if (facts == nullptr) return 0;
  auto instance = Find(handle);
  return instance && instance->KeepPartial(*facts) ? 1 : 0;
}

TESSFETCH_API void DriverDownLoad_Pause(int handle) {
  if (auto instance = Find(handle)) instance->Pause();
}

TESSFETCH_API void DriverDownLoad_Continue(int handle) {
  if (auto instance = Find(handle)) instance->Continue();
}

TESSFETCH_API void DriverDownLoad_Cancel(int handle) {
  if (auto instance = Find(handle)) instance->Cancel();
}

TESSFETCH_API void DriverDownLoad_Free(int handle) {
  std::shared_ptr<Instance> instance;
  {
    auto& registry = tessaly::fetch::TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.instances.find(handle);
    if (found == registry.instances.end()) return;
    instance = std::move(found->second);
    registry.instances.erase(found);
  }
  instance->Free();
}
