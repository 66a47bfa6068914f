// A process that ends the way the program does at shutdown: after a whole HTTPS transfer it
// starts another, pauses and frees it mid-way and returns from main at once. Exit cleanup
// registered before the library's runs after it, and may not get a new instance.
// Arguments: CA file, address of a whole file, address of a slow file, folder for the files.
// Exit code 0 when every step went as planned.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "fetch/Tessfetch.h"
#include "fetch/Transfer.h"

namespace {

std::atomic<int> gStatus{0};
std::atomic<int> gPercent{0};

void OnProgress(int, float, int percent, void*) { gPercent = percent; }
void OnStatus(int, int code, void*) { gStatus = code; }

template <class Predicate>
bool Within(std::chrono::seconds limit, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Open(int handle, const std::string& url, const std::filesystem::path& target) {
  const std::wstring wide = target.wstring();
  DriverDownLoad_Open(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(), static_cast<int>(wide.size()),
                      0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tessaly::fetch::Limits limits = tessaly::fetch::CurrentLimits();
  limits.caBundle = argv[1];
  tessaly::fetch::SetLimits(limits);
  const std::filesystem::path folder = argv[4];
  std::atexit([] {
    if (DriverDownLoad_Init() != 0) _exit(6);
  });

  const int handle = DriverDownLoad_Init();
  if (handle == 0) return 3;
  DriverDownLoad_DataCallBack_Log(&OnProgress, handle, nullptr);
  DriverDownLoad_ErrorCallBack_Log(&OnStatus, handle, nullptr);
  Open(handle, argv[2], folder / "whole.exe");
  if (!Within(std::chrono::seconds(20), [] { return gStatus != 0; }) || gStatus != tessaly::fetch::kStatusComplete) {
    return 4;
  }
  gPercent = 0;
  Open(handle, argv[3], folder / "paused.exe");
  if (!Within(std::chrono::seconds(20), [] { return gPercent > 0; })) return 5;
  DriverDownLoad_Pause(handle);
  DriverDownLoad_Free(handle);
  return 0;
}
