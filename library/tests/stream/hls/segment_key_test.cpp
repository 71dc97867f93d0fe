// The identity of a segment address across media playlists.
#include "stream/hls/segment_key.hpp"

#include <gtest/gtest.h>

namespace quillarden::stream::hls {
namespace {

TEST(SegmentUrlKey, IsTheLastPathSegmentAndTheQuery) {
  const struct {
    const char* what;
    std::string_view address;
    std::optional<SegmentKey> want;
  } cases[] = {
      {"plain", "http://a.example/live/seg7.ts", SegmentKey{"seg7.ts", std::nullopt}},
      {"with a query and a fragment", "https://a.example/x/seg7.ts?token=1#t=3", SegmentKey{"seg7.ts", "token=1"}},
      {"an empty query is kept", "http://a.example/seg7.ts?", SegmentKey{"seg7.ts", ""}},
      {"a fragment alone is ignored", "http://a.example/seg7.ts#", SegmentKey{"seg7.ts", std::nullopt}},
      {"dot segments resolved first", "http://a.example/a/b/../seg.aac", SegmentKey{"seg.aac", std::nullopt}},
      {"a host without a path", "http://a.example", std::nullopt},
      {"a path ending in /", "http://a.example/live/", std::nullopt},
      {"a relative address", "live/seg7.ts", std::nullopt},
      {"an opaque path", "data:,seg7.ts", std::nullopt},
      {"not an address", "http://[::1/seg.ts", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_url_key(c.address), c.want) << c.what;
}

TEST(SegmentUrlKey, TheSameSegmentOnAnotherHostHasTheSameKey) {
  EXPECT_EQ(segment_url_key("http://edge1.example/a/seg9.ts?s=1"), segment_url_key("https://edge2.example:8443/b/c/seg9.ts?s=1"));
  EXPECT_NE(segment_url_key("http://a.example/seg9.ts?"), segment_url_key("http://a.example/seg9.ts"));
  EXPECT_NE(segment_url_key("http://a.example/seg9.ts?s=1"), segment_url_key("http://a.example/seg9.ts?s=2"));
}

}  // namespace
}  // namespace quillarden::stream::hls
