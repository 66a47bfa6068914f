/*
 * Runs real downloads against loopback servers, raw scripted sockets and probe processes, then
 * compares the bytes on disk, the callbacks and the requests the server saw. A Caller plays the
 * client with its own lock and records the callbacks, while the Fetch fixture supplies a folder
 * per test, restores the limits and checks that the transfer threads have ended. Tests that pause
 * mid-body usually follow one order: a Gate holds the body at an offset, the test waits until the
 * partial file has that size, pauses, and only then opens the gate. That order makes the Range
 * header of the next request predictable to the byte. Most tests are tables of rows, with a new
 * Caller for each row.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fetch/Tessfetch.h"
#include "fetch/Transfer.h"
#include "fetch/tests/TestServer.h"
#include "platform/Process.h"

namespace tessaly::fetch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Gate;
using test::RandomBody;
using test::RangePolicy;
using test::ServeOptions;
using test::TestServer;

// At 1048576 bytes the body lies well above the fixed offsets at which tests stop it, such as
// 100000, 200000 and 300001. A smaller body would let those transfers complete before the pause
// they are meant to meet.
constexpr std::size_t kBodyBytes = 1 << 20;

// A file that cannot be opened reads as an empty string, exactly like an empty one. Where the
// difference matters, check existence or use SizeOr with a negative fallback.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses the overload that reports an error instead of throwing, because callers poll for files the
// transfer thread has not made yet. Passing -1 tells a missing file from an empty one: a wait for
// size 0 with -1 as the fallback ends only once the partial file exists.
std::int64_t SizeOr(const fs::path& path, std::int64_t otherwise) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? otherwise : static_cast<std::int64_t>(size);
}

// A loopback port bound for the life of the process but never listening: connections are
// refused, and no server of another test can take the port meanwhile.
int RefusingPort() {
  // The static makes the socket once per process, and the descriptor is deliberately not closed:
  // closing it would give the port back and another server could then listen there.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, so bind lets the kernel choose a free one, and
    // getsockname reads back which it was. Without listen, a connection to it is refused at once
    // instead of timing out.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 9;
    }
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

// Polls on the calling thread, testing the condition before the clock, so a condition that already
// holds succeeds whatever the limit. The caller must not hold a lock that the awaited event needs:
// a wait for a callback while holding Caller::lock would run to its limit.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Plays the download manager: one re-entrant lock held across every call into the library
// and taken by both callbacks.
class Caller {
 public:
  // Registers this object's address as the context of both callbacks, so the object must stay
  // where it is. Tests with several callers therefore keep them behind unique_ptr in their vector.
  Caller() {
    std::lock_guard hold(lock);
    // Two copies of the number: `handle` goes to 0 on Free, while `opened_` stays, because a late
    // callback, the partial file's name and the wait for the thread still need it.
    handle = opened_ = DriverDownLoad_Init();
    DriverDownLoad_DataCallBack_Log(&Caller::OnProgress, handle, this);
    DriverDownLoad_ErrorCallBack_Log(&Caller::OnStatus, handle, this);
  }
  // Stays alive until the instance's thread has ended, as its callbacks' context must.
  ~Caller() {
    // Free takes and releases the lock before the wait begins. Waiting with the lock held would
    // block a callback that is already on its way, and with it the thread being waited for.
    Free();
    EXPECT_TRUE(WaitForTransferThread(opened_, 5s));
  }
  // A copy would share the handle and free it a second time, while the callbacks went on arriving
  // at the first object.
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void Open(const std::string& url, const fs::path& target, std::int64_t expected) {
    std::lock_guard hold(lock);
    // Set before the library is called, since the transfer thread may reach a callback soon after
    // and InPlace reads the target there. Both sides hold `lock`, so the callback sees the new
    // path.
    target_ = target;
    const std::wstring wide = target.wstring();
    DriverDownLoad_Open(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(), static_cast<int>(wide.size()),
                        expected, 0);
  }
  // Null facts are allowed and stand for a caller that has no record: the download then starts
  // from zero.
  void OpenResume(const std::string& url, const fs::path& target, std::int64_t expected,
                  const TessfetchResume* facts) {
    std::lock_guard hold(lock);
    target_ = target;
    const std::wstring wide = target.wstring();
    DriverDownLoad_OpenResume(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(),
                              static_cast<int>(wide.size()), expected, facts);
  }
  // Pause, then hand the partial file over, as a caller does at shutdown.
  bool PauseAndKeep(TessfetchResume& facts) {
    // One hold of the lock spans both calls, so no callback body can run between the pause and the
    // request for the record.
    std::lock_guard hold(lock);
    DriverDownLoad_Pause(handle);
    return DriverDownLoad_KeepPartial(handle, &facts) == 1;
  }
  // Asks for the record without pausing first. Tests use it on a running transfer, which must be
  // refused, and after a pause during which they changed the partial file.
  bool Keep(TessfetchResume& facts) {
    std::lock_guard hold(lock);
    return DriverDownLoad_KeepPartial(handle, &facts) == 1;
  }
  void Pause() {
    std::lock_guard hold(lock);
    DriverDownLoad_Pause(handle);
  }
  void Continue() {
    std::lock_guard hold(lock);
    DriverDownLoad_Continue(handle);
  }
  void Cancel() {
    std::lock_guard hold(lock);
    DriverDownLoad_Cancel(handle);
  }
  void Free() {
    std::lock_guard hold(lock);
    // Makes a second Free harmless: a test, or a hook inside a callback, may have freed the
    // instance and set the handle to 0 before the destructor comes here.
    if (handle != 0) DriverDownLoad_Free(handle);
    handle = 0;
  }

  // The first status, or 0 when none came in time.
  int WaitStatus(std::chrono::milliseconds limit = 20s) {
    // Waits on dataMutex_ and not on `lock`, because OnStatus needs both to record its code. Later
    // statuses do not change the result, so a test that opens a second job on the same instance
    // has to watch the size of Statuses() instead.
    std::unique_lock hold(dataMutex_);
    changed_.wait_for(hold, limit, [&] { return !statuses_.empty(); });
    return statuses_.empty() ? 0 : statuses_.front();
  }
  std::vector<int> Statuses() {
    std::lock_guard hold(dataMutex_);
    return statuses_;
  }
  std::vector<int> Percents() {
    std::lock_guard hold(dataMutex_);
    return percents_;
  }
  // Counts callbacks that have finished recording. One that is blocked on `lock` is missing here
  // but present in Entered(), and the race tests compare the two to bound what arrives after a
  // call returned.
  int Callbacks() {
    std::lock_guard hold(dataMutex_);
    return static_cast<int>(percents_.size() + statuses_.size());
  }
  // Callbacks the library has made so far, counted as they are entered, before the lock.
  int Entered() const { return entered_.load(); }
  // Whether the file was in place, and the partial file gone, when 100 and 301 came.
  bool InPlaceAtCompletion() {
    std::lock_guard hold(dataMutex_);
    return inPlaceAtCompletion_;
  }

  std::recursive_mutex lock;  // the caller's own lock; taken before dataMutex_
  // Is 0 when the instance could not be made and again after Free.
  int handle = 0;
  // Assign it before Open: the assignment takes no lock, and the transfer thread reads the hook
  // from its first progress callback on.
  std::function<void()> insideProgress;  // runs in the progress callback under `lock`

 private:
  // Uses `opened_` for the partial file's name, since `handle` may already be 0 when a last
  // callback runs. Both conditions count: a target that exists beside its partial file would mean
  // a copy and not a finished rename.
  bool InPlace() const {
    return fs::exists(target_) && !fs::exists(PartialPathOf(target_, opened_));
  }
  static void OnProgress(int handle, float, int percent, void* context) {
    auto& self = *static_cast<Caller*>(context);
    ++self.entered_;
    // Taken after the counter was raised, so a callback stuck here is already visible to
    // Entered(). This is the lock a test holds to keep a callback waiting.
    std::lock_guard hold(self.lock);
    EXPECT_EQ(handle, self.opened_);
    // Runs before dataMutex_ is taken. That mutex is not recursive, so a hook that asked this
    // object for its records would otherwise lock up.
    if (self.insideProgress) self.insideProgress();
    std::lock_guard data(self.dataMutex_);
    // Looks only at 100, because lower percentages come while the partial file still exists. The
    // flag can only fall, so one early 100 is remembered even if the file appears a moment later.
    if (percent == 100 && !self.InPlace()) self.inPlaceAtCompletion_ = false;
    self.percents_.push_back(percent);
    self.changed_.notify_all();
  }
  static void OnStatus(int handle, int code, void* context) {
    auto& self = *static_cast<Caller*>(context);
    ++self.entered_;
    std::lock_guard hold(self.lock);
    EXPECT_EQ(handle, self.opened_);
    std::lock_guard data(self.dataMutex_);
    // The same check as for 100, made separately for the 301: a failure status has no file to show
    // and is left out.
    if (code == kStatusComplete && !self.InPlace()) self.inPlaceAtCompletion_ = false;
    self.statuses_.push_back(code);
    self.changed_.notify_all();
  }

  int opened_ = 0;
  fs::path target_;
  // Guards the records below.
  std::mutex dataMutex_;
  std::condition_variable changed_;
  std::vector<int> percents_;
  std::vector<int> statuses_;
  // Starts true and so stays true when no completion came at all. It proves something only
  // together with a check that the status was 301.
  bool inPlaceAtCompletion_ = true;
  std::atomic<int> entered_{0};
};

// Gives each test a folder named after the process and the test, so test processes running side by
// side do not share files. SetLimits changes global state, which is why the limits are saved here
// and put back at the end.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentLimits();
    folder_ = fs::temp_directory_path() /
              ("tessfetch-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process that had the same number and died in the same test may have left its
    // folder behind, and its files would show up as leftovers.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Comes before the limits and the folder are touched: a thread still running could read the
    // restored limits for a new transfer or write into the folder while it is being deleted.
    EXPECT_TRUE(WaitForTransferThreads(5s)) << "transfer threads left: " << LiveTransferThreads();
    SetLimits(saved_);
    fs::remove_all(folder_);
  }
  // Files in the folder other than the finished targets: partial files left behind.
  std::vector<std::string> Leftovers(const std::vector<fs::path>& targets = {}) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      // The iterator yields paths that begin with folder_, so targets must be built as folder_ /
      // name to compare equal. The search does not descend, but a subfolder is itself listed as a
      // leftover.
      if (std::find(targets.begin(), targets.end(), entry.path()) == targets.end())
        names.push_back(entry.path().filename().string());
    }
    return names;
  }

  Limits saved_;
  fs::path folder_;
};

// Begins with the default options, so each Serve call states only what differs. Callers pass
// lambdas with an `auto&` parameter, which the std::function type fixes to ServeOptions.
ServeOptions With(const std::function<void(ServeOptions&)>& set) {
  ServeOptions options;
  set(options);
  return options;
}

// Begins with the limits in force, not with the defaults, so a second call within one test keeps
// what the first one changed.
Limits LimitsWith(const std::function<void(Limits&)>& set) {
  Limits limits = CurrentLimits();
  set(limits);
  return limits;
}

// Equal neighbours are accepted but 100 must come exactly once and last: 0, 40, 40, 100 passes and
// 40, 100, 100 does not. The first assertion also protects the call to back(), which is undefined
// on an empty vector.
void ExpectPercentsClimbTo100(const std::vector<int>& percents) {
  ASSERT_FALSE(percents.empty());
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
}

// Calls MakeJob directly, without an instance, a folder or a network, so only the checks on the
// arguments are under test.
TEST(FetchJob, OpenArgumentsAreBounded) {
  // Goes past the limit by the 9 characters of the prefix, 8192 + 9 = 8201. The long target below
  // does the same with 4096 + 5 = 4101.
  const std::string longUrl = "http://h/" + std::string(kMaxUrlBytes, 'a');
  const std::wstring longTarget = L"/tmp/" + std::wstring(kMaxTargetChars, L'a');
  struct Row {
    const char* name;
    const char* url;
    int urlLength;  // -1: the text's length
    const wchar_t* target;
    int targetLength;
    bool valid;
    const char* keptUrl;
  };
  const Row rows[] = {
      {"plain", "http://127.0.0.1/a.exe", -1, L"/tmp/a.exe", -1, true, "http://127.0.0.1/a.exe"},
      {"https upper case", "HTTPS://h/a", -1, L"/tmp/a", -1, true, "HTTPS://h/a"},
      {"length counts the terminator", "http://h/a", 11, L"/tmp/a", 7, true, "http://h/a"},
      {"length stops early", "http://h/abc", 10, L"/tmp/a", -1, true, "http://h/a"},
      {"null url", nullptr, 5, L"/tmp/a", -1, false, ""},
      {"zero length", "http://h/a", 0, L"/tmp/a", -1, false, ""},
      {"other scheme", "ftp://h/a", -1, L"/tmp/a", -1, false, ""},
      {"file scheme", "file:///etc/passwd", -1, L"/tmp/a", -1, false, ""},
      {"control character", "http://h/a\r\nX: y", -1, L"/tmp/a", -1, false, ""},
      {"space", "http://h/a b", -1, L"/tmp/a", -1, false, ""},
      {"url too long", longUrl.c_str(), -1, L"/tmp/a", -1, false, ""},
      {"target too long", "http://h/a", -1, longTarget.c_str(), -1, false, ""},
      {"target a folder", "http://h/a", -1, L"/tmp/", -1, false, ""},
      {"empty target", "http://h/a", -1, L"", -1, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A null URL keeps the length given in its row, because strlen may not be called on a null
    // pointer.
    const int urlLength = row.urlLength >= 0 || row.url == nullptr ? row.urlLength : static_cast<int>(strlen(row.url));
    const int targetLength = row.targetLength >= 0 ? row.targetLength : static_cast<int>(wcslen(row.target));
    const Job job = MakeJob(row.url, urlLength, row.target, targetLength, 10);
    EXPECT_EQ(job.valid, row.valid);
    if (row.valid) {
      EXPECT_EQ(job.url, row.keptUrl);
    }
  }
}

TEST_F(Fetch, CompletesWithTheFileInPlace) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 1);
  const auto empty = std::make_shared<const std::string>();
  server.Serve("/plain", body);
  server.Serve("/chunked", body, With([&](auto& o) { o.chunked = true; }));
  server.Serve("/empty", empty);
  server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server.Url("/plain"));
  });
  struct Row {
    const char* name;
    const char* path;
    std::int64_t expected;
    const std::string* content;
  };
  // An expected size of 0 and one of -1 both mean unknown. The rows combine the two possible
  // sources of a length, the server's header and the caller, down to the chunked row with -1,
  // where only the end of the body tells how long the file is.
  const Row rows[] = {
      {"expected size known", "/plain", kBodyBytes, body.get()},
      {"expected size unknown", "/plain", 0, body.get()},
      {"no content length", "/chunked", kBodyBytes, body.get()},
      {"no length at all", "/chunked", -1, body.get()},
      {"empty body", "/empty", 0, empty.get()},
      {"redirected", "/moved", kBodyBytes, body.get()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Caller caller;
    ASSERT_NE(caller.handle, 0);
    // Skips the leading slash, so "/plain" is saved as "plain.exe"; with the slash kept, the path
    // would be absolute and replace folder_.
    const auto target = folder_ / (std::string(row.path + 1) + ".exe");
    caller.Open(server.Url(row.path), target, row.expected);
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_EQ(caller.Statuses().size(), 1u);
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both megabyte-long
    // strings when they differ.
    EXPECT_TRUE(ReadAll(target) == *row.content);
    EXPECT_TRUE(caller.InPlaceAtCompletion());
    // Holds for the empty body too: with nothing to divide by, a single 100 must still be
    // reported.
    ExpectPercentsClimbTo100(caller.Percents());
    // With the target gone the folder has to be completely empty, so Leftovers needs no exception
    // here.
    fs::remove(target);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// Each failing row must end in exactly one status, without a 100, and with neither a target nor a
// partial file left in the folder.
TEST_F(Fetch, FailuresReportOnceAndLeaveNoFile) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 2);
  server.Serve("/package", body);
  server.Serve("/cut", body, With([&](auto& o) { o.cutAt = 300000; }));
  server.Serve("/chunked", body, With([&](auto& o) { o.chunked = true; }));
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("<html><body>Not found</body></html>", "text/html");
  });
  server.server().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("oops", "text/plain");
  });
  // Following this redirect would copy a local file into the target, so a redirect may not leave
  // the web protocols.
  server.server().Get("/local", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("file:///etc/passwd");
  });
  server.server().Get("/gzipped", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(body->substr(0, 5000), "application/octet-stream");
  });
  // set_header adds a line and does not replace one, so the answer carries both encodings. A
  // client that looked only at the last line would take the body for plain bytes.
  server.server().Get("/gzipped-then-identity", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_header("Content-Encoding", "identity");
    response.set_content(body->substr(0, 5000), "application/octet-stream");
  });
  server.server().Get("/loop", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server.Url("/loop"));
  });
  // Gives an answer with two Content-Length lines that disagree, 5000 and 4000, of which the
  // second matches the body. Picking the one that happens to fit would hide the contradiction.
  server.server().Get("/two-lengths", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Length", "5000");
    response.set_header("Content-Length", "4000");
    response.set_content(body->substr(0, 4000), "application/octet-stream");
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/package";
  struct Row {
    const char* name;
    std::string url;
    std::int64_t expected;
    fs::path target;
    int code;
  };
  const fs::path target = folder_ / "setup.exe";
  // The size rows fail at different moments. The plain answer announces 1048576 bytes against
  // 1048577 expected, so its header is enough; the chunked answers announce nothing, so the body
  // passes the limit while arriving in one row and proves 10 bytes short at its end in the other.
  const Row rows[] = {
      {"error page", server.Url("/missing"), 0, target, kStatusHttpError},
      {"server error", server.Url("/broken"), kBodyBytes, target, kStatusHttpError},
      {"redirect loop", server.Url("/loop"), kBodyBytes, target, kStatusNetworkError},
      {"redirect to a local file", server.Url("/local"), 0, target, kStatusNetworkError},
      // Never asked for: the file would hold the compressed bytes.
      {"unasked-for content encoding", server.Url("/gzipped"), 0, target, kStatusHttpError},
      {"content encoding followed by a line saying identity", server.Url("/gzipped-then-identity"), 0, target,
       kStatusHttpError},
      {"connection refused", refused, kBodyBytes, target, kStatusNetworkError},
      // Which one is right cannot be told: the answer is unreadable.
      {"two different content lengths", server.Url("/two-lengths"), 0, target, kStatusHttpError},
      {"connection cut mid-body", server.Url("/cut"), kBodyBytes, target, kStatusNetworkError},
      {"announced length is not the expected size", server.Url("/package"), kBodyBytes + 1, target,
       kStatusSizeMismatch},
      {"body longer than expected", server.Url("/chunked"), kBodyBytes - 10, target, kStatusSizeMismatch},
      {"body shorter than expected", server.Url("/chunked"), kBodyBytes + 10, target, kStatusSizeMismatch},
      {"target folder missing", server.Url("/package"), kBodyBytes, folder_ / "absent" / "setup.exe",
       kStatusDiskError},
      {"target is a folder", server.Url("/package"), kBodyBytes, folder_, kStatusDiskError},
      {"unsupported scheme", "ftp://127.0.0.1/package", kBodyBytes, target, kStatusBadRequest},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Caller caller;
    caller.Open(row.url, row.target, row.expected);
    EXPECT_EQ(caller.WaitStatus(), row.code);
    // Leaves time for a wrong second status to arrive; counted at once, the list could hold one
    // entry simply because the next was still on its way.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(caller.Statuses().size(), 1u);
    const auto percents = caller.Percents();
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 0);
    // Tests the shared target and not the row's own, because one row uses folder_ itself as its
    // target and that exists by design.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Fetch, PauseKeepsThePartialFileAndContinueResumesIt) {
  const auto body = RandomBody(kBodyBytes, 3);
  struct Row {
    const char* name;
    // How many body bytes the server sends before the gate holds it, and so the size of the
    // partial file at the pause.
    std::size_t at;
    bool chunked;
    std::vector<std::string> ranges;  // the Range header of each request
  };
  const std::string mid = "bytes=100000-";
  const std::string end = "bytes=" + std::to_string(kBodyBytes) + "-";
  const Row rows[] = {
      {"at offset 0", 0, false, {"", ""}},
      // 100000 lies inside the server's second 64 KiB write.
      {"mid-chunk", 100000, false, {"", mid}},
      // Every byte is on disk but the response has not ended: the resume asks past the end,
      // gets 416 and starts again.
      {"at the end", kBodyBytes, true, {"", end, ""}},
  };
  // The server is made inside the loop, so its list of requests holds this row's alone and can be
  // compared as a whole.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    auto gate = std::make_shared<Gate>(row.at);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; o.chunked = row.chunked; }));
    Caller caller;
    const auto target = folder_ / "setup.exe";
    const auto partial = PartialPathOf(target, caller.handle);
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    // The gate shows only that the server has sent the bytes. Pausing before they are on disk
    // would leave a shorter file and a different Range header. The fallback of -1 makes the row at
    // offset 0 wait for the file to be made.
    ASSERT_TRUE(Eventually([&] { return SizeOr(partial, -1) == static_cast<std::int64_t>(row.at); }));
    caller.Pause();
    // Opened only after the pause, so the rest of the body is offered to a transfer that must no
    // longer take it.
    gate->Release();
    // A span in which nothing may happen: the checks after it would see a late status or bytes
    // written after the pause.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(caller.Statuses(), std::vector<int>{});
    EXPECT_EQ(SizeOr(partial, -1), static_cast<std::int64_t>(row.at));
    EXPECT_FALSE(fs::exists(target));

    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    EXPECT_TRUE(caller.InPlaceAtCompletion());
    EXPECT_EQ(Leftovers({target}), std::vector<std::string>{});
    // The sequence of Range headers shows how the file was joined. An empty entry is a request for
    // the whole file, so the row at offset 0 has two of them: with no bytes on disk there is
    // nothing to resume.
    std::vector<std::string> ranges;
    for (const auto& seen : server.Requests()) ranges.push_back(seen.range);
    EXPECT_EQ(ranges, row.ranges);
    fs::remove(target);
  }
}

TEST_F(Fetch, ResumeTakesOnly206FromWhereTheFileEnds) {
  const auto body = RandomBody(kBodyBytes, 4);
  struct Row {
    const char* name;
    RangePolicy policy;
    // Counts the requests of the whole row. A 200 in answer to the range carries the full body and
    // is used directly, which makes 2; a 206 from the wrong offset is useless and costs a third,
    // fresh request.
    std::size_t requests;
  };
  const Row rows[] = {
      {"server honours the range", RangePolicy::Honour, 2},
      {"server ignores the range: its 200 body restarts the file", RangePolicy::Ignore, 2},
      {"206 from another offset: a fresh request", RangePolicy::WrongStart, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    // 300001 is 4 x 65536 + 37857, so the stop falls inside a 64 KiB write and a resume that
    // rounded to a block would ask for the wrong byte.
    auto gate = std::make_shared<Gate>(300001);
    server.Serve("/package", body, With([&](auto& o) { o.ranges = row.policy; o.gate = gate; }));
    Caller caller;
    const auto target = folder_ / "setup.exe";
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    ASSERT_TRUE(Eventually([&] { return SizeOr(PartialPathOf(target, caller.handle), 0) == 300001; }));
    caller.Pause();
    gate->Release();
    std::this_thread::sleep_for(100ms);
    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    const auto requests = server.Requests();
    // An assertion and not an expectation, since the next line reads the second element.
    ASSERT_EQ(requests.size(), row.requests);
    EXPECT_EQ(requests[1].range, "bytes=300001-");
    fs::remove(target);
  }
}

// Answers to a resume that the server library above cannot write: a chunked 200 that ends in
// trailers, and an error status. Either way the file that arrives in the end is whole.
TEST_F(Fetch, ResumeAnsweredByTrailersOrAnErrorStillEndsWhole) {
  const auto body = RandomBody(256 * 1024, 13);
  constexpr std::size_t kFirst = 100000;
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
  char size[32];
  // Chunk sizes are written in hexadecimal: the 262144 bytes of the body become "40000", and the
  // body travels as a single chunk.
  std::snprintf(size, sizeof size, "%zx", body->size());
  const std::string withTrailer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Digest\r\n\r\n" +
                                  std::string(size) + "\r\n" + *body + "\r\n0\r\nX-Digest: 1234\r\n\r\n";
  const std::string blankTrailer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                                   *body + "\r\n0\r\n \r\n\r\n";
  const std::string unavailable = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  // This range has to appear as the second request in each row: the resume is tried first,
  // whatever the server then answers.
  const std::string resume = "bytes=" + std::to_string(kFirst) + "-";
  struct Row {
    const char* name;
    std::int64_t expected;
    const std::string& resumeAnswer;
    std::vector<std::string> ranges;
  };
  // kBodyBytes / 4 is 262144, the exact size of the body used here. In the 503 row the range
  // request fails and a third request without a range fetches the file, so the error is not
  // reported.
  const Row rows[] = {
      // Trailers reach the header callback too; they must not judge the answer a second time.
      {"200 with trailers", 0, withTrailer, {"", resume}},
      // A trailer line that is blank once trimmed is still no end of the headers.
      {"200 with a blank-looking trailer, size unknown", 0, blankTrailer, {"", resume}},
      {"200 with a blank-looking trailer, size known", static_cast<std::int64_t>(body->size()), blankTrailer,
       {"", resume}},
      {"503: one fresh request", kBodyBytes / 4, unavailable, {"", resume, ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Counts only requests without a Range header: the first stalls, a later one gets the whole
    // body. The two atomics are declared before the server whose handler refers to them, so they
    // outlive it.
    std::atomic<int> plain{0};
    std::atomic<bool> dropped{false};
    test::RawServer server([&](int fd, const std::string& head) {
      // The line break in the pattern ties it to the start of a header line; without it,
      // "If-Range: " would match as well.
      if (head.find("\r\nRange: ") != std::string::npos) {
        test::SendAll(fd, row.resumeAnswer);
      } else if (plain++ == 0) {
        // The first request stalls after kFirst bytes until the pause drops it.
        test::SendAll(fd, whole + body->substr(0, kFirst));
        test::WaitForPeerClose(fd, 10s);
        dropped = true;
      } else {
        test::SendAll(fd, whole + *body);
      }
    });
    Caller caller;
    const auto target = folder_ / "setup.exe";
    caller.Open(server.Url("/package"), target, row.expected);
    ASSERT_TRUE(Eventually([&] { return SizeOr(PartialPathOf(target, caller.handle), 0) == kFirst; }));
    caller.Pause();
    // Waits until the server has seen the first connection close, which proves that the pause took
    // effect there before Continue asks for the rest.
    ASSERT_TRUE(Eventually([&] { return dropped.load(); }));
    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    EXPECT_EQ(server.Ranges(), row.ranges);
    fs::remove(target);
  }
}

// The file changed on the server between the first answer and the resume. The resume carries
// the first answer's validator, and a 206 counts only when its total is the first answer's
// length; anything else starts the file again, so it never joins two different files.
TEST_F(Fetch, AResumeIsHeldToTheFileThePartialFileBeganWith) {
  // The new file is longer than the old one, 307200 bytes against 262144, so its length alone can
  // give the change away. The rows that need a change without that clue use `sameSize` instead.
  const auto before = RandomBody(256 * 1024, 14);
  const auto after = RandomBody(300 * 1024, 15);
  constexpr std::size_t kFirst = 100000;
  const auto whole = [](const std::string& body, const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  };
  // Builds a 206 that begins where the partial file ends. For `after` with its own total that is
  // "bytes 100000-307199/307200" and a Content-Length of 207200. The total is passed separately so
  // that a row can send "*" for an unknown one.
  const auto rest = [](const std::string& body, const std::string& total, const std::string& extra = "") {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(kFirst) + "-" +
           std::to_string(body.size() - 1) + "/" + total + "\r\nContent-Length: " +
           std::to_string(body.size() - kFirst) + "\r\n" + extra + "\r\n" + body.substr(kFirst);
  };
  // Other bytes at the same length: a resume joined from the two would have the right size, and
  // only the comparison of contents at the end would show it.
  const auto sameSize = RandomBody(before->size(), 19);
  char firstChunk[32];
  // Announces a chunk of exactly 100000 bytes, written "186a0", so the bytes sent before the stall
  // belong to one chunk and the response stays unfinished without giving a total.
  std::snprintf(firstChunk, sizeof firstChunk, "%zx\r\n", kFirst);
  const std::string lastModified = "Sun, 20 Dec 2026 10:00:00 GMT";
  const auto head = [&](const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) + "\r\n" + extra + "\r\n";
  };
  const std::string sameTotal = std::to_string(sameSize->size());
  const std::string known = std::to_string(before->size());
  // Kept whole, these differ in their last character only; the third is past what is kept.
  const std::string longTag1 = "\"" + std::string(300, 't') + "1\"";
  const std::string longTag2 = "\"" + std::string(300, 't') + "2\"";
  const std::string overlongTag = "\"" + std::string(10000, 't') + "\"";
  // One story per row: the head of the first answer, the reply to the second request, and which
  // file must result. A third If-Range entry means that the reply was rejected and a fresh request
  // followed.
  struct Row {
    const char* name;
    std::string firstHead;      // the first answer up to its body
    std::string resumeAnswer;   // to the second request
    const std::string* result;  // the file in the end
    std::vector<std::string> ifRange;
    std::int64_t expected = 0;
    const std::string* fresh = nullptr;  // the body of a third request; `after` when none
    std::vector<std::string> ranges = {};  // checked when given
  };
  // The If-Range column shows which validator is sent: a strong tag, or the date when the tag is
  // weak, and nothing when there is only a weak tag. In that last case the 206 itself must be
  // checked, so its other tag forces the third request. The row with total "*" is caught by
  // length: 100000 + 207200 passes the 262144 first announced.
  const Row rows[] = {
      {"changed, with a tag: the server's 200 starts the file again",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) + "\r\nETag: \"v1\"\r\n\r\n",
       whole(*after, "ETag: \"v2\"\r\n"), after.get(), {"", "\"v1\""}},
      {"changed, no validator: a 206 of another total starts again",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) + "\r\n\r\n",
       rest(*after, std::to_string(after->size())), after.get(), {"", "", ""}},
      {"unknown total and a longer body: starts again",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) + "\r\n\r\n", rest(*after, "*"),
       after.get(), {"", "", ""}},
      {"changed to the same length, a weak tag only: the 206's other tag starts again",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) + "\r\nETag: W/\"v1\"\r\n\r\n",
       rest(*sameSize, std::to_string(sameSize->size()), "ETag: W/\"v2\"\r\n"), after.get(), {"", "", ""}},
      {"changed, a server that ignores If-Range: the 206's other tag starts again",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) + "\r\nETag: \"v1\"\r\n\r\n",
       rest(*sameSize, std::to_string(sameSize->size()), "ETag: \"v2\"\r\n"), after.get(), {"", "\"v1\"", ""}},
      {"unchanged, a weak tag: the date is the validator",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(before->size()) +
           "\r\nETag: W/\"weak\"\r\nLast-Modified: " + lastModified + "\r\n\r\n",
       rest(*before, known, "ETag: W/\"weak\"\r\nLast-Modified: " + lastModified + "\r\n"), before.get(),
       {"", lastModified}},
      {"unchanged, no length at first: the tag vouches for the 206",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nETag: \"v1\"\r\n\r\n" + std::string(firstChunk),
       rest(*before, known, "ETag: \"v1\"\r\n"), before.get(), {"", "\"v1\""}},
      // A server that ignores If-Range and sends the new file's rest with no validator at all.
      {"changed, the 206 drops the tag: starts again", head("ETag: \"v1\"\r\n"), rest(*sameSize, sameTotal),
       sameSize.get(), {"", "\"v1\"", ""}, 0, sameSize.get()},
      {"changed, the 206 drops the tag, size known: starts again", head("ETag: \"v1\"\r\n"),
       rest(*sameSize, sameTotal), sameSize.get(), {"", "\"v1\"", ""}, static_cast<std::int64_t>(before->size()),
       sameSize.get()},
      {"changed, the 206 drops the date: starts again", head("Last-Modified: " + lastModified + "\r\n"),
       rest(*sameSize, sameTotal), sameSize.get(), {"", lastModified, ""}, 0, sameSize.get()},
      {"changed, the 206 drops the date, size known: starts again", head("Last-Modified: " + lastModified + "\r\n"),
       rest(*sameSize, sameTotal), sameSize.get(), {"", lastModified, ""}, static_cast<std::int64_t>(before->size()),
       sameSize.get()},
      {"changed, long tags that differ in their last character: starts again", head("ETag: " + longTag1 + "\r\n"),
       rest(*sameSize, sameTotal, "ETag: " + longTag2 + "\r\n"), sameSize.get(), {"", longTag1, ""}, 0,
       sameSize.get()},
      {"unchanged, a long tag is sent and compared whole", head("ETag: " + longTag1 + "\r\n"),
       rest(*before, known, "ETag: " + longTag1 + "\r\n"), before.get(), {"", longTag1}},
      // A tag too long to keep cannot vouch for a resume: the second request starts from zero.
      {"a tag too long to keep: no resume", head("ETag: " + overlongTag + "\r\n"),
       whole(*sameSize, "ETag: " + overlongTag + "\r\n"), sameSize.get(), {"", ""}, 0, nullptr, {"", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int> requests{0};
    std::atomic<bool> dropped{false};
    // Answers by order of arrival and ignores what was asked, which lets a row play a server that
    // disregards If-Range or sends the wrong part.
    test::RawServer server([&](int fd, const std::string&) {
      const int n = requests++;
      if (n == 0) {
        test::SendAll(fd, row.firstHead + before->substr(0, kFirst));
        test::WaitForPeerClose(fd, 10s);
        dropped = true;
      } else if (n == 1) {
        test::SendAll(fd, row.resumeAnswer);
      } else {
        // The third request is the fresh one after a rejected 206. It gets `after` unless the row
        // names another body, so rows that use `sameSize` must set it for their expected result to
        // hold.
        test::SendAll(fd, whole(row.fresh != nullptr ? *row.fresh : *after, ""));
      }
    });
    Caller caller;
    const auto target = folder_ / "setup.exe";
    caller.Open(server.Url("/package"), target, row.expected);
    ASSERT_TRUE(Eventually([&] { return SizeOr(PartialPathOf(target, caller.handle), 0) == kFirst; }));
    caller.Pause();
    ASSERT_TRUE(Eventually([&] { return dropped.load(); }));
    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *row.result) << "size " << SizeOr(target, -1);
    EXPECT_EQ(server.HeaderValues("If-Range"), row.ifRange);
    // Needed where If-Range cannot tell the cases apart: with the overlong tag it is empty for a
    // fresh request and also for a range sent without a validator. Two empty ranges prove that the
    // file was started again.
    if (!row.ranges.empty()) {
      EXPECT_EQ(server.Ranges(), row.ranges);
    }
    fs::remove(target);
  }
}

// Another program changed the partial file while the transfer was paused: the resume takes
// only the file the library left, byte count and identity, and otherwise starts again.
TEST_F(Fetch, AResumeTakesOnlyThePartialFileTheLibraryLeft) {
  const auto body = RandomBody(kBodyBytes, 20);
  constexpr std::size_t kFirst = 100000;
  // Each change breaks another property of the file: too long, too short, or the right length with
  // other content. A check of the size alone would accept the last one and append to 100000
  // foreign bytes.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> changes = {
      {"grown by 4096 bytes", [](const fs::path& partial) { std::ofstream(partial, std::ios::app) << std::string(4096, 'x'); }},
      {"truncated", [](const fs::path& partial) { fs::resize_file(partial, kFirst / 2); }},
      {"replaced by a file of the same size", [](const fs::path& partial) {
         // The new file may be given the inode number just freed, so device and inode cannot be
         // relied on to tell it from the old one. The change time kept with them can.
         fs::remove(partial);
         std::ofstream(partial, std::ios::binary) << std::string(kFirst, 'y');
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TestServer server;
    auto gate = std::make_shared<Gate>(kFirst);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; }));
    Caller caller;
    const auto target = folder_ / "setup.exe";
    const auto partial = PartialPathOf(target, caller.handle);
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    ASSERT_TRUE(Eventually([&] { return SizeOr(partial, -1) == static_cast<std::int64_t>(kFirst); }));
    caller.Pause();
    gate->Release();
    // Gives the transfer thread time to stop, so that the change hits a file at rest and not one
    // still being written.
    std::this_thread::sleep_for(100ms);
    change(partial);
    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    std::vector<std::string> ranges;
    for (const auto& seen : server.Requests()) ranges.push_back(seen.range);
    // The second empty entry shows that the resume did not even ask for a range: the file was
    // rejected before the request went out.
    EXPECT_EQ(ranges, (std::vector<std::string>{"", ""}));
    fs::remove(target);
  }
}

// A hard link planted at the partial file's path: the bytes must never reach the file it
// also names.
TEST_F(Fetch, APlantedHardLinkIsNeverWrittenThrough) {
  const auto body = RandomBody(kBodyBytes, 16);
  const auto victim = folder_ / "victim";
  const std::string precious = "not to be overwritten";
  const auto target = folder_ / "setup.exe";
  {
    SCOPED_TRACE("at a fresh start");
    TestServer server;
    server.Serve("/package", body);
    std::ofstream(victim) << precious;
    Caller caller;
    // The partial file's name follows from the target and the handle, so it can be occupied before
    // Open. Opening that name and truncating it would empty the victim, because both names lead to
    // one inode.
    fs::create_hard_link(victim, PartialPathOf(target, caller.handle));
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    EXPECT_EQ(ReadAll(victim), precious);
    fs::remove(target);
  }
  {
    SCOPED_TRACE("at a resume");
    TestServer server;
    auto gate = std::make_shared<Gate>(100000);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; }));
    Caller caller;
    const auto partial = PartialPathOf(target, caller.handle);
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    ASSERT_TRUE(Eventually([&] { return SizeOr(partial, -1) == 100000; }));
    caller.Pause();
    gate->Release();
    std::this_thread::sleep_for(100ms);
    fs::remove(partial);
    std::ofstream(victim) << precious;
    // The partial file's name now leads to the victim's inode. A resume that trusted the name and
    // appended would write the download into that file.
    fs::create_hard_link(victim, partial);
    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    EXPECT_EQ(ReadAll(victim), precious);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "") << "the linked file is not resumed but replaced";
  }
}

// Another file of the same size put in its place; made before the old one goes, so that it
// cannot get the old one's inode number.
void ReplaceWithSameSize(const fs::path& path) {
  fs::path other = path;
  other += ".new";
  std::ofstream(other, std::ios::binary) << std::string(fs::file_size(path), 'y');
  fs::rename(other, path);
}

// The tail of a transfer handed over at shutdown: paused at 60 %, its partial file kept through
// Free, then continued by another instance from the record alone. Only the very file the record
// describes, of the very version, is continued; anything else is fetched from zero.
TEST_F(Fetch, AKeptPartialFileIsContinuedByALaterInstance) {
  const auto body = RandomBody(kBodyBytes, 23);
  const auto changed = RandomBody(kBodyBytes, 24);
  // 1048576 x 6 / 10 is 629145 in whole numbers, so the expected header is "bytes=629145-". The
  // odd offset lies inside one of the server's writes.
  constexpr std::size_t kAt = kBodyBytes * 6 / 10;
  const std::string resume = "bytes=" + std::to_string(kAt) + "-";
  struct Row {
    const char* name;
    // Runs between the two instances, with the server, the partial file and the record.
    std::function<void(TestServer&, const fs::path&, TessfetchResume&)> meanwhile;
    bool giveRecord;
    std::string url;                 // of the second Open; the first one's when empty
    std::vector<std::string> ranges;  // of the two requests
    bool changedBody;                // the file in the end is the changed one
    bool oldPartialStays;            // nothing told the second instance of it
  };
  const auto nothing = [](TestServer&, const fs::path&, TessfetchResume&) {};
  // The second range is empty where the record or the file fails its check. A changed package does
  // not show on this side, so the range is still sent and the server's 200 restarts the file
  // without a third request. A bare "v1" tag is refused as a validator because it is not in the
  // form the library writes.
  const Row rows[] = {
      {"unchanged: one range request from where the file ends", nothing, true, "", {"", resume}, false, false},
      {"the package changed: its new tag answers the range with the whole new file",
       [&](TestServer& server, const fs::path&, TessfetchResume&) { server.Replace("/package", changed, "\"v2\""); },
       true, "", {"", resume}, true, false},
      {"the partial file grew",
       [](TestServer&, const fs::path& partial, TessfetchResume&) {
         std::ofstream(partial, std::ios::app) << std::string(4096, 'x');
       },
       true, "", {"", ""}, false, false},
      {"the partial file was truncated",
       [](TestServer&, const fs::path& partial, TessfetchResume&) { fs::resize_file(partial, kAt / 2); }, true, "",
       {"", ""}, false, false},
      {"the partial file was replaced by one of the same size",
       [](TestServer&, const fs::path& partial, TessfetchResume&) { ReplaceWithSameSize(partial); },
       true, "", {"", ""}, false, false},
      {"a record of another address", nothing, true, "/package?other", {"", ""}, false, false},
      {"a record whose validator is not the library's",
       [](TestServer&, const fs::path&, TessfetchResume& facts) { std::strcpy(facts.validator, "\"v1\""); }, true, "",
       {"", ""}, false, false},
      {"no record", nothing, false, "", {"", ""}, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    auto gate = std::make_shared<Gate>(kAt);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; o.etag = "\"v1\""; }));
    const auto target = folder_ / "setup.exe";
    auto facts = std::make_unique<TessfetchResume>();
    // Declared outside the inner block, because the name contains the first instance's handle and
    // is needed after that instance has gone.
    fs::path partial;
    {
      Caller first;
      partial = PartialPathOf(target, first.handle);
      first.Open(server.Url("/package"), target, kBodyBytes);
      ASSERT_TRUE(gate->WaitReached(10s));
      ASSERT_TRUE(Eventually([&] { return SizeOr(partial, -1) == static_cast<std::int64_t>(kAt); }));
      // The record is taken while the gate still holds the server, so the file stands at exactly
      // kAt bytes when its size goes into the record.
      ASSERT_TRUE(first.PauseAndKeep(*facts));
      gate->Release();
      EXPECT_EQ(std::wstring(facts->partialFile), partial.wstring());
      EXPECT_EQ(std::string(facts->url), server.Url("/package"));
      EXPECT_EQ(facts->bytesWritten, static_cast<std::int64_t>(kAt));
      EXPECT_EQ(facts->fileSize, static_cast<std::int64_t>(kAt));
      EXPECT_EQ(facts->expectedLength, static_cast<std::int64_t>(kBodyBytes));
      // The end of the program: the transfer is freed and its thread ends.
    }
    // The first Caller has been destroyed by now, which frees the instance and waits for its
    // thread. A file that is still here survived both.
    ASSERT_EQ(SizeOr(partial, -1), static_cast<std::int64_t>(kAt)) << "the kept partial file is gone";
    ASSERT_FALSE(fs::exists(target));
    row.meanwhile(server, partial, *facts);

    Caller second;
    // The two instances must have different handles. With the same one the partial names would
    // coincide, and the test could not show that another instance's file is taken over.
    ASSERT_NE(PartialPathOf(target, second.handle), partial);
    const std::string url = server.Url(row.url.empty() ? "/package" : row.url);
    second.OpenResume(url, target, kBodyBytes, row.giveRecord ? facts.get() : nullptr);
    ASSERT_EQ(second.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *(row.changedBody ? changed : body)) << "size " << SizeOr(target, -1);
    EXPECT_TRUE(second.InPlaceAtCompletion());
    std::vector<std::string> ranges;
    std::vector<std::string> ifRanges;
    for (const auto& seen : server.Requests()) {
      ranges.push_back(seen.range);
      ifRanges.push_back(seen.ifRange);
    }
    EXPECT_EQ(ranges, row.ranges);
    // If-Range has a meaning only beside Range, so a request from zero must carry neither.
    if (row.ranges[1].empty()) {
      EXPECT_EQ(ifRanges, (std::vector<std::string>{"", ""}));
    } else {
      EXPECT_EQ(ifRanges, (std::vector<std::string>{"", "\"v1\""}));
    }
    // A refused partial file is removed as well, since the record named it. Only without a record
    // does it stay, because the second instance has no way to know of it.
    EXPECT_EQ(Leftovers({target}),
              row.oldPartialStays ? std::vector<std::string>{partial.filename().string()} : std::vector<std::string>{});
    fs::remove(target);
    fs::remove(partial);
  }
}

// What KeepPartial refuses leaves the transfer as it was; what it takes is over for good.
TEST_F(Fetch, KeepPartialHandsOverOnlyAPausedFileAsTheTransferLeftIt) {
  const auto body = RandomBody(kBodyBytes, 25);
  const auto target = folder_ / "setup.exe";
  auto facts = std::make_unique<TessfetchResume>();
  {
    SCOPED_TRACE("nothing opened");
    Caller caller;
    EXPECT_FALSE(caller.PauseAndKeep(*facts));
  }
  {
    SCOPED_TRACE("running, then complete");
    TestServer server;
    server.Serve("/package", body, With([&](auto& o) { o.chunkBytes = 16 * 1024; o.pause = 1ms; }));
    Caller caller;
    caller.Open(server.Url("/package"), target, kBodyBytes);
    // A second percentage proves that the transfer is under way, so the refusal that follows is
    // due to its running and not to its not having begun.
    ASSERT_TRUE(Eventually([&] { return caller.Percents().size() > 1; }));
    EXPECT_FALSE(caller.Keep(*facts));
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    // After the 301 there is no partial file to hand over, and the pause and the refused request
    // must leave the finished target alone.
    EXPECT_FALSE(caller.PauseAndKeep(*facts));
    EXPECT_TRUE(ReadAll(target) == *body);
    fs::remove(target);
  }
  // Refused: the partial file goes with Free as before.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> refusals = {
      {"paused before the first byte", [](const fs::path&) {}},
      {"the partial file grew while paused",
       [](const fs::path& partial) { std::ofstream(partial, std::ios::app) << std::string(10, 'x'); }},
      {"the partial file was replaced while paused",
       [](const fs::path& partial) { ReplaceWithSameSize(partial); }},
  };
  for (const auto& [name, change] : refusals) {
    SCOPED_TRACE(name);
    TestServer server;
    // The offset is chosen by the row's name: the row containing "first byte" stops at 0, the
    // others at 100000. Renaming that row would change what it tests.
    const std::size_t at = std::string_view(name).find("first byte") != std::string_view::npos ? 0 : 100000;
    auto gate = std::make_shared<Gate>(at);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; }));
    Caller caller;
    const auto partial = PartialPathOf(target, caller.handle);
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    ASSERT_TRUE(Eventually([&] { return SizeOr(partial, -1) == static_cast<std::int64_t>(at); }));
    caller.Pause();
    gate->Release();
    change(partial);
    // Without a new pause, so the answer rests on the file as it was when the test changed it
    // during the one pause.
    EXPECT_FALSE(caller.Keep(*facts));
    caller.Free();
    // Looked at directly after Free and without a wait: the partial file has to be gone when the
    // call returns.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("kept: nothing more is reported or removed, and the instance takes another job");
    TestServer server;
    auto gate = std::make_shared<Gate>(100000);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; }));
    server.Serve("/other", body);
    Caller caller;
    const auto partial = PartialPathOf(target, caller.handle);
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    ASSERT_TRUE(Eventually([&] { return SizeOr(partial, -1) == 100000; }));
    ASSERT_TRUE(caller.PauseAndKeep(*facts));
    gate->Release();
    // Both calls must do nothing now. Continue would otherwise write on in a file that belongs to
    // the record's holder, and Cancel would delete it.
    caller.Continue();
    caller.Cancel();
    const auto other = folder_ / "other.exe";
    caller.Open(server.Url("/other"), other, kBodyBytes);
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_EQ(caller.Statuses(), std::vector<int>{kStatusComplete});
    EXPECT_EQ(SizeOr(partial, -1), 100000);
    EXPECT_EQ(Leftovers({other}), std::vector<std::string>{partial.filename().string()});
    // The instance that kept it may take it back too.
    caller.OpenResume(server.Url("/package"), target, kBodyBytes, facts.get());
    // WaitStatus would return at once with the first job's 301, so the second is awaited by
    // counting.
    ASSERT_TRUE(Eventually([&] { return caller.Statuses().size() == 2; }));
    EXPECT_EQ(caller.Statuses(), (std::vector<int>{kStatusComplete, kStatusComplete}));
    EXPECT_TRUE(ReadAll(target) == *body);
    std::vector<std::string> ranges;
    for (const auto& seen : server.Requests()) {
      // The server also logged the request for "/other", which belongs to the job in between.
      if (seen.path == "/package") ranges.push_back(seen.range);
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-"}));
    EXPECT_EQ(Leftovers({other, target}), std::vector<std::string>{});
  }
}

// Pause and KeepPartial at any moment of a running transfer, bytes still arriving: a record
// handed out always describes the file as it stays, so the next instance continues it from
// exactly there into an identical file.
TEST_F(Fetch, ARecordKeptAtAnyMomentContinuesIntoAnIdenticalFile) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 27);
  server.Serve("/package", body, With([&](auto& o) { o.chunkBytes = 16 * 1024; o.pause = 1ms; o.etag = "\"v1\""; }));
  const auto target = folder_ / "setup.exe";
  // A fixed seed repeats the same delays in each run, although where they land in the transfer
  // still depends on timing.
  std::mt19937 random(27);
  auto facts = std::make_unique<TessfetchResume>();
  int kept = 0;
  // The body goes out as 64 writes of 16 KiB with a pause of 1 ms, so it takes at least about 64
  // ms. Delays of 0 to 79 ms therefore fall before, inside and after the transfer. The loop stops
  // at the first failure to keep its files and its round number.
  for (int round = 0; round < 30 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t before = server.Requests().size();
    bool wasKept = false;
    {
      Caller first;
      first.Open(server.Url("/package"), target, kBodyBytes);
      // Lands anywhere from before the first byte to after the completion.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
      wasKept = first.PauseAndKeep(*facts);
    }
    // A refusal means that nothing had been written or that the file was already complete. The
    // target may therefore exist or not, and removing a missing file is no error.
    if (!wasKept) {
      fs::remove(target);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      continue;
    }
    ++kept;
    EXPECT_EQ(SizeOr(fs::path(facts->partialFile), -1), facts->bytesWritten);
    Caller second;
    second.OpenResume(server.Url("/package"), target, kBodyBytes, facts.get());
    ASSERT_EQ(second.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    const auto requests = server.Requests();
    // One request comes from the first instance, which must have received bytes for a record to
    // exist, and one from the second.
    ASSERT_GE(requests.size(), before + 2);
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(facts->bytesWritten) + "-");
    fs::remove(target);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  // Guards against a run in which every round was refused: the checks above would then have been
  // skipped and the test would pass without having tested anything.
  EXPECT_GT(kept, 0);
}

// libcurl holds a length in a signed 64-bit count and takes a longer one as none at all, reading
// to the close: such a length is refused, never a file cut wherever the peer stopped.
TEST_F(Fetch, AContentLengthPast64BitsIsASizeMismatch) {
  const std::string body(5000, 'z');
  // The first two lengths are 2^64 + 5000. Arithmetic that wraps at 64 bits would give 5000,
  // exactly the length of the body, and the answer would look correct. 2^63 is the smallest value
  // that no longer fits a signed 64-bit count.
  const struct {
    const char* name;
    const char* length;
    std::int64_t expected;
  } rows[] = {
      {"2^64 plus the body", "18446744073709556616", 0},
      {"2^64 plus the body, size known", "18446744073709556616", 5000},
      {"2^63", "9223372036854775808", 0},
      {"far past", "99999999999999999999999999999999999999999999", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::RawServer server([&](int fd, const std::string&) {
      test::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(row.length) + "\r\n\r\n" + body);
    });
    Caller caller;
    const auto target = folder_ / "setup.exe";
    caller.Open(server.Url("/package"), target, row.expected);
    EXPECT_EQ(caller.WaitStatus(), kStatusSizeMismatch);
    EXPECT_EQ(caller.Statuses().size(), 1u);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// The target's folder is replaced while the transfer is paused, or is a link from the start:
// nothing is written through the link, and no 301 names a path that leads elsewhere.
TEST_F(Fetch, AFolderSwappedForALinkIsNeverFollowed) {
  const auto body = RandomBody(kBodyBytes, 26);
  const fs::path app = folder_ / "app";
  const fs::path moved = folder_ / "moved";
  const fs::path elsewhere = folder_ / "elsewhere";
  // Both swaps keep the original folder under another name, so the test can look there for the
  // partial file as well as in whatever took its place.
  const std::vector<std::pair<const char*, std::function<void()>>> swaps = {
      {"swapped for a link while paused",
       [&] {
         fs::rename(app, moved);
         fs::create_directory_symlink(elsewhere, app);
       }},
      {"moved, and another folder made in its place while paused",
       [&] {
         fs::rename(app, moved);
         fs::create_directory(app);
       }},
  };
  for (const auto& [name, swap] : swaps) {
    SCOPED_TRACE(name);
    fs::create_directory(app);
    fs::create_directory(elsewhere);
    TestServer server;
    auto gate = std::make_shared<Gate>(100000);
    server.Serve("/package", body, With([&](auto& o) { o.gate = gate; }));
    Caller caller;
    const auto target = app / "setup.exe";
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    ASSERT_TRUE(Eventually([&] { return SizeOr(PartialPathOf(target, caller.handle), -1) == 100000; }));
    caller.Pause();
    gate->Release();
    swap();
    caller.Continue();
    // Reported even though the opened folder is intact: its path no longer leads to it, so a 301
    // would name a file that is not there.
    EXPECT_EQ(caller.WaitStatus(), kStatusDiskError);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_empty(moved)) << "the partial file stays behind in the moved folder";
    // Asks about the entry itself and does not follow it, so even a dangling link at the target's
    // name would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // Removes the link itself in the first case and an empty folder in the second. It does not
    // reach through the link, so `elsewhere` needs its own removal.
    fs::remove(app);
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
  }
  {
    SCOPED_TRACE("a link from the start");
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, app);
    TestServer server;
    server.Serve("/package", body);
    Caller caller;
    caller.Open(server.Url("/package"), app / "setup.exe", kBodyBytes);
    EXPECT_EQ(caller.WaitStatus(), kStatusDiskError);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // The link is discovered before the network is used, so the server has not seen a single
    // request.
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(Fetch, CancelRemovesThePartialFileAndReportsNothing) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 5);
  auto gate = std::make_shared<Gate>(200000);
  server.Serve("/held", body, With([&](auto& o) { o.gate = gate; }));
  server.Serve("/package", body);
  const auto target = folder_ / "setup.exe";
  {
    SCOPED_TRACE("mid-download");
    Caller caller;
    caller.Open(server.Url("/held"), target, kBodyBytes);
    ASSERT_TRUE(gate->WaitReached(10s));
    caller.Cancel();
    gate->Release();
    EXPECT_TRUE(Eventually([&] { return Leftovers().empty(); }));
    // A status would end this wait early; 0 means that 300 ms passed in silence, which is what a
    // cancelled job owes its caller.
    EXPECT_EQ(caller.WaitStatus(300ms), 0);
  }
  {
    SCOPED_TRACE("while paused");
    Caller caller;
    caller.Open(server.Url("/held"), target, kBodyBytes);
    caller.Pause();
    ASSERT_TRUE(Eventually([&] { return fs::exists(PartialPathOf(target, caller.handle)); }));
    caller.Cancel();
    EXPECT_TRUE(Eventually([&] { return Leftovers().empty(); }));
    // A cancelled job is over: Continue must neither revive it nor make it report.
    caller.Continue();
    EXPECT_EQ(caller.WaitStatus(300ms), 0);
  }
  {
    SCOPED_TRACE("after completion the file stays");
    Caller caller;
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    // After the 301 the file belongs to the caller. Both calls come too late to remove it or to
    // cause another status.
    caller.Cancel();
    caller.Pause();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ReadAll(target) == *body);
    EXPECT_EQ(caller.Statuses().size(), 1u);
  }
}

TEST_F(Fetch, ANewOpenOnTheSameInstanceRetries) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 6);
  std::atomic<int> calls{0};
  server.server().Get("/flaky", [&](const httplib::Request&, httplib::Response& response) {
    // Only the first request fails, so the two jobs use the same URL and target and differ in
    // nothing but the server's answer.
    if (calls++ == 0) {
      response.status = 503;
      return;
    }
    response.set_content(*body, "application/octet-stream");
  });
  Caller caller;
  const auto target = folder_ / "setup.exe";
  caller.Open(server.Url("/flaky"), target, kBodyBytes);
  ASSERT_EQ(caller.WaitStatus(), kStatusHttpError);
  caller.Open(server.Url("/flaky"), target, kBodyBytes);
  ASSERT_TRUE(Eventually([&] { return caller.Statuses().size() == 2; }));
  EXPECT_EQ(caller.Statuses(), (std::vector<int>{kStatusHttpError, kStatusComplete}));
  EXPECT_TRUE(ReadAll(target) == *body);
}

// The callback is blocked on the caller's lock while the caller, holding it, calls in: every
// call must return without waiting for that callback.
TEST_F(Fetch, CallsNeverWaitForACallbackBlockedOnTheCallersLock) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 7);
  server.Serve("/slow", body, With([&](auto& o) { o.chunkBytes = 16 * 1024; o.pause = 2ms; }));
  const auto target = folder_ / "setup.exe";
  const std::string url = server.Url("/slow");
  const std::vector<std::pair<const char*, std::function<void(int)>>> calls = {
      {"pause", [](int handle) { DriverDownLoad_Pause(handle); }},
      {"pause and continue", [](int handle) {
         DriverDownLoad_Pause(handle);
         DriverDownLoad_Continue(handle);
       }},
      {"open again", [&](int handle) {
         const std::wstring wide = target.wstring();
         DriverDownLoad_Open(handle, url.c_str(), static_cast<int>(url.size()), wide.c_str(),
                             static_cast<int>(wide.size()), kBodyBytes, 0);
       }},
      {"cancel", [](int handle) { DriverDownLoad_Cancel(handle); }},
      {"pause and free", [](int handle) {
         DriverDownLoad_Pause(handle);
         DriverDownLoad_Free(handle);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Caller caller;
    caller.Open(url, target, kBodyBytes);
    ASSERT_TRUE(Eventually([&] { return caller.Callbacks() > 0; }));
    {
      // Acts as a manager that is busy under its lock. The progress callback that comes next
      // blocks on it, and the transfer thread with it.
      std::lock_guard hold(caller.lock);
      // Progress comes every few milliseconds: the next callback now waits for this lock.
      std::this_thread::sleep_for(30ms);
      const auto start = std::chrono::steady_clock::now();
      call(caller.handle);
      // Half a second is generous for a call that only records a request. One that waited for the
      // callback would not merely be slow: the callback needs the lock held here, so the two would
      // block each other for good.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    }
    // In the last row the hook has already freed this number, and `handle` still holds it. The
    // second Free is allowed, as calls on a freed handle are ignored.
    caller.Free();
  }
}

// Cancel or Pause called just as a small transfer completes, many times over. Once the call has
// returned no callback starts: only the one already on its way when the call came (it then
// waits for the caller's lock) may still arrive, and none after it. The target holds the whole
// file when the 301 was on its way, and nothing otherwise; a paused one reports on Continue.
TEST_F(Fetch, CancelOrPauseRacingCompletionMakeNoCallbackAfterReturning) {
  TestServer server;
  const auto body = RandomBody(16 * 1024, 21);
  server.Serve("/small", body);
  enum class Stop { Cancel, PauseThenFree, PauseThenContinue };
  constexpr int kRounds = 600;
  std::mt19937 random(21);
  const auto target = folder_ / "setup.exe";
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    // Cycles through the three ways to stop, 200 rounds each. Cancel and PauseThenFree share the
    // checks of the second branch below.
    const auto stop = static_cast<Stop>(round % 3);
    SCOPED_TRACE("round " + std::to_string(round));
    Caller caller;
    const int handle = caller.handle;
    caller.Open(server.Url("/small"), target, static_cast<std::int64_t>(body->size()));
    // Lands anywhere from before the first byte to after the completion.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2500));
    // Callbacks ended by the return: every later one had begun before (at most one) or after.
    int doneAtReturn = 0;
    {
      std::lock_guard hold(caller.lock);
      if (stop == Stop::Cancel) DriverDownLoad_Cancel(handle);
      else DriverDownLoad_Pause(handle);
      // Read under the lock, so a callback waiting for that lock is not yet counted. With 3
      // recorded and one waiting, Entered() may reach 4 but not 5; hence the + 1 in the checks
      // below.
      doneAtReturn = caller.Callbacks();
    }
    if (stop == Stop::PauseThenContinue) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
      std::lock_guard hold(caller.lock);
      EXPECT_LE(caller.Entered(), doneAtReturn + 1);
      DriverDownLoad_Continue(handle);
    }
    if (stop == Stop::PauseThenContinue) {
      // Holds wherever the pause landed. If it came before the 301, Continue brings it; if after,
      // the status is already there and Continue must not cause a second one.
      ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
      EXPECT_EQ(caller.Statuses().size(), 1u);
      EXPECT_TRUE(ReadAll(target) == *body);
    } else {
      caller.Free();
      // Only once the thread has ended can the number of callbacks no longer grow, so the
      // comparison that follows is final.
      ASSERT_TRUE(WaitForTransferThread(handle, 5s));
      EXPECT_LE(caller.Entered(), doneAtReturn + 1);
      const auto statuses = caller.Statuses();
      // A file may have been renamed into place just before the stop, with its 301 not yet made.
      // It must then be gone again, or the caller would find a file that it was never told about.
      if (statuses.empty()) {
        EXPECT_FALSE(fs::exists(target));
      } else {
        EXPECT_EQ(statuses, std::vector<int>{kStatusComplete});
        EXPECT_TRUE(ReadAll(target) == *body);
      }
    }
    EXPECT_EQ(Leftovers({target}), std::vector<std::string>{});
    fs::remove(target);
  }
}

// Calls made from inside a callback, on the transfer thread itself.
TEST_F(Fetch, CallsFromInsideACallbackTakeEffect) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 12);
  server.Serve("/package", body, With([&](auto& o) { o.chunkBytes = 16 * 1024; }));
  const auto target = folder_ / "setup.exe";
  {
    SCOPED_TRACE("pause from the progress callback");
    Caller caller;
    std::atomic<bool> paused{false};
    caller.insideProgress = [&] {
      // Pauses on the first progress only. The hook also runs after Continue, and pausing each
      // time would keep the transfer from ending.
      if (!paused.exchange(true)) DriverDownLoad_Pause(caller.handle);
    };
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_TRUE(Eventually([&] { return paused.load(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(caller.Statuses(), std::vector<int>{});
    EXPECT_FALSE(fs::exists(target));
    caller.Continue();
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    fs::remove(target);
  }
  {
    SCOPED_TRACE("free from the progress callback");
    Caller caller;
    const int handle = caller.handle;
    caller.insideProgress = [&] {
      // Runs on the transfer thread itself, so Free may not wait for that thread. Setting the
      // handle to 0 keeps the Caller's destructor from freeing it again.
      if (caller.handle != 0) DriverDownLoad_Free(caller.handle);
      caller.handle = 0;
    };
    caller.Open(server.Url("/package"), target, kBodyBytes);
    EXPECT_TRUE(WaitForTransferThread(handle, 5s));
    // The callback that called Free still returns through OnProgress and records its own
    // percentage. A second entry would be a callback begun after Free.
    EXPECT_EQ(caller.Percents().size(), 1u);
    EXPECT_EQ(caller.Statuses(), std::vector<int>{});
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Fetch, ShutdownPausesAndFreesRunningTransfers) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 8);
  server.Serve("/slow", body, With([&](auto& o) { o.chunkBytes = 8 * 1024; o.pause = 5ms; }));
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::make_unique<Caller>());
    callers.back()->Open(server.Url("/slow"), folder_ / ("setup" + std::to_string(i) + ".exe"), kBodyBytes);
  }
  // Two percentages from each caller show that four transfers are running together; freeing one
  // that had not begun would test little.
  for (auto& caller : callers) ASSERT_TRUE(Eventually([&] { return caller->Percents().size() > 1; }));
  std::vector<int> callbacksAtFree;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    auto& caller = *callers[i];
    std::lock_guard hold(caller.lock);
    // The last one is freed without a pause first.
    if (i + 1 < callers.size()) DriverDownLoad_Pause(caller.handle);
    DriverDownLoad_Free(caller.handle);
    caller.handle = 0;
    // Taken while the lock is still held, so a callback that is waiting for it is not included and
    // is the one extra allowed below.
    callbacksAtFree.push_back(caller.Callbacks());
  }
  EXPECT_TRUE(WaitForTransferThreads(3s));
  for (std::size_t i = 0; i < callers.size(); ++i) {
    // A progress callback already on its way when Free came may still land; nothing after it.
    EXPECT_LE(callers[i]->Callbacks(), callbacksAtFree[i] + 1);
    EXPECT_EQ(callers[i]->Statuses(), std::vector<int>{});
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // Calls on a freed handle are ignored.
  DriverDownLoad_Pause(12345);
  DriverDownLoad_Free(12345);

  // A caller whose Free raced exit may hold the last reference after the thread has ended; the
  // curl handles go with it, so the wait at exit lasts until it is gone.
  constexpr int kHeldHandle = 1 << 30;
  // Made directly and not through the exported functions, so that the test itself holds a
  // reference which keeps the instance alive after Free.
  auto held = Instance::Create(kHeldHandle);
  ASSERT_TRUE(held);
  held->Free();
  // The thread has been told to end, but the reference held here keeps the instance, so the wait
  // must run out. Once it is dropped, the same wait succeeds.
  EXPECT_FALSE(WaitForTransferThread(kHeldHandle, 300ms));
  held.reset();
  EXPECT_TRUE(WaitForTransferThread(kHeldHandle, 3s));
}

// A listener whose accept queue is full: the next connection attempt is never answered.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener_, 0);
    // Takes the one place that a backlog of 0 leaves on Linux. The connection is never accepted,
    // so the place stays taken and the next attempt gets no answer. It has to connect after
    // listen; before that it would be refused.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    ::close(filler_);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

TEST_F(Fetch, TimeLimitsEndHungTransfersAsNetworkErrors) {
  // The usual limits of 15 and 30 seconds would outlast the 5 seconds allowed below. A transfer
  // reads its limits when it starts, so they are set before the first Open.
  SetLimits(LimitsWith([&](auto& o) {
    o.connectTimeoutMs = 500;
    o.lowSpeedBytesPerSecond = 1000;
    o.lowSpeedSeconds = 1;
  }));
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 9);
  // After 100 bytes the connection stays open and silent, far below 1000 bytes per second, so only
  // the low-speed limit can end it.
  auto gate = std::make_shared<Gate>(100);
  server.Serve("/stall", body, With([&](auto& o) { o.gate = gate; }));
  SilentListener silent;
  const std::pair<const char*, std::string> rows[] = {
      {"connect never answered", silent.Url()},
      {"body stalls", server.Url("/stall")},
  };
  for (const auto& [name, url] : rows) {
    SCOPED_TRACE(name);
    Caller caller;
    const auto start = std::chrono::steady_clock::now();
    caller.Open(url, folder_ / "setup.exe", kBodyBytes);
    EXPECT_EQ(caller.WaitStatus(), kStatusNetworkError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  // Lets the server's handler leave the gate, where it still waits although its client has gone,
  // before the server is destroyed.
  gate->Release();
}

TEST_F(Fetch, HttpsIsVerifiedAgainstTheConfiguredCa) {
  test::TestPki pki;
  ASSERT_TRUE(test::MakeTestPki(folder_ / "pki", pki));
  TestServer server(pki.certificate, pki.key);
  const auto body = RandomBody(kBodyBytes, 10);
  server.Serve("/package", body);
  TestServer plain;
  plain.Serve("/package", body);
  const std::string down = plain.Url("/package");
  server.server().Get("/down", [down](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(down);
  });
  const auto target = folder_ / "setup.exe";
  {
    SCOPED_TRACE("our CA");
    SetLimits(LimitsWith([&](auto& o) { o.caBundle = pki.ca.string(); }));
    Caller caller;
    caller.Open(server.Url("/package"), target, kBodyBytes);
    ASSERT_EQ(caller.WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(target) == *body);
    fs::remove(target);
  }
  {
    SCOPED_TRACE("a redirect from https down to http");
    // The test CA from the block above is still set, so the certificate is accepted here and the
    // failure comes from the redirect alone.
    Caller caller;
    caller.Open(server.Url("/down"), target, kBodyBytes);
    EXPECT_EQ(caller.WaitStatus(), kStatusNetworkError);
    EXPECT_FALSE(fs::exists(target));
    // The plain server must not have been contacted at all: an error raised only after the request
    // would already have sent it in clear text.
    EXPECT_TRUE(plain.Requests().empty());
  }
  {
    SCOPED_TRACE("the system's bundle does not know it");
    SetLimits(LimitsWith([&](auto& o) { o.caBundle = ""; }));
    Caller caller;
    caller.Open(server.Url("/package"), target, kBodyBytes);
    EXPECT_EQ(caller.WaitStatus(), kStatusNetworkError);
    EXPECT_FALSE(fs::exists(target));
  }
}

// The program's shutdown: Pause and Free right after an HTTPS transfer, then the process
// exits at once. No transfer thread may race the exit cleanup, no partial file may survive,
// and the exit code stays 0; under the sanitizers any report fails the run too.
TEST_F(Fetch, PauseFreeAndAnImmediateExitEndCleanly) {
  test::TestPki pki;
  ASSERT_TRUE(test::MakeTestPki(folder_ / "pki", pki));
  auto server = std::make_unique<TestServer>(pki.certificate, pki.key);
  server->Serve("/whole", RandomBody(64 * 1024, 17));
  server->Serve("/slow", RandomBody(kBodyBytes, 18), With([&](auto& o) { o.chunkBytes = 16 * 1024; o.pause = 5ms; }));
  constexpr int kRuns = 100;
  // kRuns has to stay a multiple of this. The inner loop starts full groups, and with 102 runs it
  // would reach run 103, for which no folder was made.
  constexpr int kAtOnce = 4;
  const auto q = [](const std::string& text) { return platform::ShellQuote(text); };
  const auto runDir = [&](int run) { return folder_ / ("run" + std::to_string(run)); };
  const auto errFile = [&](int run) { return folder_ / ("run" + std::to_string(run) + ".err"); };
  for (int run = 0; run < kRuns; ++run) fs::create_directories(runDir(run));
  // No file is opened here while the server runs: the sanitizer cannot see the server
  // library's sockets close, and would take a reused descriptor number for a race.
  std::vector<int> codes;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<platform::ProcessGroupChild> children;
    for (int run = first; run < first + kAtOnce; ++run) {
      // The arguments follow the order the probe reads them in: CA file, whole file, slow file,
      // folder. Its error output goes to a file beside the run's folder and not into it, so that
      // the folder's contents can be compared exactly.
      const std::string command = q(TESSFETCH_EXIT_PROBE) + " " + q(pki.ca.string()) + " " +
                                  q(server->Url("/whole")) + " " + q(server->Url("/slow")) + " " +
                                  q(runDir(run).string()) + " 2>" + q(errFile(run).string());
      auto child = platform::ProcessGroupChild::StartShell(command);
      ASSERT_TRUE(child);
      children.push_back(*child);
    }
    // Waiting in the order of starting keeps codes[run] in line with its run, and the next group
    // begins only when this one has ended.
    for (auto& child : children) codes.push_back(child.Wait());
  }
  server.reset();
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The probe's code tells which step went wrong: 3 for no instance, 4 for the whole file, 5 for
    // no progress on the slow one, 6 when the handler at exit was given a new instance.
    EXPECT_EQ(codes[static_cast<std::size_t>(run)], 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runDir(run))) names.push_back(entry.path().filename().string());
    // The transfer that was paused and freed may leave neither "paused.exe" nor its partial file,
    // although the process ended right after Free.
    EXPECT_EQ(names, std::vector<std::string>{"whole.exe"});
    EXPECT_EQ(ReadAll(errFile(run)), "");
    if (HasFailure()) break;
  }
}

// A host unloads the library while a transfer runs: unloading waits for the library's threads,
// so nothing runs in unmapped code, and the host exits cleanly.
TEST_F(Fetch, UnloadingTheLibraryWhileATransferRunsEndsCleanly) {
  auto server = std::make_unique<TestServer>();
  server->Serve("/slow", RandomBody(kBodyBytes, 22), With([&](auto& o) { o.chunkBytes = 8 * 1024; o.pause = 5ms; }));
  // All of these run at the same time, unlike the groups of the exit test, so the unloading is
  // also tried under load.
  constexpr int kRuns = 8;
  const auto q = [](const std::string& text) { return platform::ShellQuote(text); };
  const auto errFile = [&](int run) { return folder_ / ("run" + std::to_string(run) + ".err"); };
  std::vector<platform::ProcessGroupChild> children;
  for (int run = 0; run < kRuns; ++run) {
    // A leak check asked for from outside would still look at what the unmapped library left.
    const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                                q(TESSFETCH_UNLOAD_PROBE) + " " + q(TESSFETCH_LIBRARY) + " " + q(server->Url("/slow")) +
                                " " + q((folder_ / ("setup" + std::to_string(run) + ".exe")).string()) + " 2>" +
                                q(errFile(run).string());
    auto child = platform::ProcessGroupChild::StartShell(command);
    ASSERT_TRUE(child);
    children.push_back(*child);
  }
  std::vector<int> codes;
  for (auto& child : children) codes.push_back(child.Wait());
  server.reset();
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(codes[static_cast<std::size_t>(run)], 0);
    EXPECT_EQ(ReadAll(errFile(run)), "");
    // The error files lie in folder_ itself and would otherwise count as leftovers in the check at
    // the end.
    fs::remove(errFile(run));
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Four transfers paused and continued at random by a caller that holds its lock across each
// call, as the download manager does; every file must still arrive whole.
TEST_F(Fetch, RandomPauseAndContinueUnderTheCallersLock) {
  TestServer server;
  const auto body = RandomBody(kBodyBytes, 11);
  server.Serve("/slow", body, With([&](auto& o) { o.chunkBytes = 32 * 1024; o.pause = 1ms; }));
  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<fs::path> targets;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::make_unique<Caller>());
    targets.push_back(folder_ / ("setup" + std::to_string(i) + ".exe"));
    callers.back()->Open(server.Url("/slow"), targets.back(), kBodyBytes);
  }
  std::mt19937 random(42);
  for (int round = 0; round < 60; ++round) {
    auto& caller = *callers[random() % callers.size()];
    if (random() % 2 == 0) {
      caller.Pause();
    } else {
      caller.Continue();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
  }
  for (std::size_t i = 0; i < callers.size(); ++i) {
    // The last random call on a transfer may have been a pause, which would leave it waiting for
    // good. On one that is running or finished the extra Continue has no effect.
    callers[i]->Continue();
    ASSERT_EQ(callers[i]->WaitStatus(), kStatusComplete);
    EXPECT_TRUE(ReadAll(targets[i]) == *body);
    EXPECT_EQ(callers[i]->Statuses().size(), 1u);
  }
  // Destroying the callers waits for their threads, so the folder is examined only when nothing
  // can still change in it.
  callers.clear();
  EXPECT_EQ(Leftovers(targets), std::vector<std::string>{});
}

// A process killed at 60 % of a 64 MiB package, then a new process: its last checkpoint resumes
// the file with one range request from the checkpoint; anything that does not fit it downloads
// from zero, and the file is never joined from two versions.
TEST_F(Fetch, AKilledDownloadResumesFromItsLastCheckpoint) {
#if defined(__SANITIZE_THREAD__)
  // The same steps on a smaller package: the sanitizer makes every byte slow.
  constexpr std::size_t kPackage = std::size_t{8} << 20;
#else
  // Sent as 1024 writes of 64 KiB with a pause of 1500000 / 1024 = 1464 microseconds after the
  // division, which gives the 1.5 seconds. The smaller package has 128 writes and a pause of 11718
  // microseconds.
  constexpr std::size_t kPackage = std::size_t{64} << 20;
#endif
  const auto body = RandomBody(kPackage, 41);
  const auto changed = RandomBody(kPackage, 42);
  enum class Then { AsLeft, ChangedOnServer, Truncated, Replaced, NoRecord };
  const struct {
    const char* name;
    Then then;
  } rows[] = {
      {"as the kill left it", Then::AsLeft},
      {"the package changed meanwhile", Then::ChangedOnServer},
      {"the partial file cut below the checkpoint", Then::Truncated},
      {"the partial file replaced", Then::Replaced},
      {"the journal row missing", Then::NoRecord},
  };
  const auto q = [](const std::string& text) { return platform::ShellQuote(text); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    // About 1.5 s for the whole package whatever its size, so that the kill lands mid-way.
    server.Serve("/package", body, With([](auto& o) {
                   o.etag = "\"v1\"";
                   o.chunkBytes = 64 * 1024;
                   o.pause = std::chrono::microseconds(1500000 / (kPackage / (64 * 1024)));
                 }));
    const auto target = folder_ / "setup.exe";
    const auto recordFile = folder_ / "record";
    fs::remove(recordFile);
    // With exec the probe replaces the shell and keeps its process number, so the kill below hits
    // the probe and not a shell that leaves it running.
    auto child = platform::ProcessGroupChild::StartShell(
        "exec " + q(TESSFETCH_KILL_PROBE) + " " + q(server.Url("/package")) + " " + q(target.string()) + " " +
        q(recordFile.string()) + " " + std::to_string(kPackage));
    ASSERT_TRUE(child);
    // The probe's journal: the newest checkpoint, read whole.
    TessfetchResume record{};
    const auto readRecord = [&] {
      const std::string bytes = ReadAll(recordFile);
      // Rejects a record that is missing or only partly written, since its size must match the
      // structure exactly before the bytes are copied into it.
      if (bytes.size() != sizeof record) return false;
      std::memcpy(&record, bytes.data(), sizeof record);
      return true;
    };
    ASSERT_TRUE(Eventually(
        [&] { return readRecord() && record.bytesWritten >= static_cast<std::int64_t>(kPackage) * 6 / 10; }, 30s));
    ::kill(child->pid(), SIGKILL);
    // The process must have died of the signal, reported as 128 + 9 = 137. Another code would mean
    // that it had ended by itself before the kill.
    EXPECT_EQ(child->Wait(), 128 + SIGKILL);
    // Read again because the probe may have stored a newer checkpoint between the last poll and
    // the kill, and the resume must start from the newest one.
    ASSERT_TRUE(readRecord());
    EXPECT_EQ(record.checkpoint, 1);
    EXPECT_EQ(record.expectedLength, static_cast<std::int64_t>(kPackage));
    const fs::path partial(std::wstring(record.partialFile));
    // The file may be ahead of its checkpoint but not behind it: a record that promised bytes not
    // yet written could not be resumed.
    ASSERT_GE(SizeOr(partial, -1), record.bytesWritten);
    // At most one step of the package is fetched again.
    EXPECT_LE(SizeOr(partial, -1) - record.bytesWritten, CheckpointStep(kPackage) + 256 * 1024);

    const auto expected = row.then == Then::ChangedOnServer ? changed : body;
    switch (row.then) {
      case Then::AsLeft:
      case Then::NoRecord: break;
      case Then::ChangedOnServer: server.Replace("/package", changed, "\"v2\""); break;
      // One byte below the checkpoint is the smallest cut that makes the record wrong. A cut that
      // stayed above it would still leave the promised bytes in place.
      case Then::Truncated: fs::resize_file(partial, static_cast<std::uintmax_t>(record.bytesWritten - 1)); break;
      case Then::Replaced: {
        // Made beside it and renamed over it, as a program that replaces a file does.
        const fs::path aside = folder_ / "aside";
        // The content is the same and only the file's identity differs, so a check of size or
        // bytes would accept it. The record must refuse it all the same.
        std::ofstream(aside, std::ios::binary) << ReadAll(partial);
        fs::rename(aside, partial);
        break;
      }
    }
    // The killed probe used the same server, so its requests are set aside and only those of the
    // resuming instance are counted.
    const std::size_t seenBefore = server.Requests().size();
    {
      Caller caller;
      caller.OpenResume(server.Url("/package"), target, static_cast<std::int64_t>(kPackage),
                        row.then == Then::NoRecord ? nullptr : &record);
      ASSERT_EQ(caller.WaitStatus(60s), kStatusComplete);
    }
    EXPECT_TRUE(ReadAll(target) == *expected);
    const auto seen = server.Requests();
    const std::vector<test::Seen> after(seen.begin() + static_cast<std::ptrdiff_t>(seenBefore), seen.end());
    if (row.then == Then::AsLeft) {
      ASSERT_EQ(after.size(), 1u);
      // The range starts at the checkpoint and not at the end of the file: what was written after
      // the last record is fetched again.
      EXPECT_EQ(after[0].range, "bytes=" + std::to_string(record.bytesWritten) + "-");
      EXPECT_EQ(after[0].ifRange, "\"v1\"");
    } else if (row.then == Then::ChangedOnServer) {
      // Asked from the checkpoint, answered whole: the file starts again.
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].ifRange, "\"v1\"");
    } else {
      ASSERT_EQ(after.size(), 1u);
      // A record that is missing or does not fit costs no extra round trip: the one request made
      // asks for the whole file at once.
      EXPECT_EQ(after[0].range, "");
    }
    fs::remove(target);
    if (row.then == Then::NoRecord) fs::remove(partial);  // nothing knows it: start-up clean-up's
    // The probe's own journal (the kill may have come between its write and its rename).
    const fs::path aside = recordFile.string() + ".new";
    EXPECT_EQ(Leftovers({recordFile, aside}), std::vector<std::string>{});
    fs::remove(recordFile);
    fs::remove(aside);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tessaly::fetch
