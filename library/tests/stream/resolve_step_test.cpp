// One step of address resolution against playlists served on loopback.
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

using ResolveStep = test::PlaylistServerTest;

// Flattens the three outcomes of a step into one string, so that a table can compare errors,
// direct streams and entry lists alike. Entries are joined with spaces in their order, which makes
// the order part of the comparison.
std::string describe(const std::expected<StepResult, StreamError>& step) {
  if (!step) return step.error().message();
  if (const auto* direct = std::get_if<DirectStep>(&*step)) return direct->is_hls ? "direct hls" : "direct";
  std::string out = "entries";
  for (const auto& e : std::get<EntriesStep>(*step).entries) out += " " + e;
  return out;
}

}  // namespace

// The first four rows must be settled from the name or the hint alone; the others need the body. A
// body can overrule the extension: hls_inside.pls ends as "direct hls". The hint does the same job
// for an address without an extension, such as /direct/disguised.
TEST_F(ResolveStep, StepsByNameAndByBody) {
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
  // The deadline is a point in time, so it is made anew for each row; one made before the loop
  // would be shared by all of them.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(resolve_step(c.address, c.hint, token_, in(12s))), c.want) << c.address;
  }
  // The results alone could not show that a name was enough, so the server's log is checked as
  // well.
  for (const std::string& path : requested_paths()) {
    EXPECT_FALSE(path.starts_with("/hls/") || path.starts_with("/audio/")) << path << " was requested";
  }
}

// Covers a deadline that passes during a read and one that has passed before the call.
TEST_F(ResolveStep, PlaylistReadsEndWithinTheDeadline) {
  const auto start = Clock::now();
  auto endless = resolve_step(url("/pls/endless.pls"), std::nullopt, token_, in(1500ms));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind(), StreamErrorKind::Timeout) << endless.error().message();
  // Only the start is compared, which leaves the reported duration open.
  EXPECT_TRUE(endless.error().text().starts_with("still downloading after ")) << endless.error().text();
  // The 3 s bound leaves slack over the 1.5 s deadline for slow machines, yet still catches a read
  // that ignores it.
  EXPECT_LT(Clock::now() - start, 3s);

  // The message speaks of 12 s although this deadline lay 1 ms in the past: the text is fixed and
  // not worked out from the argument.
  auto late = resolve_step(url("/pls/one.pls"), std::nullopt, token_, in(-1ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout: the station did not start within 12 s");
}

// The call gets no deadline, so the cancel after 300 ms is what has to end the read. The lambda
// holds its own copy of the handle and does not reach into the fixture.
TEST_F(ResolveStep, CancelEndsAPlaylistRead) {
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

// The query after .m3u8 must not hide the extension. Request counts are compared before and after
// because the server serves the whole suite and its log may already hold entries.
TEST_F(ResolveStep, HlsIsRecognisedByNameWithoutARequestAndByBody) {
  const std::size_t before = server_->requests().size();
  auto by_name = resolve_step(url("/hls/live.m3u8?token=1"), std::nullopt, token_, in(12s));
  ASSERT_TRUE(by_name);
  EXPECT_TRUE(std::get<DirectStep>(*by_name).is_hls);
  EXPECT_EQ(server_->requests().size(), before);
  auto by_body = resolve_step(url("/pls/hls_inside.pls"), std::nullopt, token_, in(12s));
  ASSERT_TRUE(by_body) << by_body.error().message();
  EXPECT_TRUE(std::get<DirectStep>(*by_body).is_hls);
}

// The cancel comes before the call, so the token has to be checked ahead of the first connection.
// Each test has its own token, so this cancel does not reach the others.
TEST_F(ResolveStep, ACancelledTokenStopsBeforeAnyRequest) {
  token_->cancel();
  const std::size_t before = server_->requests().size();
  auto failed = open_station("listed", url("/pls/one.pls"), std::nullopt, kMaxNesting, token_, in(12s));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StreamErrorKind::Cancelled);
  EXPECT_EQ(server_->requests().size(), before);
}
