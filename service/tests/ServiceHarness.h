// A tessaly-catalogd child on ephemeral ports and a small libcurl client for talking to it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::service::testing {

struct Request {
  std::string method = "GET";  // GET, HEAD or POST
  std::string body = {};  // POST body
  std::vector<std::string> headers = {};
  std::vector<std::pair<std::string, std::string>> form = {};  // multipart parts, in order
  std::string caFile = {};  // empty: the build's CA
  bool noCa = false;           // verify against an empty CA set
  long timeoutSeconds = 20;
  std::atomic<std::size_t>* received = nullptr;  // counts body bytes as they arrive
};

struct Reply {
  int curlCode = -1;  // CURLcode; 0 when a response arrived
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  double seconds = 0;

  std::string Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

Reply Fetch(const std::string& url, const Request& request = {});

// Sends raw bytes on a plain TCP connection and returns what comes back before the peer closes.
std::string RawExchange(int port, const std::string& bytes);

class ServiceProcess {
 public:
  // Starts the service on data with extra options; ports from its port file.
  ServiceProcess(const std::filesystem::path& data, const std::vector<std::string>& extra = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return httpsPort_ > 0 && httpPort_ > 0; }
  std::string catalog() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
  std::string tool() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
  int httpPort() const { return httpPort_; }
  bool alive() const;
  // SIGTERM and wait; the exit code (128 + signal when a signal ended it).
  int Stop();
  const std::filesystem::path& reportLog() const { return reportLog_; }
  // The report log's lines, waiting up to a few seconds until there are at least `count`.
  std::vector<std::string> Reports(std::size_t count) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path reportLog_;
  pid_t pid_ = -1;
  int httpsPort_ = -1;
  int httpPort_ = -1;
};

// The build's local certificates (ca.pem, server.pem, codesign.pem and their keys) and the
// built sample catalog's data folder.
std::filesystem::path PkiDir();
std::filesystem::path SampleDir();

std::filesystem::path FreshDir(const std::string& name);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace tessaly::service::testing
