// Loopback ports with a known behaviour for connection tests: one that
// refuses, one whose connects hang until the client's connect limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quillarden::test {

// Binds a socket to a free 127.0.0.1 port; returns the socket and the port.
inline int bind_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A port that was just free: nothing listens there, so connects are refused.
inline std::uint16_t refused_port() {
  std::uint16_t port = 0;
  ::close(bind_loopback(port));
  return port;
}

// A listener whose backlog is full: the kernel drops further SYNs, so a new
// connect waits out the client's whole connect limit.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = bind_loopback(port_);
    ::listen(listener_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    for (int i = 0; i < 3; ++i) {
      fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the backlog fill
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  ~UnansweredListener() {
    for (int f : fillers_) ::close(f);
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace quillarden::test
