// HLS media playlists at the edge of what a station may hold, served by a
// small loopback server of this file: a list of more segments than the
// parser holds fails its station with a stream error, and the download loop
// notices a cancel that lands while it works through a large list.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/hls/downloader.hpp"
#include "stream/hls/open.hpp"
#include "stream/hls/playlist.hpp"
#include "stream/hls/reader.hpp"
#include "stream/resolver.hpp"
#include "support/loopback.hpp"
#include "support/loop_start.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace quillarden::stream::hls;
using namespace std::chrono_literals;

namespace {

// Serves `body` at /list.m3u8 and 404 elsewhere, one connection at a time,
// and calls `after_list` once the client has read a list answer whole and
// closed its connection (the answer says "Connection: close"): the moment
// the client's download has ended.
class ListServer {
 public:
  explicit ListServer(std::string body, std::function<void()> after_list = {})
      : body_(std::move(body)), after_list_(std::move(after_list)) {
    listener_ = test::bind_loopback(port_);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ListServer(const ListServer&) = delete;
  ListServer& operator=(const ListServer&) = delete;
  ~ListServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      timeval limit{.tv_sec = 5, .tv_usec = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
    }
    const bool list = path == "/list.m3u8";
    const std::string& body = list ? body_ : std::string();
    const std::string reply = std::string(list ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                              "Content-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    if (!list || !after_list_) return;
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    after_list_();
  }

  std::string body_;
  std::function<void()> after_list_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A live list of `segments` titled segments; `name_width` pads their names.
std::string live_list(std::size_t segments, const std::string& before_segments = "", std::size_t name_width = 0) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + before_segments;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::string number = std::to_string(i);
    text += "#EXTINF:2,title=\"t\"\n" + std::string(name_width - std::min(name_width, number.size()), '0') + number +
            ".ts\n";
  }
  return text;
}

}  // namespace

TEST(HlsLargeLists, AListOfMoreSegmentsThanItMayHoldFailsItsStationWithAStreamError) {
  ListServer server(live_list(kMaxSegments + 1));
  const std::string address = server.url("/list.m3u8");

  // Found by the resolution: the station ends at once.
  auto resolved = open_station(address, address, std::nullopt, kMaxNesting, CancelToken::create(), Clock::now() + 12s);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), StreamErrorKind::Stream);
  EXPECT_EQ(resolved.error().message(), "Stream error: HLS playlist has more than 100000 segments");

  // Found by the download loop (a list that grew after the resolution): the
  // loop's text ends the start.
  auto opened = open_hls(address, address, address, CancelToken::create(), Clock::now() + 1500ms);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StreamErrorKind::Stream);
  EXPECT_EQ(opened.error().message(), "Stream error: HLS playlist " + address + ": has more than 100000 segments");
  for (const std::string& path : server.paths()) EXPECT_EQ(path, "/list.m3u8");
}

// The cancel lands the moment the list's download has ended: the loop is then
// parsing a list as large as it may hold, and must stop before its next
// steps, among them the fetch of the list's map, which would leave its
// failure behind.
TEST(HlsLargeLists, TheDownloadLoopNoticesACancelBetweenTheStepsOfACycle) {
  const CancelHandle token = CancelToken::create();
  std::atomic<Clock::rep> cancelled_at{0};
  // Near the cap: 100000 segments with titles, 40 bytes each.
  ListServer server(live_list(kMaxSegments, "#EXT-X-MAP:URI=\"init.mp4\"\n", 16), [&] {
    std::this_thread::sleep_for(2ms);  // the client's last read of the body, then its parse
    cancelled_at = Clock::now().time_since_epoch().count();
    token->cancel();
  });
  auto channel = make_channel<Chunk>(kSegmentQueue);
  auto relay = make_relay(make_byte_counter());
  DownloaderStart start = test::loop_start(std::move(channel.first), std::move(relay.relay),
                                           server.url("/list.m3u8"), server.url("/list.m3u8"), token);
  const auto outcome = hls_live_loop(start);
  const auto ended = Clock::now();
  EXPECT_TRUE(outcome) << outcome.error();
  ASSERT_NE(cancelled_at.load(), 0) << "the list was never served";
  EXPECT_LT(ended - Clock::time_point(Clock::duration(cancelled_at.load())), 3s);
  const auto left = start.error_slot->take();
  EXPECT_FALSE(left && left->starts_with("HLS init segment")) << *left;
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/list.m3u8"});
}
