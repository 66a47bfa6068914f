#include "catalogclient/testsupport/TestServers.h"

#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/Process.h"

namespace tessaly::testing {
namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char above 127 could become.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Asks the kernel which port a bind to port 0 was given, converted to host byte order. Returns 0
// if the socket cannot be queried.
int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Returns a listening descriptor that the caller must close, or -1 with nothing left open. Port 0
// lets the kernel choose a free port, so tests running side by side do not collide. SOCK_CLOEXEC
// keeps child processes from inheriting the listener and holding its port open.
int ListenOnLoopback() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The name must already be lower case, because FromRequest stores the keys that way. An absent
// header and one with an empty value both give an empty string.
std::string Recorded::Header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// Install hands this object's address to the handlers, so it has to stay in place on the heap and
// outlive the server's thread.
struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::string scheme;
  int port = 0;
  std::thread thread;

  // Guards responder and requests; handlers run on the server's threads.
  mutable std::mutex lock;
  Responder responder = [](const Recorded&) { return Reply{}; };
  std::vector<Recorded> requests;

  // Stores the request before producing the answer, so a client that has its reply can rely on the
  // request being in Requests().
  Reply Record(Recorded recorded) {
    Responder current;
    {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(recorded);
      // The responder is copied under the lock and called after release. A slow one then does not
      // hold up other handlers, and one that calls Requests() or Respond() does not deadlock.
      current = responder;
    }
    return current(recorded);
  }

  static void Send(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    if (reply.cutAfter) {
      // The provider runs after Send has returned, when the reply may be gone, so the lambda
      // carries its own copy of the body.
      const std::string body = reply.body;
      const std::size_t cut = std::min(*reply.cutAfter, body.size());
      // The full size is announced but only the first part is written. With a 100-byte body and
      // cutAfter 10, the client is promised 100 bytes, gets 10 and then loses the connection; a
      // cutAfter of 500 is clamped to 100.
      res.set_content_provider(body.size(), reply.contentType.c_str(),
                               [body, cut](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), cut);
                                 return false;  // drops the connection
                               });
      return;
    }
    res.set_content(reply.body, reply.contentType.c_str());
  }

  static Recorded FromRequest(const httplib::Request& req) {
    Recorded recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.remotePort = req.remote_port;
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(Lower(name), value);
    return recorded;
  }

  // Both patterns match any path, so the responder decides what each path means. Other methods
  // such as PUT have no handler here and are not recorded.
  void Install() {
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Send(Record(FromRequest(req)), res);
    });
    server->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
      Recorded recorded = FromRequest(req);
      if (req.is_multipart_form_data()) {
        // The first callback opens a part and the second may run several times for its content, so
        // back() is the part being received. For multipart requests the parts are filled and body
        // stays empty.
        reader(
            [&](const httplib::MultipartFormData& part) {
              recorded.parts.push_back({part.name, part.filename, part.content_type, {}});
              return true;
            },
            [&](const char* data, std::size_t length) {
              recorded.parts.back().content.append(data, length);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t length) {
          recorded.body.append(data, length);
          return true;
        });
      }
      Send(Record(std::move(recorded)), res);
    });
  }
};

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Returns null if the server is invalid, for example when a certificate or key cannot be loaded,
// or if no port can be bound. Both exits come before the thread starts, so no joinable std::thread
// is destroyed, which would end the process.
std::unique_ptr<TestServer::Impl> Launch(std::unique_ptr<httplib::Server> server, const char* scheme) {
  if (!server || !server->is_valid()) return nullptr;
  auto impl = std::make_unique<TestServer::Impl>();
  impl->server = std::move(server);
  impl->scheme = scheme;
  impl->Install();
  // Answers go out as a header write and a body write; held back for the client's delayed
  // acknowledgement, a small one over TLS would take 40 ms longer.
  impl->server->set_tcp_nodelay(true);
  // As the reference service and common web servers: the answers' headers stay the same
  // however many requests a kept connection has carried.
  impl->server->set_keep_alive_max_count(100);
  // Binding happens here and not on the thread, so the port is known before anyone asks for the
  // URL.
  impl->port = impl->server->bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return nullptr;
  httplib::Server* raw = impl->server.get();
  impl->thread = std::thread([raw] { raw->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the accept loop runs, since a stop() issued before that would have nothing to stop
  // and the destructor's join could hang. The wait is limited to ten seconds.
  while (!raw->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return impl;
}

}  // namespace

std::unique_ptr<TestServer> TestServer::StartHttp() {
  auto impl = Launch(std::make_unique<httplib::Server>(), "http");
  if (!impl) return nullptr;
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

std::unique_ptr<TestServer> TestServer::StartHttps(const std::filesystem::path& cert,
                                                   const std::filesystem::path& key) {
  auto impl = Launch(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https");
  if (!impl) return nullptr;
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

TestServer::~TestServer() {
  // stop() makes listen_after_bind return; the join must follow before impl_ goes away, because
  // the handlers still use it.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestServer::Url() const { return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port); }

// Applies to requests recorded from now on; a handler that has already copied the previous
// responder finishes with that one.
void TestServer::Respond(Responder responder) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->responder = std::move(responder);
}

void TestServer::Respond(Reply reply) {
  Respond([reply](const Recorded&) { return reply; });
}

// Returns a snapshot, so the caller can inspect it without the lock while further requests arrive.
std::vector<Recorded> TestServer::Requests() const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->requests;
}

void ConnectionTally::Count() {
  {
    std::lock_guard guard(lock_);
    ++count_;
  }
  // Notifying after the lock is released spares a woken waiter from blocking on it straight away.
  grew_.notify_all();
}

// True once the running total has reached n, even if that happened before the call; false if the
// limit passes first. The total covers all connections so far, not only those still open.
bool ConnectionTally::WaitFor(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return grew_.wait_for(guard, limit, [&] { return count_ >= n; });
}

// Accepts connections and keeps them open without reading or writing, so a client connects and
// then waits in vain. The tally may be null; otherwise it must outlive this server, whose thread
// calls it.
StallServer::StallServer(ConnectionTally* tally) {
  listener_ = ListenOnLoopback();
  port_ = listener_ >= 0 ? BoundPort(listener_) : 0;
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this, tally] {
    // Keeping the descriptors here is what holds the clients connected; they are closed only once
    // the wake pipe ends the loop.
    std::vector<int> held;
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          held.push_back(client);
          if (tally) tally->Count();
        }
      }
    }
    for (int fd : held) close(fd);
  });
}

