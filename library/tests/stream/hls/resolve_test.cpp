// From an HLS address to its media playlist, against lists on loopback.
#include "stream/hls/resolve.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/hls_server.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace quillarden::stream::hls;
using namespace std::chrono_literals;

namespace {

using ResolveHls = test::HlsServerTest;

std::string media_of(const std::expected<HlsResolution, StreamError>& got) {
  if (!got) return "error: " + got.error().message();
  if (const auto* media = std::get_if<MediaAddress>(&*got)) return media->address;
  return "not HLS";
}

}  // namespace

TEST_F(ResolveHls, MasterPlaylistsLeadToTheirFirstVariantWithMedia) {
  struct Case {
    const char* path;
    const char* media;
  };
  const Case cases[] = {
      {"/res/media.m3u8", "/res/media.m3u8"},
      {"/res/master.m3u8", "/res/sub/media.m3u8"},
      {"/res/iframe_first.m3u8", "/res/media.m3u8"},
      {"/res/moved.m3u8", "/res/sub/media.m3u8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_of(resolve_hls(url(c.path), token_, Clock::now() + 12s)), url(c.media)) << c.path;
  }
}

TEST_F(ResolveHls, ListsThatLeadNowhereFailWithTheirReason) {
  struct Case {
    const char* path;
    std::string message;
  };
  const Case cases[] = {
      {"/res/only_iframes.m3u8", "Stream error: No variants in master playlist"},
      {"/res/renditions_only.m3u8", "Stream error: No variants in master playlist"},
      {"/res/session_only.m3u8", "Stream error: No variants in master playlist"},
      {"/res/self.m3u8", "Stream error: HLS playlist nesting too deep"},
      {"/res/to_pls.m3u8", "Stream error: Not an HLS playlist: " + url("/res/list.pls")},
      {"/res/html.m3u8", "Stream error: Invalid HLS playlist"},
      {"/res/large.m3u8", "Stream error: HLS playlist larger than 4 MB"},
      {"/res/missing.m3u8", "Stream error: HTTP 404 Not Found"},
      {"/res/bad_variant.m3u8", "Stream error: Bad variant URI: "},
  };
  for (const Case& c : cases) {
    const std::string got = media_of(resolve_hls(url(c.path), token_, std::nullopt));
    EXPECT_EQ(got.substr(0, 7 + c.message.size()), "error: " + c.message) << c.path;
  }
}

TEST_F(ResolveHls, ASelfReferencingMasterIsRequestedFiveTimes) {
  const std::size_t before = server_->requests().size();
  auto got = resolve_hls(url("/res/self.m3u8"), token_, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(server_->requests().size() - before, 5U);
}

TEST_F(ResolveHls, APlsAtTheTopIsHandedBack) {
  auto got = resolve_hls(url("/res/pls_named.m3u8"), token_, std::nullopt);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(std::holds_alternative<NotHls>(*got));
  EXPECT_EQ(std::get<NotHls>(*got).kind, PlaylistKind::Pls);
}

TEST_F(ResolveHls, ThePassedDeadlineAndTheCancelStopBeforeAnyRequest) {
  const std::size_t before = server_->requests().size();
  auto late = resolve_hls(url("/res/media.m3u8"), token_, Clock::now() - 1ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout: the station did not start within 12 s");
  token_->cancel();
  auto cancelled = resolve_hls(url("/res/media.m3u8"), token_, std::nullopt);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), StreamErrorKind::Cancelled);
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(ResolveHls, ReresolutionGivesOnlyAnAddressOtherThanTheCurrentOne) {
  const std::string media = url("/res/sub/media.m3u8");
  EXPECT_EQ(reresolve_media_url(std::nullopt, url("/res/master.m3u8"), token_, media), std::nullopt);
  auto other = reresolve_media_url(std::nullopt, url("/res/master.m3u8"), token_, url("/res/media.m3u8"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->href(), media);
  // Through the station's PLS first: it names /res/media.m3u8.
  auto through_station =
      reresolve_media_url(url("/res/list.pls"), url("/res/master.m3u8"), token_, url("/res/sub/media.m3u8"));
  ASSERT_TRUE(through_station);
  EXPECT_EQ(through_station->href(), url("/res/media.m3u8"));
  EXPECT_EQ(reresolve_media_url(url("/res/list.pls"), url("/res/master.m3u8"), token_, url("/res/media.m3u8")),
            std::nullopt);
}
