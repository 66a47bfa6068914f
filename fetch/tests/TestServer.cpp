#include "fetch/tests/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/Process.h"

namespace tessaly::fetch::test {

namespace fs = std::filesystem;

// Both waits share one condition variable, so setting reached_ must notify before this thread
// sleeps. The wait gives up the mutex, which lets Release in. Nothing resets released_, so later
// passes return at once.
bool Gate::Pass() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
}

bool Gate::WaitReached(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return reached_; });
}

// May come before the server arrives: the flag stays set and Pass then goes through without
// waiting.
void Gate::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") { Start(); }

TestServer::TestServer(const fs::path& certificate, const fs::path& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), scheme_("https") {
  Start();
}

void TestServer::Start() { port_ = server_->bind_to_any_port("127.0.0.1"); }

// The thread runs on server_ and the routes use this object, so it must end before the members go.
// Without any Url call there is no thread to join.
TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// The port is already known from the bind; call_once keeps concurrent callers from starting a
// second listening thread.
std::string TestServer::Url(const std::string& path) {
  std::call_once(started_, [this] { thread_ = std::thread([this] { server_->listen_after_bind(); }); });
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::Record(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  seen_.push_back({request.path, request.get_header_value("Range"), request.get_header_value("If-Range")});
}

void TestServer::Replace(const std::string& path, std::shared_ptr<const std::string> body, std::string etag) {
  std::lock_guard lock(mutex_);
  versions_[path] = {std::move(body), std::move(etag)};
}

TestServer::Version TestServer::Current(const std::string& path) {
  std::lock_guard lock(mutex_);
  return versions_[path];
}

// Returns a copy made under the lock, so a test can walk it while requests still arrive.
std::vector<Seen> TestServer::Requests() {
  std::lock_guard lock(mutex_);
  return seen_;
}

void TestServer::Serve(const std::string& path, std::shared_ptr<const std::string> first, ServeOptions options) {
  Replace(path, std::move(first), options.etag);
  server_->Get(path, [this, path, options](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    const Version version = Current(path);
    const auto body = version.body;
    const std::string& etag = version.etag;
    if (!etag.empty()) response.set_header("ETag", etag);
    std::string range = request.get_header_value("Range");
    // The range is for the version the client names, and only for that one.
    if (request.has_header("If-Range") && request.get_header_value("If-Range") != etag) range.clear();
    // This server answers ranges itself, faults included.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::size_t size = body->size();
    std::size_t from = 0;
    if (!range.empty() && options.ranges != RangePolicy::Ignore) {
      const std::size_t asked = std::stoull(range.substr(range.find('=') + 1));
      if (options.ranges == RangePolicy::Honour && asked >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      from = options.ranges == RangePolicy::Honour ? asked : 0;
      response.status = 206;
      response.set_header("Content-Range",
                          "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    }
    // Writes the body from `position`, stopping at the gate and the cut.
    auto write = [body, options, size](std::size_t position, httplib::DataSink& sink) -> std::ptrdiff_t {
      if (options.cutAt >= 0 && position >= static_cast<std::size_t>(options.cutAt)) return -1;
      if (options.gate && position == options.gate->at() && !options.gate->Pass()) return -1;
      std::size_t n = std::min(options.chunkBytes, size - position);
      if (options.gate && position < options.gate->at()) n = std::min(n, options.gate->at() - position);
      if (options.cutAt >= 0) n = std::min(n, static_cast<std::size_t>(options.cutAt) - position);
      if (n > 0 && !sink.write(body->data() + position, n)) return -1;
      if (options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
      return static_cast<std::ptrdiff_t>(n);
    };
    if (size == from) {
      response.set_content("", "application/octet-stream");
    } else if (options.chunked) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [write, from, size](std::size_t offset, httplib::DataSink& sink) {
                                              const std::size_t position = from + offset;
                                              const auto n = write(position, sink);
                                              if (n < 0) return false;
                                              // Ends only after a gate at the very end was passed.
                                              if (n == 0 && position == size) sink.done();
                                              return true;
                                            });
    } else {
      response.set_content_provider(size - from, "application/octet-stream",
                                    [write, from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return write(from + offset, sink) >= 0;
                                    });
    }
  });
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  // The port stays 0, so the system picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener_, 8);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

// An idle Serve notices the flag within about 50 ms, but a running handler must return first. The
// listener is closed after the join because Serve polls it.
RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::Ranges() { return HeaderValues("Range"); }

std::vector<std::string> RawServer::HeaderValues(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> values;
  // The leading line break keeps "Range" from matching inside "If-Range". The match is
  // case-sensitive.
  const std::string marker = "\r\n" + name + ": ";
  for (const std::string& head : heads_) {
    const auto at = head.find(marker);
    values.push_back(at == std::string::npos
                         ? std::string()
                         : head.substr(at + marker.size(), head.find("\r\n", at + marker.size()) - at - marker.size()));
  }
  return values;
}

void RawServer::Serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buffer[4096];
    // A peer that closes early leaves a partial head, which is still recorded and handled. The
    // last read may also bring bytes from after the blank line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Stored before the handler runs, so a test can read the headers while the answer is still
      // being written.
      heads_.push_back(head);
    }
    handler_(fd, head);
    ::close(fd);
  }
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void WaitForPeerClose(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    // Bytes that arrive are thrown away; 0 is the peer's close and a negative result an error, and
    // both end the wait.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

std::shared_ptr<const std::string> RandomBody(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so the same size and seed give the same bytes.
  std::mt19937 random(seed);
  auto body = std::make_shared<std::string>(size, '\0');
  for (auto& c : *body) c = static_cast<char>(random());
  return body;
}

bool MakeTestPki(const fs::path& folder, TestPki& pki) {
  fs::create_directories(folder);
  pki = {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const auto q = [](const fs::path& p) { return platform::ShellQuote(p.string()); };
  const auto caKey = folder / "ca.key";
  const auto csr = folder / "server.csr";
  const auto ext = folder / "server.ext";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  // Without -nodes openssl would ask for a passphrase for the new keys.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string command =
      "openssl req -x509" + ec + " -keyout " + q(caKey) + " -out " + q(pki.ca) +
      " -days 2 -subj '/CN=Tessfetch Test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign && "
      "openssl req" + ec + " -keyout " + q(pki.key) + " -out " + q(csr) + " -subj /CN=127.0.0.1 && "
      "openssl x509 -req -in " + q(csr) + " -CA " + q(pki.ca) + " -CAkey " + q(caKey) +
      " -CAcreateserial -days 2 -out " + q(pki.certificate) + " -extfile " + q(ext);
  // The braces make the redirection cover all three commands; the && chain gives 0 only when each
  // one succeeded.
  auto child = platform::ProcessGroupChild::StartShell("{ " + command + "; } >/dev/null 2>&1");
  return child && child->Wait() == 0;
}

}  // namespace tessaly::fetch::test

#if defined(__SANITIZE_THREAD__)
// The server library is not built for ThreadSanitizer, and its shared regular expressions trip
// it between two of its own worker threads. Nothing of Tessfetch runs on those threads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif
