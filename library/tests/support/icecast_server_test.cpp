// A real Icecast driven from C++: start, titles through the helper, a source leaving.
#include "support/icecast_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A plain-socket ICY listener on 127.0.0.1 (10 s receive timeout).
class IcyListener {
 public:
  // Connects, sends the request and reads up to the end of the response head. A failure on the way
  // leaves head_ empty and metaint_ at 0, which the tests notice through their checks on head()
  // and next_block().
  IcyListener(int port, const std::string& mount) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request = "GET " + mount + " HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t end = 0;
    // The search runs before each read, so when fill() fails, end still holds npos and the next
    // line can tell a cut-off head from a complete one.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos && fill()) {
    }
    if (end == std::string::npos) return;
    head_ = buffer_.substr(0, end);
    // The head and its 4-byte terminator go, but stream bytes received along with them stay: they
    // begin the first audio interval, and losing them would shift every later metadata position.
    buffer_.erase(0, end + 4);
    const auto at = head_.find("icy-metaint:");
    // 12 is the length of "icy-metaint:". stoul skips leading blanks and stops at the carriage
    // return after the digits.
    if (at != std::string::npos) metaint_ = std::stoul(head_.substr(at + 12));
  }
  ~IcyListener() { ::close(fd_); }
  IcyListener(const IcyListener&) = delete;
  IcyListener& operator=(const IcyListener&) = delete;

  const std::string& head() const { return head_; }

  // The text of the next metadata block ("" when empty), or nullopt at end of stream.
  std::optional<std::string> next_block() {
    // Discards one interval of audio so that the next byte is the block's length byte.
    if (!take(metaint_)) return std::nullopt;
    auto length = take(1);
    if (!length) return std::nullopt;
    // The length byte counts units of 16 bytes. "StreamTitle='C++ Artist - Song';" is 32 bytes
    // long, so its length byte is 2; a 0 yields an empty text. The unsigned cast keeps values
    // above 127 from turning negative.
    auto text = take(static_cast<unsigned char>((*length)[0]) * 16u);
    if (!text) return std::nullopt;
    // Cuts the NUL padding. A text that fills its block exactly has none, and substr then keeps
    // all of it.
    return text->substr(0, text->find('\0'));
  }

 private:
  bool fill() {
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::string> take(std::size_t n) {
    // Bytes beyond n stay in buffer_ for the next call, as one read can span audio and metadata.
    while (buffer_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  int fd_;
  std::string buffer_;
  std::string head_;
  std::size_t metaint_ = 0;
};

TEST(IcecastServer, TitlesArriveAndAStoppedSourceEndsTheStream) {
  auto ice = quillarden::test::IcecastServer::create(
      {"/sine.mp3:bitrate=128,advertise_bitrate=1,ice_name=Cpp Radio", "/tone.opus:codec=opus"});
  ASSERT_TRUE(ice) << ice.error();

  IcyListener listener(ice->port(), "/sine.mp3");
  EXPECT_NE(listener.head().find("icy-br:128"), std::string::npos) << listener.head();
  EXPECT_NE(listener.head().find("icy-name:Cpp Radio"), std::string::npos);
  ASSERT_TRUE(listener.next_block());

  ASSERT_TRUE(ice->set_title("/sine.mp3", "C++ Artist - Song"));
  bool seen = false;
  // The new title may not be in the very next block, so up to 20 are examined.
  for (int i = 0; i < 20 && !seen; ++i) {
    auto block = listener.next_block();
    ASSERT_TRUE(block);
    seen = *block == "StreamTitle='C++ Artist - Song';";
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(ice->set_title("/tone.opus", "refused"));

  ASSERT_TRUE(ice->stop_feed("/sine.mp3"));
  std::optional<std::string> block;
  // Blocks sent before the source stopped may still arrive. The loop ends with block empty once
  // the stream does; after 20 blocks it keeps the last one, and the check below fails.
  for (int i = 0; i < 20 && (block = listener.next_block()); ++i) {
  }
  EXPECT_FALSE(block) << "the stream should end once its source has gone";
  ASSERT_TRUE(ice->start_feed("/sine.mp3"));
  // The first listener's stream has ended, so the restarted mount needs a new connection.
  IcyListener again(ice->port(), "/sine.mp3");
  EXPECT_TRUE(again.next_block());
}

}  // namespace
