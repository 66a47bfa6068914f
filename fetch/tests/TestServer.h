// An in-process HTTP(S) server on loopback for the fetch tests, with faults on request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly::fetch::test {

// Holds a body back at one offset until released, so a test can act on a transfer that is
// exactly there.
class Gate {
 public:
  explicit Gate(std::size_t at) : at_(at) {}
  std::size_t at() const { return at_; }
  // Server side: true when released, false when the wait ran out.
  bool Pass();
  bool WaitReached(std::chrono::milliseconds limit);
  void Release();

 private:
  const std::size_t at_;
  // Guards reached_ and released_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

enum class RangePolicy {
  Honour,      // 206 with the asked range, 416 past the end
  Ignore,      // always the whole body with 200
  WrongStart,  // 206 that starts at 0 whatever was asked
};

struct ServeOptions {
  RangePolicy ranges = RangePolicy::Honour;
  std::size_t chunkBytes = 64 * 1024;            // bytes per write
  std::chrono::microseconds pause{0};            // between writes
  std::shared_ptr<Gate> gate;                    // holds the body back at gate->at()
  bool chunked = false;                          // no Content-Length; the gate may sit at the very end
  std::int64_t cutAt = -1;                       // drop the connection after this many body bytes
  std::string etag;                              // sent when given; a range with another If-Range gets 200
};

// One request as the server saw it.
struct Seen {
  std::string path;
  std::string range;    // the Range header, empty when none
  std::string ifRange;  // the If-Range header, empty when none
};

class TestServer {
 public:
  // Plain HTTP, or HTTPS with the given certificate and key files.
  TestServer();
  TestServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Routes are registered first: the first address handed out starts the server.
  std::string Url(const std::string& path);
  httplib::Server& server() { return *server_; }
  // Serves `body` at `path` under the options.
  void Serve(const std::string& path, std::shared_ptr<const std::string> body, ServeOptions options = {});
  // Later requests for `path` get this body and tag: the file changed on the server.
  void Replace(const std::string& path, std::shared_ptr<const std::string> body, std::string etag);
  std::vector<Seen> Requests();

 private:
  void Start();
  void Record(const httplib::Request& request);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::once_flag started_;
  std::thread thread_;
  struct Version {
    std::shared_ptr<const std::string> body;
    std::string etag;
  };
  Version Current(const std::string& path);

  // Guards seen_ and versions_.
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::map<std::string, Version> versions_;
};

// A bare listener on loopback that hands each connection, one after another, to a handler
// with the request's head, for answers no HTTP server library writes (trailers, odd statuses).
class RawServer {
 public:
  // The handler writes the answer on fd; the connection is closed when it returns.
  using Handler = std::function<void(int fd, const std::string& head)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::string Url(const std::string& path) const;
  // The Range header of every request so far, empty for none.
  std::vector<std::string> Ranges();
  // The same for any header, by its name as sent ("If-Range").
  std::vector<std::string> HeaderValues(const std::string& name);

 private:
  void Serve();

  Handler handler_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards heads_.
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// Writes all of `bytes`; false once the peer is gone.
bool SendAll(int fd, std::string_view bytes);
// Blocks until the peer closes its end (or the wait runs out).
void WaitForPeerClose(int fd, std::chrono::milliseconds limit);

std::shared_ptr<const std::string> RandomBody(std::size_t size, unsigned seed);

// A CA and a certificate for 127.0.0.1 signed by it, made with the openssl command.
struct TestPki {
  std::filesystem::path ca, certificate, key;
};
bool MakeTestPki(const std::filesystem::path& folder, TestPki& pki);

}  // namespace tessaly::fetch::test
