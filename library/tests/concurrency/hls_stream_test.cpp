// An HLS station from its address to its bytes, against live, stopped and
// finished lists on loopback: the start, the download loop as the request
// log shows it, and the errors that end it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stream/hls/downloader.hpp"
#include "stream/hls/open.hpp"
#include "stream/hls/reader.hpp"
#include "stream/resolver.hpp"
#include "support/hls_server.hpp"
#include "support/loop_start.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace quillarden::stream::hls;
using namespace std::chrono_literals;

namespace {

class OpenHls : public test::HlsServerTest {
 protected:
  std::expected<StationStream, StreamError> open(const std::string& address, Clock::duration wait = 12s) {
    return open_hls(address, address, address, token_, Clock::now() + wait);
  }

  // The paths (queries cut) this test's session requested, in order.
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.target.substr(0, r.target.find('?')));
    return out;
  }

  // Reads until `n` bytes came or the stream ended; the end's error, if any.
  static std::optional<IoError> read_bytes(ByteReader& reader, std::size_t n,
                                           std::vector<std::uint8_t>* into = nullptr) {
    std::vector<std::uint8_t> buf(65536);
    for (std::size_t total = 0; total < n;) {
      auto got = reader.read(buf);
      if (!got && got.error().kind == IoErrorKind::Interrupted) continue;
      if (!got) return got.error();
      if (*got == 0) return IoError::unexpected_eof("end");
      if (into) into->insert(into->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
      total += *got;
    }
    return std::nullopt;
  }

  // Reads to the end; the end's error, or none for a clean end.
  static std::optional<IoError> read_to_end(ByteReader& reader, Clock::duration limit) {
    std::vector<std::uint8_t> buf(65536);
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      auto got = reader.read(buf);
      if (!got && got.error().kind == IoErrorKind::Interrupted) continue;
      if (!got) return got.error();
      if (*got == 0) return std::nullopt;
    }
    return IoError::timed_out("still reading");
  }
};

}  // namespace

TEST_F(OpenHls, ALiveListStartsWithItsLastThreeSegments) {
  const std::string address = list("ts/live.m3u8", "window=10&every=5&target=5");
  auto opened = open(address);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->info.format_hint, "aac");
  EXPECT_TRUE(opened->info.is_hls);
  EXPECT_EQ(opened->info.resolved_url, address);
  EXPECT_EQ(read_bytes(*opened->reader, 3 * 4000), std::nullopt);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/hls/ts/live.m3u8", "/hls/ts/seg/7.ts", "/hls/ts/seg/8.ts",
                                               "/hls/ts/seg/9.ts"}));
  EXPECT_GT(opened->info.received_bytes.value()->load(), 3 * 4000U);
  for (const auto& r : requests()) {
    EXPECT_NE(r.headers.find("\tUser-Agent: Quillarden/"), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("cy-"), std::string::npos) << r.headers;  // no ICY header of any case
  }
}

TEST_F(OpenHls, AFragmentedMp4ListHasItsInitSegmentFetchedOnceInFrontOfTheFirstChunk) {
  const std::string address = list("fmp4/live.m3u8", "window=2&every=1&target=1");
  auto opened = open(address);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->info.format_hint, "mp4");
  std::vector<std::uint8_t> head;
  ASSERT_EQ(read_bytes(*opened->reader, 8, &head), std::nullopt);
  EXPECT_EQ(std::string(head.begin() + 4, head.begin() + 8), "ftyp");
  std::this_thread::sleep_for(3s);  // one more reload at least
  const auto seen = paths();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/hls/fmp4/init.mp4"), 1) << ::testing::PrintToString(seen);
  EXPECT_GE(std::count(seen.begin(), seen.end(), "/hls/fmp4/live.m3u8"), 2);
}

TEST_F(OpenHls, ReloadsFollowTheTargetDurationAndHalveWhenNothingCame) {
  // The list never grows: the first load brings three segments, every later one nothing.
  auto opened = open(list("ts/live.m3u8", "stop=0&target=4"));
  ASSERT_TRUE(opened) << opened.error().message();
  std::this_thread::sleep_for(8500ms);
  std::vector<std::int64_t> reloads;
  for (const auto& r : requests()) {
    if (r.target.starts_with("/hls/ts/live.m3u8")) reloads.push_back(r.ms);
  }
  ASSERT_GE(reloads.size(), 4U);
  const std::int64_t expected[] = {4000, 2000, 2000};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t gap = reloads[i + 1] - reloads[i];
    EXPECT_GE(gap, expected[i] - 100) << i;
    EXPECT_LT(gap, expected[i] + 900) << i;
  }
}