StallServer::~StallServer() {
  if (wake_[1] >= 0) {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
  }
  // The descriptors are closed only after the join, so the thread never polls a number that has
  // been closed or reused.
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string StallServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

TrickleServer::TrickleServer(Where where, std::size_t bytesPerSecond, ConnectionTally* tally)
    : where_(where), bytesPerSecond_(std::max<std::size_t>(bytesPerSecond, 1)) {
  listener_ = ListenOnLoopback();
  port_ = listener_ >= 0 ? BoundPort(listener_) : 0;
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
  acceptor_ = std::thread([this, tally] {
    // Bounded: each test makes a handful of requests.
    while (connections_.size() < 64) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) break;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Each connection has its own thread, which owns the client descriptor. The acceptor joins
      // them all before it ends, so joining the acceptor in the destructor covers them too.
      connections_.emplace_back([this, client] {
        Trickle(client);
        close(client);
      });
      if (tally) tally->Count();
    }
    for (std::thread& connection : connections_) connection.join();
  });
}

TrickleServer::~TrickleServer() {
  if (wake_[1] >= 0) {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string TrickleServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// True if the whole time passed, false as soon as the destructor's byte arrives, which lets a long
// pause end early.
bool TrickleServer::Sleep(std::chrono::milliseconds how) const {
  pollfd wake{wake_[0], POLLIN, 0};
  return poll(&wake, 1, static_cast<int>(how.count())) == 0;
}

// Reads up to the blank line that ends the request head, or 64 KiB, then drips an answer that
// never completes until the client leaves or the server shuts down.
void TrickleServer::Trickle(int fd) const {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto sendAll = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a SIGPIPE
      // that would kill the test process. A send may take only part of the bytes, hence the loop.
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  // Header lines, or body bytes after a whole head announcing far more than ever comes.
  const std::string line = "X-Pad: " + std::string(40, 'p') + "\r\n";
  // In head mode even this status line is dripped, and no blank line ever follows, so the client
  // never sees the head end. In body mode the head goes out at full speed and only the body is
  // slowed.
  std::string pending = "HTTP/1.1 200 OK\r\n";
  if (where_ == Where::Body) {
    if (!sendAll("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{")) {
      return;
    }
    pending.clear();
  }
  // Below 10 bytes a second, single bytes are spaced out: a rate of 5 sends one every 200 ms. From
  // 10 up, a tenth of the rate goes out every 100 ms, rounded down: 1000 gives 100 bytes a tick,
  // 25 gives 2.
  const bool slow = bytesPerSecond_ < 10;
  const auto tick = std::chrono::milliseconds(slow ? 1000 / bytesPerSecond_ : 100);
  const std::size_t perTick = slow ? 1 : bytesPerSecond_ / 10;
  while (Sleep(tick)) {
    while (pending.size() < perTick) pending += where_ == Where::Head ? line : std::string(64, ' ');
    if (!sendAll(std::string_view(pending).substr(0, perTick))) return;
    pending.erase(0, perTick);
  }
}

std::string ClosedUrl() {
  // Bound for the life of the process but never listening: connections are refused, and no
  // other server can take the port meanwhile.
  static const int port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 9;
    return BoundPort(fd);
  }();
  return "http://127.0.0.1:" + std::to_string(port);
}

namespace {

// Quietly: openssl reports progress on its error output.
bool Run(const std::vector<std::string>& argv) {
  std::string command;
  // Quoting word by word keeps a path with spaces as one argument; the redirection is added
  // unquoted so that the shell still acts on it.
  for (const std::string& word : argv) command += platform::ShellQuote(word) + ' ';
  auto child = platform::ProcessGroupChild::StartShell(command + ">/dev/null 2>&1");
  return child && child->Wait() == 0;
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// Creates a self-signed authority as name.pem and name.key, valid for two days. With -nodes the
// key is unencrypted, so signing never stops for a passphrase.
bool MakeCa(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& config) {
  return Run({"openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(),
              "-days", "2", "-subj", "/CN=" + name, "-config", config.string(), "-extensions", "v3_ca"});
}

// Makes a key and signing request, then has the named authority sign it; that authority's files
// must already be in dir. The alternative names go through the extension file given to the signing
// step, which is where the certificate's extensions are taken from.
bool MakeLeaf(const std::filesystem::path& dir, const std::string& ca, const std::string& name,
              const std::string& altNames, const std::filesystem::path& config) {
  const std::filesystem::path ext = dir / (name + ".ext");
  if (!WriteText(ext, "subjectAltName=" + altNames + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")) {
    return false;
  }
  return Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".csr")).string(), "-subj",
              "/CN=" + name, "-config", config.string()}) &&
         Run({"openssl", "x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA",
              (dir / (ca + ".pem")).string(), "-CAkey", (dir / (ca + ".key")).string(), "-CAcreateserial",
              "-out", (dir / (name + ".pem")).string(), "-days", "2", "-extfile", ext.string()});
}

}  // namespace

