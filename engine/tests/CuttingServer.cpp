/*
 * Runs a loopback HTTP server on its own thread that answers each connection with a body shorter
 * than its Content-Length and then closes it.
 */
#include "engine/tests/CuttingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tessaly::testing {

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
  // Binding to port 0 lets the kernel choose, so the real port is known only from getsockname.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread(&CuttingServer::Serve, this);
}

CuttingServer::~CuttingServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void CuttingServer::Serve() {
  while (!stop_) {
    pollfd pfd{listener_, POLLIN, 0};
    // The 50 ms limit lets an idle loop notice stop_ soon, which bounds the destructor's join.
    if (poll(&pfd, 1, 50) <= 0) continue;
    const int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string request;
    char buf[4096];
    // The blank line may arrive split over two reads, so the whole request is searched. A client
    // silent for 2 seconds is answered anyway.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd cp{conn, POLLIN, 0};
      if (poll(&cp, 1, 2000) <= 0) break;
      const ssize_t n = recv(conn, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string part(50000, 'x');
    // Without MSG_NOSIGNAL, a client that has already hung up could end the test process with
    // SIGPIPE.
    send(conn, head.data(), head.size(), MSG_NOSIGNAL);
    send(conn, part.data(), part.size(), MSG_NOSIGNAL);
    close(conn);
  }
}

}  // namespace tessaly::testing
