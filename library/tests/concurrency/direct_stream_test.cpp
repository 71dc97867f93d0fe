// The direct-stream opener and its network thread against real servers on
// loopback: ICY blocks, first-chunk checks, reconnects, give-up, clean ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/fixture_server.hpp"
#include "platform/http/client.hpp"
#include "stream/direct.hpp"
#include "stream/metadata/metadata.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace std::chrono_literals;

namespace quillarden {
void PrintTo(const NowPlaying& r, std::ostream* os) {
  *os << "{" << r.title.value_or("-") << " / " << r.artist.value_or("-") << " / " << report_name(r.source) << "}";
}
}  // namespace quillarden

namespace {

test::FixtureServer& server() {
  static test::FixtureServer s = [] {
    auto made = test::FixtureServer::create({.routes = {"servers.routes_direct"}});
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return std::move(*made);
  }();
  return s;
}

// A unique id per test, for the routes that count connections.
std::string test_id() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

Deadline in(Clock::duration d) { return Clock::now() + d; }

// The station side of one opened direct stream, read as the pipeline reads
// it: `consumed` follows every byte taken from the reader.
struct Station {
  CancelHandle token = CancelToken::create();
  ByteCounter consumed = make_byte_counter();
  StationStream stream;
  std::string bytes;  // everything read so far

  // Reads until `want` bytes in total have been read, the stream ends or
  // fails, or `limit` passes. Returns the error that ended it, if any.
  std::optional<IoError> read_to(std::size_t want, Clock::duration limit = 10s) {
    const auto end = Clock::now() + limit;
    std::uint8_t buf[4096];
    while (bytes.size() < want && Clock::now() < end) {
      const std::size_t ask = std::min(sizeof buf, want - bytes.size());
      auto got = stream.reader->read(std::span<std::uint8_t>(buf, ask));
      if (!got) {
        if (got.error().kind == IoErrorKind::Interrupted) continue;
        return got.error();
      }
      if (*got == 0) {
        ended = true;
        return std::nullopt;
      }
      bytes.append(reinterpret_cast<const char*>(buf), *got);
      consumed->store(bytes.size());
    }
    return std::nullopt;
  }

  // The error (or clean end: nullopt) that ends the stream, within `limit`.
  std::optional<IoError> read_to_end(Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto e = read_to(bytes.size() + 65536, end - Clock::now())) return e;
      if (ended) return std::nullopt;
    }
    return IoError::timed_out("the stream did not end in time");
  }

  // Now-playing records that arrive within `wait`, or the first `count` of
  // them as soon as they are in.
  std::vector<NowPlaying> records(Clock::duration wait, std::size_t count = SIZE_MAX) {
    std::vector<NowPlaying> out;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end && out.size() < count) {
      auto got = stream.info.now_playing->recv_timeout(10ms);
      if (got) out.push_back(*got);
    }
    return out;
  }

  // The now-playing records waiting at this moment.
  std::vector<NowPlaying> queued_records() {
    std::vector<NowPlaying> out;
    while (auto got = stream.info.now_playing->try_recv()) out.push_back(*got);
    return out;
  }

  bool ended = false;  // a read returned the end of the data
};

// Opens `path` on the fixture server; fails the test unless it opens.
std::unique_ptr<Station> open(const std::string& path, std::uint64_t budget = kOutageBudgetSecs) {
  auto station = std::make_unique<Station>();
  const std::string url = server().url(path);
  auto outcome = open_direct(url, station->consumed, station->token, in(12s), budget);
  if (auto* error = std::get_if<StreamError>(&outcome)) {
    ADD_FAILURE() << path << ": " << error->message();
    return nullptr;
  }
  if (std::holds_alternative<DirectPlaylist>(outcome)) {
    ADD_FAILURE() << path << ": a playlist";
    return nullptr;
  }
  station->stream = direct_station_stream(url, url, std::move(std::get<DirectOpened>(outcome)), station->consumed,
                                          station->token);
  return station;
}

NowPlaying icy(std::optional<std::string> title, std::optional<std::string> artist) {
  return {std::move(title), std::move(artist), MetadataSource::Icy};
}

