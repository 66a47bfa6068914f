// Bytes fetched again after a process is killed at 60 % of a 256 MiB package and a new one
// resumes it from the library's last checkpoint, as a ratio to the package's size (goal: at
// most 0.01). Beside it, in the same run, what a restart from zero fetches again: the bytes
// the killed process had on disk. The server is in this process and counts every body byte
// it sends; the killed downloader is a child started afresh for each round.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/Tessfetch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kPackage = std::size_t{256} << 20;
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kRounds = 5;
const std::string kTag = "\"bench-1\"";

std::atomic<std::uint64_t> gServed{0};
std::atomic<bool> gThrottle{true};
std::atomic<int> gPaceUs{400};  // per chunk while throttled
std::atomic<int> gStatus{0};
std::string gRecordFile;

void ServePackage(httplib::Server& server, const std::string& body) {
  server.Get("/package", [&body](const httplib::Request& request, httplib::Response& response) {
    response.set_header("ETag", kTag);
    std::size_t from = 0;
    const std::string range = request.get_header_value("Range");
    const_cast<httplib::Request&>(request).ranges.clear();
    if (!range.empty() && (!request.has_header("If-Range") || request.get_header_value("If-Range") == kTag)) {
      from = std::stoull(range.substr(range.find('=') + 1));
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                               "/" + std::to_string(body.size()));
    }
    response.set_content_provider(body.size() - from, "application/octet-stream",
                                  [&body, from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    const std::size_t at = from + offset;
                                    const std::size_t n = std::min(kChunk, body.size() - at);
                                    if (!sink.write(body.data() + at, n)) return false;
                                    gServed += n;
                                    // About 0.4 s for the whole package, so the kill lands near 60 %.
                                    if (gThrottle) std::this_thread::sleep_for(std::chrono::microseconds(gPaceUs.load()));
                                    return true;
                                  });
  });
}

void OnStatus(int, int code, void*) { gStatus = code; }

void OnCheckpoint(int, const TessfetchResume* record, void*) {
  const std::string aside = gRecordFile + ".new";
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, record, sizeof *record) == static_cast<ssize_t>(sizeof *record);
  ::close(fd);
  if (written) std::rename(aside.c_str(), gRecordFile.c_str());
}

int Open(const std::string& url, const fs::path& target, const TessfetchResume* record) {
  const int handle = DriverDownLoad_Init();
  DriverDownLoad_ErrorCallBack_Log(&OnStatus, handle, nullptr);
  DriverDownLoad_CheckpointCallBack_Log(&OnCheckpoint, handle, nullptr);
  const std::wstring wide = target.wstring();
  DriverDownLoad_OpenResume(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(),
                            static_cast<int>(wide.size()), static_cast<std::int64_t>(kPackage), record);
  return handle;
}

bool ReadRecord(TessfetchResume& record) {
  std::ifstream in(gRecordFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != sizeof record) return false;
  std::memcpy(&record, bytes.data(), sizeof record);
  return true;
}

struct Result {
  double again = 0;     // fetched again with the checkpoint, over the package
  double served = 0;    // the same with the bytes in flight at the kill
  double fromZero = 0;  // what a restart from zero fetches again, over the package
};

bool RunOnce(const std::string& body, const fs::path& dir, Result& result) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  gRecordFile = (dir / "record").string();
  const fs::path target = dir / "package.exe";
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return false;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/package";
  ServePackage(server, body);
  gServed = 0;
  gThrottle = true;
  // A process of its own: this one has transfer threads from the rounds before.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", "tessfetch_resume_bench", "--child", url.c_str(), target.c_str(), gRecordFile.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return false;
  std::thread listener([&] { server.listen_after_bind(); });
  TessfetchResume record{};
  // Killed when the file reaches 60 %, wherever the last checkpoint fell.
  const fs::path partial = target.string() + ".1.part";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (std::error_code error; fs::file_size(partial, error) < kPackage * 6 / 10 || error;) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100us);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  gThrottle = false;
  bool ok = ReadRecord(record) && record.checkpoint == 1;
  std::error_code error;
  const auto onDisk = fs::file_size(fs::path(std::wstring(record.partialFile)), error);
  ok = ok && !error;
  const std::uint64_t servedToTheKilled = gServed;
  gStatus = 0;
  const int handle = ok ? Open(url, target, &record) : 0;
  while (ok && gStatus == 0 && std::chrono::steady_clock::now() < deadline + 60s) std::this_thread::sleep_for(1ms);
  if (handle != 0) DriverDownLoad_Free(handle);
  ok = ok && gStatus == 301 && fs::file_size(target, error) == kPackage;
  server.stop();
  listener.join();
  if (!ok) return false;
  // What the killed process had received and the new one fetched again; the bytes still in the
  // loopback's socket buffers when the kill came never reached it (shown apart).
  result.again = static_cast<double>(onDisk - static_cast<std::uint64_t>(record.bytesWritten)) / kPackage;
  result.served = static_cast<double>(gServed - kPackage) / static_cast<double>(kPackage);
  result.fromZero = static_cast<double>(onDisk) / static_cast<double>(kPackage);
  std::printf("killed at %5.2f %% on disk (%5.2f %% sent), checkpoint at %5.2f %%: fetched again %.4f, sent again %.4f\n",
              100.0 * static_cast<double>(onDisk) / kPackage, 100.0 * static_cast<double>(servedToTheKilled) / kPackage,
              100.0 * static_cast<double>(record.bytesWritten) / kPackage, result.again, result.served);
  return true;
}

