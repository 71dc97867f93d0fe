/*
 * Opens TCP connections within a time limit and moves bytes over them, turning system errors into
 * IoErrors that name the failed call. Each connection pairs a descriptor with a CancelWatch that
 * shuts the descriptor down on cancel; woken code asks the watch first, since errno or a zero
 * count alone would not show that a cancel was the reason. connect works on a non-blocking socket
 * and returns a blocking one, so set_timeouts has to follow before send_all and receive are
 * bounded in time.
 */
#include "platform/http/tcp_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace quillarden::platform::http {

namespace {

// The one mapping of the system's error numbers to I/O error kinds.
IoError system_error(int err, std::string_view what) {
  const std::string text = fmt::format("{}: {}", what, std::strerror(err));
  switch (err) {
    case EINTR:
      return IoError::interrupted(text);
    // A blocking socket reports EAGAIN when SO_RCVTIMEO or SO_SNDTIMEO runs out, so here it means
    // a time-out.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ, since a duplicate case label is an error.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
      return IoError::timed_out(text);
    default:
      return IoError::other(text);
  }
}

// Splits d into seconds and microseconds: 1500 ms gives 1 and 500000. Zero gives a zero timeval,
// which the socket options take as no limit.
timeval to_timeval(std::chrono::milliseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timeval{static_cast<time_t>(secs.count()),
                 static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(d - secs).count())};
}

}  // namespace

SocketAddress ipv4_address(std::uint32_t address, std::uint16_t port) {
  SocketAddress out;
  auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  sin->sin_addr.s_addr = htonl(address);
  // The length of the IPv4 structure, not of the larger storage; connect passes it to the system.
  out.length = sizeof(sockaddr_in);
  return out;
}

SocketAddress ipv6_address(const std::array<std::uint16_t, 8>& pieces, std::uint16_t port) {
  SocketAddress out;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  for (std::size_t i = 0; i < 8; ++i) {
    // High byte first, which is network order on any host: the piece 0x2001 becomes 0x20, 0x01.
    sin6->sin6_addr.s6_addr[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    sin6->sin6_addr.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
  }
  out.length = sizeof(sockaddr_in6);
  return out;
}

namespace {

IoError cancelled(std::string_view what) { return IoError::other(fmt::format("{}: cancelled", what)); }

}  // namespace

// The callback captures the number and not this, so it stays valid when the connection is moved.
TcpConnection::TcpConnection(int fd, const CancelHandle& cancel)
    : fd_(fd), watch_(cancel, [fd] { ::shutdown(fd, SHUT_RDWR); }) {}

std::expected<TcpConnection, IoError> TcpConnection::connect(const SocketAddress& address,
                                                             std::chrono::milliseconds timeout,
                                                             const CancelHandle& cancel) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(system_error(errno, "socket"));
  // From here on conn owns fd, so every early return below closes it.
  TcpConnection conn(fd, cancel);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(system_error(errno, "connect"));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (conn.watch_.cancelled()) return std::unexpected(cancelled("connect"));
      // Rounded up, so that 0.3 ms left polls for 1 ms instead of counting as run out.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(IoError::timed_out("connect: timed out"));
      pollfd pfd{fd, POLLOUT, 0};
      // The cap keeps the count within an int; a longer wait simply goes round the loop again.
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (conn.watch_.cancelled()) return std::unexpected(cancelled("connect"));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(system_error(errno, "poll"));
      if (ready == 0) continue;
      // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return std::unexpected(system_error(errno, "connect"));
      if (err != 0) return std::unexpected(system_error(err, "connect"));
      break;
    }
  }
  // A cancel before the connection stood shut down an unconnected socket,
  // which has no effect on it: say so now, since no later wait would see it.
  if (conn.watch_.cancelled()) return std::unexpected(cancelled("connect"));
  // Back to blocking: from here on the socket time-outs bound every wait.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(system_error(errno, "fcntl"));
  return conn;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten; the test above keeps a
    // self-assignment from closing it.
    close();
    fd_ = std::exchange(other.fd_, -1);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close() {
  watch_ = CancelWatch();  // no shutdown may reach the number once it is free
  // The exchange leaves -1, so a second close, or the destructor of a moved-from object, does
  // nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, IoError> TcpConnection::set_timeouts(std::chrono::milliseconds receive,
                                                         std::chrono::milliseconds send) {
  const timeval rcv = to_timeval(receive);
  const timeval snd = to_timeval(send);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0)
    return std::unexpected(system_error(errno, "setsockopt SO_RCVTIMEO"));
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0)
    return std::unexpected(system_error(errno, "setsockopt SO_SNDTIMEO"));
  return {};
}

std::expected<void, IoError> TcpConnection::send_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Asked before errno is looked at: on a socket the cancel shut down, send fails with an error
    // that looks like a lost connection.
    if (n <= 0 && watch_.cancelled()) return std::unexpected(cancelled("send"));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error(errno, "send"));
    if (n == 0) return std::unexpected(IoError::other("send: wrote nothing"));
    // The system may take fewer bytes than offered; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, IoError> TcpConnection::receive(std::span<std::uint8_t> buf) {
  const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
  // A shut-down socket reads as its end: that is the cancel, not the server's.
  if (n <= 0 && watch_.cancelled()) return std::unexpected(cancelled("recv"));
  if (n < 0) return std::unexpected(system_error(errno, "recv"));
  return static_cast<std::size_t>(n);
}

}  // namespace quillarden::platform::http