// The monotonic arrival times the server noted for this test's requests.
std::vector<double> arrivals() {
  auto client = platform::http::HttpClient::create({});
  EXPECT_TRUE(client);
  auto response = client->get(*Url::parse(server().url("/direct/times?id=" + test_id())));
  EXPECT_TRUE(response);
  std::string body;
  std::uint8_t buf[1024];
  for (;;) {
    auto got = response->read(buf);
    if (!got || *got == 0) break;
    body.append(reinterpret_cast<const char*>(buf), *got);
  }
  std::vector<double> out;
  for (std::size_t at = 0; at < body.size();) {
    const auto nl = body.find('\n', at);
    out.push_back(std::stod(body.substr(at, nl - at)));
    at = nl + 1;
  }
  return out;
}

}  // namespace

TEST(DirectStream, IcyBlocksBecomeTitlesAtTheirBytePositionsAndNeverAudio) {
  auto s = open("/direct/titles");
  ASSERT_TRUE(s);
  const StreamInfo& info = s->stream.info;
  EXPECT_EQ(info.station_name, "Direct Test");
  EXPECT_EQ(info.content_type, "audio/mpeg");
  EXPECT_EQ(info.advertised_kbps, 128u);
  EXPECT_EQ(info.format_hint, "mp3");
  EXPECT_FALSE(info.is_hls);

  // Up to the byte before the first block: its title is held back.
  ASSERT_FALSE(s->read_to(999));
  EXPECT_TRUE(s->records(400ms).empty());
  ASSERT_FALSE(s->read_to(1000));
  EXPECT_EQ(s->records(3s, 1), std::vector<NowPlaying>{icy("Song", "Artist")});

  // The cleared record (a block without a title) reaches the relay but not
  // the checker: the relay's de-duplication only lets it uncover a weaker
  // source's title.
  ASSERT_FALSE(s->read_to(8000));
  const std::vector<NowPlaying> expected = {
      icy("Chanson", "Caf\xC3\xA9 Ol\xC3\xA9"),
      icy("One :: Two - Three", std::nullopt),
  };
  EXPECT_EQ(s->records(3s, 2), expected);
  EXPECT_TRUE(s->records(300ms).empty());
  for (std::size_t k = 0; k < s->bytes.size(); ++k) {
    ASSERT_EQ(static_cast<std::uint8_t>(s->bytes[k]), k % 251) << "at " << k;
  }
  EXPECT_EQ(info.received_bytes.value()->load(), 8000u);
}

TEST(DirectStream, BlocksWithLyingLengthsAndStrayQuotesNeitherCrashNorStopTheStream) {
  auto s = open("/direct/bad-blocks");
  ASSERT_TRUE(s);
  // Eight intervals of 64 bytes, then a block that promises 4080 bytes and
  // is cut off: the thread reconnects after 2 s and the same comes again.
  ASSERT_FALSE(s->read_to(8 * 64));
  const std::vector<NowPlaying> first = {
      icy("It's ; here", std::nullopt),
      icy("'", std::nullopt),
      icy("no end", std::nullopt),
      icy("End", std::nullopt),
  };
  EXPECT_EQ(s->records(3s, 4), first);
  ASSERT_FALSE(s->read_to(2 * 8 * 64, 8s));
  EXPECT_EQ(s->bytes.size(), 2u * 8 * 64);
  EXPECT_EQ(s->records(3s, 1), std::vector<NowPlaying>{icy("It's ; here", std::nullopt)});
}