TEST_F(OpenHls, AFinishedListIsPlayedFromItsFirstSegmentToACleanEnd) {
  auto opened = open(list("ts/live.m3u8", "mode=vod&count=4"));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(read_to_end(*opened->reader, 20s), std::nullopt);
  const auto seen = paths();
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
            (std::vector<std::string>{"/hls/ts/live.m3u8", "/hls/ts/seg/0.ts", "/hls/ts/seg/1.ts", "/hls/ts/seg/2.ts",
                                      "/hls/ts/seg/3.ts"}));
}

TEST_F(OpenHls, AnEncryptedListIsRefusedWithoutFetchingItsKeyOrSegments) {
  auto refused = open(list("ts/live.m3u8", "key_after=0"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Stream error: Encrypted HLS streams (AES-128) are not supported");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(paths(), std::vector<std::string>{"/hls/ts/live.m3u8"});
}

TEST_F(OpenHls, AKeyThatAppearsAfterAudioStartedEndsTheStream) {
  auto opened = open(list("ts/live.m3u8", "key_after=2&target=1"));
  ASSERT_TRUE(opened) << opened.error().message();
  auto end = read_to_end(*opened->reader, 15s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, IoErrorKind::Other);
  EXPECT_EQ(end->message, "Encrypted HLS streams (AES-128) are not supported");
}

TEST_F(OpenHls, SegmentFailuresBeforeAudioEndTheStartOnlyWhenTheyCannotPass) {
  // 404 cannot pass: the first cycle ends the loop at once.
  const auto start = Clock::now();
  const std::string gone = list("ts/live.m3u8", "status=404");
  auto failed = open(gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Stream error: HLS segment " + url("/hls/ts/seg/2.ts") + "?session=" + session() +
                                          "&status=404: HTTP 404 Not Found");
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(OpenHls, ARetryableSegmentFailureKeepsTheLoopGoingUntilTheWaitEnds) {
  auto failed = open(list("ts/live.m3u8", "status=503"), 3s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Stream);
  EXPECT_TRUE(failed.error().message().ends_with(": HTTP 503 Service Unavailable")) << failed.error().message();
  // A 503 with an end list cannot pass.
  auto finished = open(list("ts/live.m3u8", "status=503&mode=vod&count=2"), 3s);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().message().ends_with(": HTTP 503 Service Unavailable")) << finished.error().message();
}

TEST_F(OpenHls, AfterAudioStartedFailingSegmentsPass) {
  // Three segments play, every later one answers 404.
  auto opened = open(list("ts/live.m3u8", "status=404&status_after=3&every=1&target=1"));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(read_bytes(*opened->reader, 3 * 4000), std::nullopt);
  std::vector<std::uint8_t> buf(65536);
  const auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    auto got = opened->reader->read(buf);
    ASSERT_TRUE(got || got.error().kind == IoErrorKind::Interrupted) << got.error().message;
  }
  const auto seen = paths();
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](const std::string& p) { return p.starts_with("/hls/ts/seg/"); }),
            5);
}

TEST_F(OpenHls, ListsWithoutAPlayableSegmentTellWhy) {
  struct Case {
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {url("/res/attributes_only.m3u8"), "Stream error: HLS playlist has no usable segment URIs"},
      {url("/res/file_segment.m3u8"), "Stream error: HLS segment file:///etc/passwd: "},
      {url("/res/master.m3u8"), "Stream error: Expected an HLS media playlist, got a master playlist"},
      {url("/res/missing.m3u8"), "Stream error: HLS playlist " + url("/res/missing.m3u8") + ": HTTP 404 Not Found"},
      {list("ts/live.m3u8", "window=0&stop=0"), "Timeout: Timeout waiting for first HLS segment"},
  };
  for (const Case& c : cases) {
    auto failed = open(c.address, 2500ms);
    ASSERT_FALSE(failed) << c.address;
    EXPECT_EQ(failed.error().message().substr(0, c.message.size()), c.message) << c.address;
  }
}

