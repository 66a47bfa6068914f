/*
 * Runs a catalog service as a child process and lets tests talk to it and read what it logged. The
 * constructor makes a private run folder, starts the child with port 0 twice and polls for the
 * port file, from which both port numbers are parsed. Tests build URLs from those ports and send
 * them through the libcurl client, or write raw bytes to the plain port. The child must be reaped
 * exactly once, so the liveness check only peeks and stopping forgets the pid. The file helpers
 * serve the harness and the tests alike.
 */
#include "service/tests/ServiceHarness.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Process.h"

namespace tessaly::service::testing {
namespace {

namespace fs = std::filesystem;

// Both pointers are borrowed and must outlive the transfer; received may be null when nobody
// watches progress.
struct BodySink {
  std::string* body;
  std::atomic<std::size_t>* received;
};

// libcurl aborts the transfer if the returned count differs from what it passed in, so the full
// size goes back. The counter is atomic because another thread may poll it during the download.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<BodySink*>(out);
  sink->body->append(data, size * count);
  if (sink->received != nullptr) *sink->received += size * count;
  return size * count;
}

// libcurl calls this once per header line. "Content-Length: 5\r\n" is stored as "content-length"
// with value "5"; the status line has no colon and is skipped. A repeated header keeps its last
// value.
size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// The closing quote is part of the search, so "http" does not match inside "https". The offset
// skips the key, two quotes and the colon: 5 + 3 = 8 for "https". An absent key gives -1, which
// makes started() false.
int ReadPort(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 3);
}

}  // namespace

fs::path PkiDir() { return TESSALY_TEST_PKI_DIR; }
fs::path SampleDir() { return TESSALY_TEST_SAMPLE_DIR; }

// The pid keeps test processes running side by side apart. Within one process, reusing a name
// wipes the earlier folder.
fs::path FreshDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("tessaly-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, which port parsing and Reports both rely
// on.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Reply Fetch(const std::string& url, const Request& request) {
  Reply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  // The sink points into reply and lives on this stack frame, so it stays valid until the transfer
  // returns.
  BodySink sink{&reply.body, request.received};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
  // Keeps libcurl from using signals for timeouts, which matters when a test fetches on a second
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const std::string emptyCa = (fs::temp_directory_path() / "tessaly-empty-ca.pem").string();
  if (request.noCa) {
    // A file without certificates, with the default CA directory cleared too, leaves no root that
    // could verify the server.
    WriteFile(emptyCa, "");
    curl_easy_setopt(curl, CURLOPT_CAINFO, emptyCa.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  } else {
    const std::string ca = request.caFile.empty() ? TESSALY_TEST_PKI_DIR "/ca.pem" : request.caFile;
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_mime* mime = nullptr;
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" && !request.form.empty()) {
    // A non-empty form takes precedence: request.body is then not sent.
    mime = curl_mime_init(curl);
    for (const auto& [name, content] : request.form) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, content.data(), content.size());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  } else if (request.method == "POST") {
    // libcurl keeps this pointer without copying, so the request must outlive the transfer. The
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  reply.curlCode = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &reply.seconds);
  // The part list and header list are used during the transfer, so they are freed only after it.
  // Both calls accept null.
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

std::string RawExchange(int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each receive to 10 seconds; on expiry the loop ends and whatever has arrived is
  // returned.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    // Closing only the sending side tells the peer no more bytes follow, while its answer can
    // still be read.
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

ServiceProcess::ServiceProcess(const fs::path& data, const std::vector<std::string>& extra) {
  static int counter = 0;
  dir_ = FreshDir("catalogd-run-" + std::to_string(counter++));
  reportLog_ = dir_ / "reports.jsonl";
  const fs::path portFile = dir_ / "ports.json";
  std::vector<std::string> argv = {TESSALY_TEST_CATALOGD, "--data", data.string(), "--https-port", "0",
                                   "--http-port", "0", "--port-file", portFile.string(), "--report-log",
                                   reportLog_.string(), "--quiet", "--threads", "8"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto child = platform::ProcessGroupChild::Start(argv);
  if (!child) return;
  pid_ = child->pid();
  // Waits at most 1000 × 10 ms, about 10 seconds, and stops early if the child exits. Without a
  // port file both ports end up as -1.
  for (int i = 0; i < 1000 && !fs::exists(portFile) && alive(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string ports = ReadFile(portFile);
  httpsPort_ = ReadPort(ports, "https");
  httpPort_ = ReadPort(ports, "http");
}

// The child is stopped first so that it no longer uses the folder being removed. After an explicit
// Stop the second call just returns -1.
ServiceProcess::~ServiceProcess() {
  Stop();
  fs::remove_all(dir_);
}

bool ServiceProcess::alive() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT: look without reaping, so Stop still collects the exit code.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Blocks until the child has exited. Clearing the pid keeps later calls from signalling an
// unrelated process that got the same number.
int ServiceProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls for at most 300 × 10 ms, about 3 seconds, then returns what is there, so callers must
// check the size themselves. A count of 0 returns at once.
std::vector<std::string> ServiceProcess::Reports(std::size_t count) const {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.clear();
    std::istringstream in(ReadFile(reportLog_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

}  // namespace tessaly::service::testing