TEST(DirectStream, FirstChunkDecidesBetweenAudioPlaylistAndWebPage) {
  const struct {
    std::string path;
    std::variant<std::monostate, PlaylistKind, std::string> outcome;  // opened, playlist, error text
  } cases[] = {
      {"/direct/mp3", std::monostate{}},
      {"/direct/pls", PlaylistKind::Pls},
      {"/direct/m3u", PlaylistKind::M3u},
      {"/direct/hls", PlaylistKind::Hls},
      {"/direct/page-with-playlist", PlaylistKind::M3u},
      {"/direct/page", std::string("Stream error: the server sent a web page instead of audio")},
      {"/direct/not-found", std::string("Stream error: HTTP 404 Not Found")},
      {"/direct/finite-empty", std::string("Stream error: The stream ended before any audio")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CancelHandle token = CancelToken::create();
    auto outcome = open_direct(server().url(c.path), make_byte_counter(), token, in(12s));
    EXPECT_FALSE(token->is_cancelled());  // an attempt never cancels the station
    if (std::holds_alternative<std::monostate>(c.outcome)) {
      ASSERT_TRUE(std::holds_alternative<DirectOpened>(outcome));
      const auto& opened = std::get<DirectOpened>(outcome);
      EXPECT_EQ(opened.metaint, 16000u);
      ASSERT_FALSE(opened.first_chunk.empty());
      EXPECT_EQ(static_cast<std::uint8_t>(opened.first_chunk[0]), 0xFF);
    } else if (const auto* kind = std::get_if<PlaylistKind>(&c.outcome)) {
      ASSERT_TRUE(std::holds_alternative<DirectPlaylist>(outcome));
      EXPECT_EQ(std::get<DirectPlaylist>(outcome).kind, *kind);
    } else {
      ASSERT_TRUE(std::holds_alternative<StreamError>(outcome));
      EXPECT_EQ(std::get<StreamError>(outcome).message(), std::get<std::string>(c.outcome));
    }
  }
}

TEST(DirectStream, StartUpFailuresKeepToTheDeadline) {
  const auto failure = [](const std::string& url, Deadline deadline, CancelHandle token = CancelToken::create()) {
    auto outcome = open_direct(url, make_byte_counter(), std::move(token), deadline);
    EXPECT_TRUE(std::holds_alternative<StreamError>(outcome));
    return std::holds_alternative<StreamError>(outcome) ? std::get<StreamError>(outcome)
                                                        : StreamError::stream("opened");
  };
  EXPECT_EQ(failure(server().url("/direct/mp3"), Clock::now()).message(),
            "Timeout: the station did not start within 12 s");

  // Sends a head and nothing else; or closes at once on every connection.
  for (const char* path : {"/direct/silent", "/direct/close-before-audio"}) {
    const auto start = Clock::now();
    const StreamError e = failure(server().url(path), in(2s));
    EXPECT_EQ(e.message(), "Timeout: Timeout waiting for stream data") << path;
    EXPECT_LT(Clock::now() - start, 4s) << path;
  }

  // Nothing listens on port 9 of the loopback address.
  const StreamError refused = failure("http://127.0.0.1:9/stream", in(12s));
  ASSERT_EQ(refused.kind(), StreamErrorKind::Network);
  EXPECT_TRUE(refused.http()->is_connect());

  // A cancel during the first-chunk wait ends it at once.
  CancelHandle token = CancelToken::create();
  std::thread canceller([token] {
    std::this_thread::sleep_for(300ms);
    token->cancel();
  });
  const auto start = Clock::now();
  EXPECT_EQ(failure(server().url("/direct/silent"), in(12s), token).kind(), StreamErrorKind::Cancelled);
  EXPECT_LT(Clock::now() - start, 2s);
  canceller.join();
}

TEST(DirectStream, AStreamThatDropsAfterAudioIsReconnectedEveryTwoSeconds) {
  auto s = open("/direct/drops?bytes=4096&id=" + test_id());
  ASSERT_TRUE(s);
  // Four connections: the first and three reconnects, each 2 s after a drop
  // that came after audio, so the wait never grows.
  ASSERT_FALSE(s->read_to(4 * 4096, 15s));
  const auto times = arrivals();
  ASSERT_GE(times.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    const double gap = times[i] - times[i - 1];
    EXPECT_GE(gap, 1.9) << i;
    EXPECT_LT(gap, 3.5) << i;
  }
}

TEST(DirectStream, AServerGoneForGoodGetsGrowingWaitsThenTheGiveUpMessage) {
  // The product's budget is 120 s; 5 s keeps the test short: reconnects
  // after 2 s and 4 s more, then the budget is spent.
  auto s = open("/direct/audio-then-503?id=" + test_id(), 5);
  ASSERT_TRUE(s);
  const auto error = s->read_to_end(20s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, IoErrorKind::Other);
  EXPECT_EQ(error->message, "No audio for 5 s: HTTP 503 Service Unavailable");
  EXPECT_EQ(s->bytes.size(), 4096u);
  const auto times = arrivals();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_NEAR(times[1] - times[0], 2.0, 0.8);
  EXPECT_NEAR(times[2] - times[1], 4.0, 0.8);
}

TEST(DirectStream, AReconnectThatFindsAWebPageKeepsThatAsTheReason) {
  // A budget of 1 s is spent by the time the first reconnect (after 2 s) fails.
  auto s = open("/direct/audio-then-page?id=" + test_id(), 1);
  ASSERT_TRUE(s);
  const auto error = s->read_to_end(10s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "No audio for 1 s: the server sent a web page instead of audio");
}

TEST(DirectStream, AFiniteFileEndsCleanlyAfterItsLastByte) {
  auto s = open("/direct/finite");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->read_to(20000, 5s));
  EXPECT_EQ(s->bytes.size(), 10000u);
  std::uint8_t buf[16];
  auto end = s->stream.reader->read(buf);
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, 0u);
}

