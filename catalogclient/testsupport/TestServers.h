// Servers and certificates the client tests and benchmarks start for themselves, on loopback
// with ephemeral ports.
#pragma once

#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::testing {

struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

// One request as it arrived.
struct Recorded {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;                                 // empty for a multipart form
  std::vector<FormPart> parts;                      // a multipart form's parts, in order
  int remotePort = 0;                               // tells the client's connections apart
  std::string Header(const std::string& lowerName) const;
  bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce the whole body but send only this many bytes, then drop the connection.
  std::optional<std::size_t> cutAfter;
};

using Responder = std::function<Reply(const Recorded&)>;

class TestServer {
 public:
  static std::unique_ptr<TestServer> StartHttp();
  static std::unique_ptr<TestServer> StartHttps(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:port" or "https://127.0.0.1:port", no trailing slash.
  std::string Url() const;
  void Respond(Responder responder);
  void Respond(Reply reply);
  std::vector<Recorded> Requests() const;

  struct Impl;

 private:
  explicit TestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Counts the connections servers accepted, so that a test can wait until its clients are
// connected; several servers may share one.
class ConnectionTally {
 public:
  void Count();
  // False when `limit` passed before `n` connections were accepted.
  bool WaitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex lock_;  // guards count_
  std::condition_variable grew_;
  std::size_t count_ = 0;
};

// Accepts connections and never answers them. `tally`, when given, outlives the server.
class StallServer {
 public:
  explicit StallServer(ConnectionTally* tally = nullptr);
  ~StallServer();
  StallServer(const StallServer&) = delete;
  StallServer& operator=(const StallServer&) = delete;
  std::string Url() const;

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

// Answers every request with a trickle that never ends: the status line and header lines, or
// headers at once and then the body, a few bytes at a time at `bytesPerSecond`. `tally`, when
// given, outlives the server.
class TrickleServer {
 public:
  enum class Where { Head, Body };
  TrickleServer(Where where, std::size_t bytesPerSecond, ConnectionTally* tally = nullptr);
  ~TrickleServer();
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;
  std::string Url() const;

 private:
  void Trickle(int fd) const;
  // False once the server is stopping.
  bool Sleep(std::chrono::milliseconds how) const;

  const Where where_;
  const std::size_t bytesPerSecond_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's own
};

// An address on loopback that refuses connections.
std::string ClosedUrl();

struct Pki {
  std::filesystem::path caCert;       // the trusted test CA
  std::filesystem::path serverCert;   // from that CA, for 127.0.0.1 and localhost
  std::filesystem::path serverKey;
  std::filesystem::path strangerCert; // from another CA, for 127.0.0.1
  std::filesystem::path strangerKey;
  std::filesystem::path wrongHostCert;  // from the test CA, for another host only
  std::filesystem::path wrongHostKey;
};

// Generates the certificates under `dir` with the openssl command; nothing when it fails.
std::optional<Pki> MakePki(const std::filesystem::path& dir);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Proxy variables would send loopback requests elsewhere.
void ClearProxyEnvironment();

}  // namespace tessaly::testing
