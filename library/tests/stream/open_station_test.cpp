// Address resolution to an opened stream, against playlists and audio served
// on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quillarden/thread.hpp"
#include "stream/resolver.hpp"
#include "playlist_server.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace std::chrono_literals;

namespace {

using OpenStation = test::PlaylistServerTest;

}  // namespace

// The first argument is only reported back as requested_url, while resolved_url names the address
// that opened in the end. The two differ here because a playlist lies between them.
TEST_F(OpenStation, EntriesAreTriedInOrderUntilOneOpens) {
  auto opened = open_station("listed", url("/pls/dead_first.pls"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->info.requested_url, "listed");
  EXPECT_EQ(opened->info.resolved_url, url("/audio/tone.wav"));
  EXPECT_FALSE(opened->info.is_hls);
}

TEST_F(OpenStation, TheFirstEntrysErrorIsKept) {
  auto failed = open_station("listed", url("/pls/all_dead.pls"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_FALSE(failed);
  // The kind is asserted first because the next line dereferences http(), which belongs to a
  // network error.
  ASSERT_EQ(failed.error().kind(), StreamErrorKind::Network) << failed.error().message();
  EXPECT_TRUE(failed.error().http()->is_connect());
  EXPECT_EQ(failed.error().message(), "Could not connect to 127.0.0.1");
}

// The 1.5 s deadline covers the whole playlist, not each entry. The 3 s bound leaves room for a
// slow machine while still catching a call that starts afresh with the next entry.
TEST_F(OpenStation, NoEntryIsTriedAfterTheDeadline) {
  const auto start = Clock::now();
  auto failed = open_station("listed", url("/pls/slow_first.pls"), std::nullopt, kMaxNesting, token_, in(1500ms));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Timeout) << failed.error().message();
  EXPECT_LT(Clock::now() - start, 3s);
  // The Timeout error alone would not show whether later entries were tried, so the server's
  // record of requested paths is checked as well.
  for (const std::string& path : requested_paths()) {
    EXPECT_TRUE(path != "/audio/tone.wav" && path != "/audio/live.wav") << path << " was requested";
  }
}

// A cancellation is reported as such and does not give way to the error of an entry that failed
// before it, unlike the rule that the first entry's error is kept.
TEST_F(OpenStation, ACancelledEntryWinsOverAnEarlierError) {
  // open_station blocks this thread, so the cancel has to come from another one. The lambda holds
  // its own copy of the token and does not refer to the fixture.
  auto spawned = spawn_thread("test-cancel", [token = token_] {
    std::this_thread::sleep_for(500ms);
    token->cancel();
  });
  // Without the thread nothing would cancel the call, so the test stops here if it did not start.
  ASSERT_TRUE(spawned);
  auto failed = open_station("listed", url("/pls/refused_then_stall.pls"), std::nullopt, kMaxNesting, token_,
                             in(12s));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Cancelled) << failed.error().message();
}

// The same nesting allowance opens /chain/3.m3u but not /chain/4.m3u, which pins the limit from
// both sides. With an allowance of 0 even a single playlist is refused, so reading one already
// uses up a level.
TEST_F(OpenStation, NestingIsLimited) {
  auto deep_enough = open_station("listed", url("/chain/3.m3u"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_TRUE(deep_enough) << deep_enough.error().message();
  EXPECT_EQ(deep_enough->info.resolved_url, url("/audio/tone.wav"));

  for (const char* path : {"/chain/4.m3u", "/nest/1.pls"}) {
    auto too_deep = open_station("listed", url(path), std::nullopt, kMaxNesting, token_, in(12s));
    ASSERT_FALSE(too_deep) << path;
    EXPECT_EQ(too_deep.error().message(), "Stream error: Playlist nesting too deep") << path;
  }
  EXPECT_EQ(open_station("listed", url("/pls/one.pls"), std::nullopt, 0, token_, in(12s)).error().message(),
            "Stream error: Playlist nesting too deep");
}

// The path has no playlist extension, so the address alone does not give the playlist away. It has
// to be recognised after the request and then followed to its entry.
TEST_F(OpenStation, AStreamThatTurnsOutToBeAPlaylistIsReadAsOne) {
  auto opened = open_station("listed", url("/direct/disguised"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->info.resolved_url, url("/audio/tone.wav"));
}


TEST_F(OpenStation, AnAddressThatCannotBeRequestedFailsAsItsRequestWouldOnEveryRoute) {
  struct Case {
    const char* address;  // direct, PLS and HLS by name
    const char* message;
  };
  const Case cases[] = {
      {"http://[::1/live", "Invalid URL"},
      {"http://[::1/list.pls", "Invalid URL"},
      {"http://[::1/live.m3u8", "Invalid URL"},
      {"ftp://127.0.0.1/live", "Invalid URL: ftp://127.0.0.1/live"},
      {"ftp://127.0.0.1/list.pls", "Invalid URL: ftp://127.0.0.1/list.pls"},
      {"ftp://127.0.0.1/live.m3u8", "Invalid URL: ftp://127.0.0.1/live.m3u8"},
  };
  for (const Case& c : cases) {
    auto failed = open_station("listed", c.address, std::nullopt, kMaxNesting, token_, in(12s));
    ASSERT_FALSE(failed) << c.address;
    // This guards the http() dereference below and ends the test at the first address with another
    // kind of error.
    ASSERT_EQ(failed.error().kind(), StreamErrorKind::Network) << c.address;
    EXPECT_TRUE(failed.error().http()->is_builder()) << c.address;
    EXPECT_EQ(failed.error().message(), c.message) << c.address;
  }
}
