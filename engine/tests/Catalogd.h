// A tessaly-catalogd child on ephemeral ports, and a peer that cuts every answer short.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {

class Catalogd {
 public:
  Catalogd(const std::filesystem::path& data, const std::filesystem::path& workDir,
           const std::vector<std::string>& extra = {});
  ~Catalogd();
  Catalogd(const Catalogd&) = delete;
  Catalogd& operator=(const Catalogd&) = delete;

  bool started() const { return httpsPort_ > 0 && httpPort_ > 0; }
  std::string catalog() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
  std::string tool() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
  // The report log's lines once at least `count` are there, or what is there after a while.
  std::vector<std::string> Reports(size_t count) const;

 private:
  std::filesystem::path reportLog_;
  pid_t pid_ = -1;
  int httpsPort_ = -1;
  int httpPort_ = -1;
};

// Answers every request with a 200 that promises more body than it sends, then hangs up.
class CuttingServer {
 public:
  CuttingServer();
  ~CuttingServer();
  int port() const { return port_; }

 private:
  void Serve();
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessaly::testing
