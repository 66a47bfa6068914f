// A host that loads the library, starts a transfer, and unloads the library while the transfer
// runs, then exits as usual. Unloading must end the library's threads first.
// Arguments: the library file, the address of a slow file, the target file.
// Exit code 0 when every step went as planned.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using Init = int (*)();
using Progress = void (*)(int, float, int, void*);
using Status = void (*)(int, int, void*);
using Register = void (*)(void*, int, void*);
using Open = int (*)(int, const char*, int, const wchar_t*, int, std::int64_t, int);

std::atomic<int> gCallbacks{0};

void OnProgress(int, float, int, void*) { ++gCallbacks; }
void OnStatus(int, int, void*) { ++gCallbacks; }

template <class T>
T Symbol(void* library, const char* name) {
  return reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

// What the library leaks on purpose is out of reach once it is unmapped.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 3;
  const auto init = Symbol<Init>(library, "DriverDownLoad_Init");
  const auto onData = Symbol<Register>(library, "DriverDownLoad_DataCallBack_Log");
  const auto onError = Symbol<Register>(library, "DriverDownLoad_ErrorCallBack_Log");
  const auto open = Symbol<Open>(library, "DriverDownLoad_Open");
  if (init == nullptr || onData == nullptr || onError == nullptr || open == nullptr) return 4;
  const int handle = init();
  if (handle == 0) return 5;
  onData(reinterpret_cast<void*>(&OnProgress), handle, nullptr);
  onError(reinterpret_cast<void*>(&OnStatus), handle, nullptr);
  const std::string url = argv[2];
  const std::string target = argv[3];
  const std::wstring wide(target.begin(), target.end());
  open(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(), static_cast<int>(wide.size()), 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gCallbacks == 0) {
    if (std::chrono::steady_clock::now() > deadline) return 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (dlclose(library) != 0) return 7;
  // Really gone, so the threads cannot have outlived it.
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) return 8;
  const int afterUnload = gCallbacks;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return gCallbacks == afterUnload ? 0 : 9;
}
