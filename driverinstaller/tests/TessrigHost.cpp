// A host program for libTessrig.so, as a driver tool would be. It makes the calls a test names
// and writes what it saw to a results file, one line each:
//   return <value>                     for every InstallDriver call
//   callback <code> <context> <hex>    for every callback, the message's bytes in hex
//   timeout                            when no final code came within 30 s
// Usage: tessrig_host RESULTS run|refuse|overlap PACKAGE COMMAND ARGUMENTS [STARTED]
//   run      one installation, waited for
//   refuse   calls without a callback, then without a package
//   overlap  one installation; once the file STARTED exists, a call without a callback, then
//            the file named by RIG_HOLD is removed so the installer can end
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driverinstaller/Tessrig.h"

namespace {

std::mutex gMutex;  // guards gLines and gFinal; taken alone
std::condition_variable gChanged;
std::vector<std::string> gLines;
bool gFinal = false;

std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex.empty() ? "-" : hex;
}

void Add(const std::string& line) {
  std::lock_guard lock(gMutex);
  gLines.push_back(line);
}

// Notifies under the lock, so main cannot run on to exit while the worker still holds gChanged.
std::int32_t OnResult(const InstallResult* result, std::int32_t context) {
  std::lock_guard lock(gMutex);
  gLines.push_back("callback " + std::to_string(result->code) + " " + std::to_string(context) +
                   " " + Hex(result->message));
  if (result->code != ResultFolderFailed) gFinal = true;
  gChanged.notify_all();
  return 0;
}

bool WaitForFinal() {
  std::unique_lock lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::seconds(30), [] { return gFinal; });
}

bool WaitForFile(const char* path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string mode = argv[2];
  const DriverPackage package{argv[3], argv[4], argv[5]};
  constexpr std::int32_t kContext = 0x5eed;

  if (mode == "run") {
    Add("return " + std::to_string(InstallDriver(&OnResult, kContext, &package)));
    if (!WaitForFinal()) Add("timeout");
  } else if (mode == "refuse") {
    Add("return " + std::to_string(InstallDriver(nullptr, kContext, &package)));
    Add("return " + std::to_string(InstallDriver(&OnResult, kContext, nullptr)));
  } else if (mode == "overlap" && argc >= 7) {
    Add("return " + std::to_string(InstallDriver(&OnResult, kContext, &package)));
    if (WaitForFile(argv[6])) {
      const DriverPackage other{"/nonexistent", "other.exe", "other"};
      Add("return " + std::to_string(InstallDriver(nullptr, kContext + 1, &other)));
    }
    if (const char* hold = std::getenv("RIG_HOLD")) unlink(hold);
    if (!WaitForFinal()) Add("timeout");
  } else {
    return 2;
  }

  std::lock_guard lock(gMutex);
  std::ofstream out(argv[1]);
  for (const auto& line : gLines) out << line << "\n";
  return 0;
}
