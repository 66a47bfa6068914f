/*
 * Gives tests two local servers: a child process reached over HTTP and HTTPS, and an in-process
 * one whose answers end too early. The child writes its ports to a file, which the constructor
 * polls for before the URLs are of use, and the destructor stops and reaps it. The in-process
 * server runs on its own thread, which shares the listening socket and a stop flag with its owner.
 */
#include "engine/tests/Catalogd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/Process.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

// Reads the number after the first colon that follows the quoted key, so {"https": 8443} gives
// 8443. The closing quote is part of the search, which keeps "http" from matching "https". Without
// the key or a colon the result is -1, which started() takes as not running.
int PortAfter(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return -1;
  const auto colon = text.find(':', at);
  if (colon == std::string::npos) return -1;
  return std::atoi(text.c_str() + colon + 1);
}

}  // namespace

Catalogd::Catalogd(const fs::path& data, const fs::path& workDir, const std::vector<std::string>& extra)
    : reportLog_(workDir / "reports.jsonl") {
  const fs::path portFile = workDir / "ports.json";
  std::vector<std::string> argv = {TESSALY_TEST_CATALOGD, "--data", data.string(), "--https-port", "0",
                                   "--http-port", "0", "--port-file", portFile.string(),
                                   "--report-log", reportLog_.string(), "--quiet"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto child = platform::ProcessGroupChild::Start(argv);
  if (!child) return;
  pid_ = child->pid();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends when the port file appears, the child exits or 20 seconds pass. After a timeout pid_ is
  // kept, so the destructor still stops the child.
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(portFile)) {
      std::ifstream in(portFile);
      std::stringstream text;
      text << in.rdbuf();
      httpsPort_ = PortAfter(text.str(), "https");
      httpPort_ = PortAfter(text.str(), "http");
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so the destructor must not signal or wait for this
      // pid again.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Catalogd::~Catalogd() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits for the exit so that no zombie is left; a wait interrupted by a signal is started again.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> Catalogd::Reports(size_t count) const {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // Each round rereads the log from its start, so lines kept from the last round would appear
    // twice. After 5 seconds the caller may get fewer than count.
    lines.clear();
    std::ifstream in(reportLog_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return lines;
}

CuttingServer::CuttingServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener_, 8);
  socklen_t len = sizeof(addr);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread(&CuttingServer::Serve, this);
}

CuttingServer::~CuttingServer() {
  stop_ = true;
  // Serve must be out of its loop before the socket it polls is closed.
  thread_.join();
  close(listener_);
}

void CuttingServer::Serve() {
  while (!stop_) {
    pollfd pfd{listener_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    const int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd cp{conn, POLLIN, 0};
      if (poll(&cp, 1, 2000) <= 0) break;
      const ssize_t n = recv(conn, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Promises 200000 bytes while the body below has 50000, so the client sees the connection end
    // at least 150000 bytes short.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string part(50000, 'x');
    send(conn, head.data(), head.size(), MSG_NOSIGNAL);
    send(conn, part.data(), part.size(), MSG_NOSIGNAL);
    close(conn);
  }
}

}  // namespace tessaly::testing
