// Address resolution against playlists served on loopback (routes_playlist.py).
#include "stream/resolver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quillarden/thread.hpp"
#include "support/fixture_server.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace std::chrono_literals;

namespace {

// The server is shared by the suite, since starting one for each test would be slow, while the
// token is a plain member and so new for each test. A cancelled token stays with the test that
// cancelled it.
class Resolver : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function at once, which leaves server_ null instead of
  // moving from a result that holds an error.
  static void SetUpTestSuite() {
    auto started = test::FixtureServer::create({.routes = {"servers.routes_playlist"}});
    ASSERT_TRUE(started) << started.error();
    // Moved to the heap because the server must outlive this function; TearDownTestSuite deletes
    // it.
    server_ = new test::FixtureServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string url(std::string_view path) { return server_->url(path); }

  // The paths requested so far, in order.
  static std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const std::string& raw : server_->requests()) {
      // Takes the text between the first two spaces: in "GET /pls/one.pls HTTP/1.1" start is 4 and
      // the next space is at 16, which leaves the 12 characters of the path.
      const std::size_t start = raw.find(' ') + 1;
      paths.push_back(raw.substr(start, raw.find(' ', start) - start));
    }
    return paths;
  }

  // Turns a duration into a point in time counted from this call, so it belongs in the argument
  // list of the call it limits.
  static Deadline in(Clock::duration d) { return Clock::now() + d; }

  static test::FixtureServer* server_;
  // Threads that cancel take a copy of this handle, not a reference to the fixture.
  CancelHandle token_ = CancelToken::create();
};

test::FixtureServer* Resolver::server_ = nullptr;

// Gives every outcome as text, with an error as its full message including the "Stream error: "
// prefix, so one table column can hold any expected result.
std::string describe(const std::expected<StepResult, StreamError>& step) {
  if (!step) return step.error().message();
  if (const auto* direct = std::get_if<DirectStep>(&*step)) return direct->is_hls ? "direct hls" : "direct";
  std::string out = "entries";
  for (const auto& e : std::get<EntriesStep>(*step).entries) out += " " + e;
  return out;
}

}  // namespace