TEST_F(OpenHls, ACancelledStationTokenWinsOverEverything) {
  // While open_hls waits for the first segment, with the loop's error text in
  // the slot: every segment answers 503, which the loop keeps as its latest
  // error and goes on (a 4 s pause after each cycle).
  const std::string address = list("ts/live.m3u8", "status=503&target=4");
  const std::string session_name = session();
  std::thread canceller([&] {
    const auto until = Clock::now() + 5s;
    for (std::size_t failed = 0; failed < 3 && Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      const auto log = requests(session_name);
      failed = std::count_if(log.begin(), log.end(),
                             [](const auto& r) { return r.target.starts_with("/hls/ts/seg/"); });
    }
    std::this_thread::sleep_for(300ms);  // the cycle's end stores the text at once
    token_->cancel();
  });
  const auto start = Clock::now();
  auto during = open(address);
  const auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind(), StreamErrorKind::Cancelled) << during.error().message();
  EXPECT_LT(took, 7s);  // the cancel, not the 12 s wait

  // Before the call: nothing is started.
  const std::size_t before = requests().size();
  auto cancelled = open(address);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), StreamErrorKind::Cancelled);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requests().size(), before);
}

TEST_F(OpenHls, DroppingTheReaderStopsTheDownloads) {
  auto opened = open(list("ts/live.m3u8", "every=1&target=1"));
  ASSERT_TRUE(opened) << opened.error().message();
  opened->reader.reset();
  EXPECT_TRUE(token_->is_cancelled());
  std::this_thread::sleep_for(300ms);
  const std::size_t after_drop = requests().size();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(requests().size(), after_drop);
}

TEST_F(OpenHls, PlaylistTitlesBecomeNowPlayingRecords) {
  auto opened = open(list("ts/live.m3u8", "titles=1&every=5&target=5"));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(read_bytes(*opened->reader, 1), std::nullopt);
  auto record = opened->info.now_playing->recv_until(Clock::now() + 5s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "Song 0");
  EXPECT_EQ(record->artist, "Band");
  EXPECT_EQ(record->source, MetadataSource::HlsPlaylist);
}

namespace {

// The live loop on its own thread, as hls-downloader runs it, with its
// segments drained; the loop's outcome and how long it ran.
struct LoopRun {
  std::expected<void, std::string> outcome;
  Clock::duration took;
};

LoopRun run_loop(const std::string& address, std::chrono::seconds stall_limit, const CancelHandle& token,
                 Clock::duration cancel_after = Clock::duration::max()) {
  auto channel = make_channel<Chunk>(kSegmentQueue);
  auto relay = make_relay(make_byte_counter());
  DownloaderStart start =
      test::loop_start(std::move(channel.first), std::move(relay.relay), address, address, token->child(), stall_limit);
  std::thread drain([rx = std::move(channel.second)]() mutable {
    while (rx.recv()) {
    }
  });
  std::thread canceller;
  if (cancel_after != Clock::duration::max()) {
    canceller = std::thread([token, cancel_after] {
      std::this_thread::sleep_for(cancel_after);
      token->cancel();
    });
  }
  const auto begin = Clock::now();
  auto outcome = hls_live_loop(start);
  const auto took = Clock::now() - begin;
  start.segments.reset();
  drain.join();
  if (canceller.joinable()) canceller.join();
  return {std::move(outcome), took};
}

}  // namespace

TEST_F(OpenHls, AStationThatStopsAddingSegmentsEndsAtTheStallLimit) {
  auto run = run_loop(list("ts/live.m3u8", "stop=0&target=1"), 3s, token_);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(), "No audio for 3 s: the playlist stopped adding segments");
  EXPECT_GE(run.took, 3s);
  EXPECT_LT(run.took, 6s);
}

TEST_F(OpenHls, ACancelEndsAHeldSegmentRequestAtOnce) {
  auto run = run_loop(list("ts/live.m3u8", "hold=30"), 120s, token_, 500ms);
  EXPECT_TRUE(run.outcome);
  EXPECT_LT(run.took, 1500ms);
}

TEST_F(OpenHls, StationAddressesReachHlsByNameByBodyAndThroughPlaylists) {
  const std::string media = url("/res/media.m3u8");
  struct Case {
    std::string address;
    std::string resolved;
  };
  const Case cases[] = {
      {url("/res/master.m3u8"), url("/res/sub/media.m3u8")},  // by name, through a master
      {url("/res/list.pls"), media},                          // a PLS entry
      {url("/res/pls_named.m3u8"), media},                    // a PLS behind an HLS name
      {list("ts/master.m3u8"), list("ts/live.m3u8")},         // a list turned into a master
  };
  for (const Case& c : cases) {
    CancelHandle token = CancelToken::create();
    auto opened = open_station(c.address, c.address, std::nullopt, kMaxNesting, token, Clock::now() + 12s);
    ASSERT_TRUE(opened) << c.address << ": " << opened.error().message();
    EXPECT_TRUE(opened->info.is_hls);
    EXPECT_EQ(opened->info.requested_url, c.address);
    EXPECT_EQ(opened->info.resolved_url, c.resolved);
  }
}