// One whole download with or without a checkpoint listener, unpaced or at about 100 MB/s;
// its wall time.
double WholeDownload(const std::string& body, const fs::path& dir, bool checkpoints, bool paced) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  gRecordFile = (dir / "record").string();
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  ServePackage(server, body);
  gThrottle = paced;
  gPaceUs = 2500;
  std::thread listener([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/package";
  const fs::path target = dir / "package.exe";
  gStatus = 0;
  const auto start = std::chrono::steady_clock::now();
  const int handle = DriverDownLoad_Init();
  DriverDownLoad_ErrorCallBack_Log(&OnStatus, handle, nullptr);
  if (checkpoints) DriverDownLoad_CheckpointCallBack_Log(&OnCheckpoint, handle, nullptr);
  const std::wstring wide = target.wstring();
  DriverDownLoad_Open(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(), static_cast<int>(wide.size()),
                      static_cast<std::int64_t>(kPackage), 0);
  while (gStatus == 0) std::this_thread::sleep_for(200us);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DriverDownLoad_Free(handle);
  server.stop();
  listener.join();
  gPaceUs = 400;
  return gStatus == 301 ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The downloader that is killed: arguments address, target, record file.
  if (argc == 5 && std::string(argv[1]) == "--child") {
    gRecordFile = argv[4];
    Open(argv[2], argv[3], nullptr);
    for (;;) ::pause();
  }
  std::string body(kPackage, '\0');
  std::uint32_t state = 12345;
  for (auto& c : body) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  const fs::path dir = fs::temp_directory_path() / ("tessfetch-resume-bench-" + std::to_string(getpid()));
  std::vector<double> again;
  std::vector<double> fromZero;
  std::vector<double> served;
  for (int i = 0; i < kRounds; ++i) {
    Result result;
    if (!RunOnce(body, dir, result)) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      fs::remove_all(dir);
      return 1;
    }
    again.push_back(result.again);
    fromZero.push_back(result.fromZero);
    served.push_back(result.served);
  }
  std::vector<double> plain;
  std::vector<double> journalled;
  std::vector<double> pacedPlain;
  std::vector<double> pacedJournalled;
  for (int i = 0; i < kRounds; ++i) {
    plain.push_back(WholeDownload(body, dir, false, false));
    journalled.push_back(WholeDownload(body, dir, true, false));
    pacedPlain.push_back(WholeDownload(body, dir, false, true));
    pacedJournalled.push_back(WholeDownload(body, dir, true, true));
  }
  fs::remove_all(dir);
  std::printf("256 MiB package killed at 60 %%, medians of %d rounds\n", kRounds);
  std::printf("fetched again from the checkpoint  %.4f of the package (goal <= 0.01)\n", Median(again));
  std::printf("  with the bytes in flight at the kill  %.4f\n", Median(served));
  std::printf("fetched again from zero            %.4f of the package\n", Median(fromZero));
  std::printf("whole download with checkpoints taken %.3f s, without %.3f s: ratio %.3f (loopback, disk-bound, in %s)\n",
              Median(journalled), Median(plain), Median(journalled) / Median(plain), fs::temp_directory_path().c_str());
  std::printf("the same at about 100 MB/s: %.3f s against %.3f s: ratio %.3f\n", Median(pacedJournalled),
              Median(pacedPlain), Median(pacedJournalled) / Median(pacedPlain));
  return 0;
}