TEST(DirectStream, ANewMetadataIntervalAfterAReconnectIsFollowed) {
  auto s = open("/direct/metaint-change?id=" + test_id());
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->read_to(3 * 100 + 4 * 37, 8s));
  EXPECT_EQ(s->bytes.find("StreamTitle"), std::string::npos);
  EXPECT_EQ(s->records(3s, 2), (std::vector<NowPlaying>{icy("One", std::nullopt), icy("Two", std::nullopt)}));
}

TEST(DirectStream, InBandId3TagsAreTakenOutOfMp3ButNotOutOfOgg) {
  constexpr std::size_t kAudio = 4000;
  auto mp3 = open("/direct/id3");
  ASSERT_TRUE(mp3);
  ASSERT_FALSE(mp3->read_to(kAudio, 5s));
  EXPECT_EQ(mp3->bytes.find("ID3"), std::string::npos);
  EXPECT_EQ(mp3->records(3s, 1),
            (std::vector<NowPlaying>{{"Tagged Song", "Tag Artist", MetadataSource::Id3v2}}));
  // The tag's 53 bytes came from the network, so they count as received.
  EXPECT_EQ(mp3->stream.info.received_bytes.value()->load(), kAudio + 53);

  auto ogg = open("/direct/id3?type=audio/ogg");
  ASSERT_TRUE(ogg);
  EXPECT_EQ(ogg->stream.info.format_hint, "ogg");
  ASSERT_FALSE(ogg->read_to(kAudio + 10, 5s));
  EXPECT_EQ(ogg->bytes.find("ID3"), 2000u);
  EXPECT_TRUE(ogg->records(300ms).empty());
}

TEST(DirectStream, ATitleFloodBeforeTheAudioStaysWithinTheBacklogAndEndsWithTheLatestTitle) {
  // metaint 1 with a new title after every byte, while the ID3 scanner holds
  // an undecided start: nothing goes out as audio, so nothing holds the
  // network back, and every record is due before the checker reads any.
  constexpr std::size_t kAudio = 40000 + 100;  // FLOOD_AUDIO of the route
  auto s = open("/direct/title-flood");
  ASSERT_TRUE(s);
  std::this_thread::sleep_for(1s);
  const auto waiting = s->queued_records();
  EXPECT_EQ(waiting.size(), kNowPlayingBacklog);
  EXPECT_EQ(waiting.front(), icy("flood 0", std::nullopt));

  // Once the decoder has read everything, the latest title comes last.
  ASSERT_FALSE(s->read_to(kAudio, 10s));
  EXPECT_EQ(s->bytes.size(), kAudio);
  std::vector<NowPlaying> later;
  for (auto end = Clock::now() + 10s; Clock::now() < end;) {
    auto more = s->records(200ms);
    later.insert(later.end(), more.begin(), more.end());
    if (!later.empty() && later.back() == icy("flood " + std::to_string(kAudio - 1), std::nullopt)) break;
  }
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.back(), icy("flood " + std::to_string(kAudio - 1), std::nullopt));
  EXPECT_LT(waiting.size() + later.size(), kAudio / 10);
}

TEST(DirectStream, DroppingTheReaderCancelsTheStationToken) {
  auto s = open("/direct/mp3");
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->read_to(100));
  s->stream.reader.reset();
  EXPECT_TRUE(s->token->is_cancelled());
}
