// A process that is killed while it downloads: it journals every checkpoint the library offers
// into a file (written aside, then renamed, as a database commit would), and waits to be killed.
// Arguments: address, target, record file, expected size. Exit code 0 only if the transfer
// completed before the kill came.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fetch/Tessfetch.h"

namespace {

std::atomic<int> gStatus{0};
const char* gRecordFile = nullptr;

void OnStatus(int, int code, void*) { gStatus = code; }

void OnCheckpoint(int, const TessfetchResume* record, void*) {
  const std::string aside = std::string(gRecordFile) + ".new";
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, record, sizeof *record) == static_cast<ssize_t>(sizeof *record);
  ::close(fd);
  if (written) std::rename(aside.c_str(), gRecordFile);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  gRecordFile = argv[3];
  const int handle = DriverDownLoad_Init();
  if (handle == 0) return 3;
  DriverDownLoad_ErrorCallBack_Log(&OnStatus, handle, nullptr);
  DriverDownLoad_CheckpointCallBack_Log(&OnCheckpoint, handle, nullptr);
  const std::string url = argv[1];
  const std::string target = argv[2];
  const std::wstring wide(target.begin(), target.end());
  DriverDownLoad_Open(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(), static_cast<int>(wide.size()),
                      std::atoll(argv[4]), 0);
  for (int waited = 0; waited < 60000 && gStatus == 0; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return gStatus == 301 ? 0 : 4;
}