std::optional<Pki> MakePki(const std::filesystem::path& dir) {
  const std::filesystem::path config = dir / "openssl.cnf";
  // The dn section may stay empty because each request passes its subject with -subj, but req
  // still expects the section to be named.
  if (!WriteText(config,
                 "[req]\ndistinguished_name = dn\n[dn]\n[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                 "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n")) {
    return std::nullopt;
  }
  // The authorities come first because the leaves are signed with their keys, and the chain stops
  // at the first failure. For a client trusting only test-ca, each bad leaf fails for one reason:
  // stranger has the right names but an unknown issuer, wronghost a known issuer but a name that
  // does not match 127.0.0.1.
  if (!MakeCa(dir, "test-ca", config) || !MakeCa(dir, "stranger-ca", config) ||
      !MakeLeaf(dir, "test-ca", "server", "IP:127.0.0.1,DNS:localhost", config) ||
      !MakeLeaf(dir, "stranger-ca", "stranger", "IP:127.0.0.1,DNS:localhost", config) ||
      !MakeLeaf(dir, "test-ca", "wronghost", "DNS:wrong.example", config)) {
    return std::nullopt;
  }
  Pki pki;
  pki.caCert = dir / "test-ca.pem";
  pki.serverCert = dir / "server.pem";
  pki.serverKey = dir / "server.key";
  pki.strangerCert = dir / "stranger.pem";
  pki.strangerKey = dir / "stranger.key";
  pki.wrongHostCert = dir / "wronghost.pem";
  pki.wrongHostKey = dir / "wronghost.key";
  return pki;
}

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tessaly-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    // create_directory returns false if the name already exists, so a directory belonging to
    // another run is never adopted; a new random name is tried instead.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = std::move(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, error);
}

// Clears both spellings, since programs differ in which they read. It changes the whole process,
// so call it before other threads read the environment.
void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
}

}  // namespace tessaly::testing

// The server library comes from the system, built without ThreadSanitizer: its own guards and
// atomics are invisible to it, so the memcmp and memcpy it makes while two servers of a test
// answer at once read as races. Its calls are not checked; the tests' own code still is.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
