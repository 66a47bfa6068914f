// A peer on an ephemeral loopback port that cuts every answer short.
#pragma once

#include <atomic>
#include <thread>

namespace tessaly::testing {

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
