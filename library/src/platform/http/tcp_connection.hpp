// Plain TCP for the raw ICY fallback: a connect with a time limit, send and
// receive with socket time-outs. Sockets are close-on-exec, and sends never
// raise SIGPIPE (Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL
// instead). Names are looked up in name_lookup.hpp.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "quillarden/cancel.hpp"
#include "quillarden/error.hpp"

namespace quillarden::platform::http {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The address of an IPv4 literal (host byte order) or IPv6 literal and a port.
SocketAddress ipv4_address(std::uint32_t address, std::uint16_t port);
SocketAddress ipv6_address(const std::array<std::uint16_t, 8>& pieces, std::uint16_t port);

// A connected stream socket; move-only, closed when dropped. One thread at a
// time. A cancel of its token shuts the socket down, which ends a connect, a
// receive or a send in progress at once; they then fail with Other
// "cancelled" (never Interrupted, which callers repeat).
class TcpConnection {
 public:
  // Connects within `timeout` (a non-blocking connect finished with poll and
  // SO_ERROR). Fails with TimedOut, or Other carrying the system's reason or
  // the cancel (also when no descriptor is left for the
  // socket: "socket: Too many open files"). `cancel` may be null.
  static std::expected<TcpConnection, IoError> connect(const SocketAddress& address,
                                                       std::chrono::milliseconds timeout, const CancelHandle& cancel);
  TcpConnection(TcpConnection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), watch_(std::move(other.watch_)) {}
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // From now on a receive or a send that waits longer fails with TimedOut.
  std::expected<void, IoError> set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);
  // Sends every byte; repeats sends interrupted by a signal. A send that
  // writes nothing fails.
  std::expected<void, IoError> send_all(std::span<const std::uint8_t> bytes);
  // Receives up to buf.size() bytes; 0 at the end of the stream. Fails with
  // Interrupted (a signal: call again, unless cancelled), TimedOut, or Other.
  std::expected<std::size_t, IoError> receive(std::span<std::uint8_t> buf);

 private:
  TcpConnection(int fd, const CancelHandle& cancel);
  void close();
  int fd_;
  CancelWatch watch_;  // shuts fd_ down on cancel; dropped before fd_ is closed
};

}  // namespace quillarden::platform::http