// Pairs each address with the outcome of a single step; entries are listed but not opened here. A
// playlist without usable entries is an error, not an empty list, and the size limit holds both
// for large.pls and for large_unannounced.pls.
TEST_F(Resolver, StepsByNameAndByBody) {
  const std::string tone = url("/audio/tone.wav");
  const struct {
    std::string address;
    std::optional<PlaylistKind> hint;
    std::string want;
  } cases[] = {
      // By name alone, nothing requested.
      {url("/hls/live.m3u8?token=1"), std::nullopt, "direct hls"},
      {url("/hls/LIVE.M3U8"), std::nullopt, "direct hls"},
      {url("/audio/stream.mp3"), std::nullopt, "direct"},
      {url("/audio/stream"), PlaylistKind::Hls, "direct hls"},
      // Fetched and read.
      {url("/pls/one.pls"), std::nullopt, "entries " + tone},
      {url("/UP/LIST.M3U?x=1"), std::nullopt, "entries " + tone},
      {url("/pls/m3u_inside.pls"), std::nullopt, "entries " + tone},
      {url("/direct/disguised"), PlaylistKind::Pls, "entries " + tone},
      {url("/go/radio.m3u"), std::nullopt, "entries " + url("/lists/stream.wav")},
      {url("/pls/hls_inside.pls"), std::nullopt, "direct hls"},
      {url("/pls/empty.pls"), std::nullopt, "Stream error: No stream URL found in PLS playlist"},
      {url("/pls/junk.pls"), std::nullopt, "Stream error: No stream URL found in PLS playlist"},
      {url("/pls/html.pls"), std::nullopt, "Stream error: the server sent a web page instead of a playlist"},
      {url("/pls/missing.pls"), std::nullopt, "Stream error: HTTP 404 Not Found"},
      {url("/pls/large.pls"), std::nullopt, "Stream error: Playlist larger than 4 MB"},
      {url("/pls/large_unannounced.pls"), std::nullopt, "Stream error: Playlist larger than 4 MB"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh 12 s, so a slow row does not shorten the time of the next one.
    EXPECT_EQ(describe(resolve_step(c.address, c.hint, token_, in(12s))), c.want) << c.address;
  }
  for (const std::string& path : requested_paths()) {
    EXPECT_FALSE(path.starts_with("/hls/") || path.starts_with("/audio/")) << path << " was requested";
  }
}

// A body that never ends has to be cut off by the deadline, because the size limit alone could
// take longer to trip.
TEST_F(Resolver, PlaylistReadsEndWithinTheDeadline) {
  const auto start = Clock::now();
  auto endless = resolve_step(url("/pls/endless.pls"), std::nullopt, token_, in(1500ms));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind(), StreamErrorKind::Timeout) << endless.error().message();
  EXPECT_TRUE(endless.error().text().starts_with("still downloading after ")) << endless.error().text();
  EXPECT_LT(Clock::now() - start, 3s);

  // With a deadline already in the past the step fails with the general timeout text, whose 12 s
  // is fixed wording.
  auto late = resolve_step(url("/pls/one.pls"), std::nullopt, token_, in(-1ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout: the station did not start within 12 s");
}

// With nullopt as deadline, the cancel is the only limit this test sets on the read. The 2 s bound
// shows that a blocked read notices it soon after the 300 ms.
TEST_F(Resolver, CancelEndsAPlaylistRead) {
  auto spawned = spawn_thread("test-cancel", [token = token_] {
    std::this_thread::sleep_for(300ms);
    token->cancel();
  });
  ASSERT_TRUE(spawned);
  const auto start = Clock::now();
  auto step = resolve_step(url("/pls/endless.pls"), std::nullopt, token_, std::nullopt);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind(), StreamErrorKind::Cancelled);
  EXPECT_LT(Clock::now() - start, 2s);
}

// open_station repeats steps until a stream opens. Its first argument is only reported back as
// requested_url, while resolved_url names the entry that opened.
TEST_F(Resolver, EntriesAreTriedInOrderUntilOneOpens) {
  auto opened = open_station("listed", url("/pls/dead_first.pls"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->info.requested_url, "listed");
  EXPECT_EQ(opened->info.resolved_url, url("/audio/tone.wav"));
  EXPECT_FALSE(opened->info.is_hls);
}

// When every entry fails, the caller gets the error of the first one and not of the last.
TEST_F(Resolver, TheFirstEntrysErrorIsKept) {
  auto failed = open_station("listed", url("/pls/all_dead.pls"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_FALSE(failed);
  // An ASSERT, because the next check dereferences http(), the detail belonging to a network
  // error.
  ASSERT_EQ(failed.error().kind(), StreamErrorKind::Network) << failed.error().message();
  EXPECT_TRUE(failed.error().http()->is_connect());
  EXPECT_EQ(failed.error().message(), "Could not connect to 127.0.0.1");
}

// One deadline covers the whole list and does not restart for each entry: the slow first entry
// uses up the 1.5 s, and the call ends as a Timeout.
TEST_F(Resolver, NoEntryIsTriedAfterTheDeadline) {
  const auto start = Clock::now();
  auto failed = open_station("listed", url("/pls/slow_first.pls"), std::nullopt, kMaxNesting, token_, in(1500ms));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Timeout) << failed.error().message();
  EXPECT_LT(Clock::now() - start, 3s);
  for (const std::string& path : requested_paths()) {
    EXPECT_TRUE(path != "/audio/tone.wav" && path != "/audio/live.wav") << path << " was requested";
  }
}

// Exception to the rule that the first error is kept: a cancel during a later entry must be
// reported as Cancelled, or the caller would take its own stop for a station failure.
TEST_F(Resolver, ACancelledEntryWinsOverAnEarlierError) {
  auto spawned = spawn_thread("test-cancel", [token = token_] {
    std::this_thread::sleep_for(500ms);
    token->cancel();
  });
  ASSERT_TRUE(spawned);
  auto failed = open_station("listed", url("/pls/refused_then_stall.pls"), std::nullopt, kMaxNesting, token_,
                             in(12s));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Cancelled) << failed.error().message();
}

// Pins the limit from both sides: /chain/3.m3u still reaches the tone, /chain/4.m3u is one level
// too many.
TEST_F(Resolver, NestingIsLimited) {
  auto deep_enough = open_station("listed", url("/chain/3.m3u"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_TRUE(deep_enough) << deep_enough.error().message();
  EXPECT_EQ(deep_enough->info.resolved_url, url("/audio/tone.wav"));

  for (const char* path : {"/chain/4.m3u", "/nest/1.pls"}) {
    auto too_deep = open_station("listed", url(path), std::nullopt, kMaxNesting, token_, in(12s));
    ASSERT_FALSE(too_deep) << path;
    EXPECT_EQ(too_deep.error().message(), "Stream error: Playlist nesting too deep") << path;
  }
  // With an allowance of 0 even a single playlist is refused, so the count includes the outermost
  // one.
  EXPECT_EQ(open_station("listed", url("/pls/one.pls"), std::nullopt, 0, token_, in(12s)).error().message(),
            "Stream error: Playlist nesting too deep");
}

// Neither the name nor a hint gives the playlist away, so the address first counts as a direct
// stream. The content shows what it is, and resolution goes on with its entries.
TEST_F(Resolver, AStreamThatTurnsOutToBeAPlaylistIsReadAsOne) {
  auto opened = open_station("listed", url("/direct/disguised"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->info.resolved_url, url("/audio/tone.wav"));
}

// Both ways of recognising HLS, by name and by body, must lead to the same refusal.
TEST_F(Resolver, HlsIsRecognisedButNotPlayedYet) {
  for (const char* path : {"/hls/live.m3u8", "/pls/hls_inside.pls"}) {
    auto failed = open_station("listed", url(path), std::nullopt, kMaxNesting, token_, in(12s));
    ASSERT_FALSE(failed) << path;
    EXPECT_EQ(failed.error().message(), "Stream error: HLS streams are not supported yet") << path;
  }
}

// An equal request count shows that the token is checked before connecting and not just after a
// reply.
TEST_F(Resolver, ACancelledTokenStopsBeforeAnyRequest) {
  token_->cancel();
  const std::size_t before = server_->requests().size();
  auto failed = open_station("listed", url("/pls/one.pls"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Cancelled);
  EXPECT_EQ(server_->requests().size(), before);
}
