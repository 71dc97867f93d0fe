// Now-playing titles from the EXTINF lines of a playlist.
#include "stream/hls/titles.hpp"

#include <gtest/gtest.h>

namespace quillarden::stream::hls {
namespace {

// A view without a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PlaylistTitles, KeysEachExtinfTitleByTheNextUriLine) {
  // This takes the body as served, because the repair drops the titles. An EXTINF without a comma
  // gives seg2.ts no entry, while one with nothing after the comma gives seg5.ts an empty title.
  // Of two EXTINF lines in a row the later counts, and a title is used up by one URI line, so
  // seg4.ts has none.
  const PlaylistTitles titles = playlist_titles(bytes(
      "#EXTM3U\r\n"
      "#EXTINF:10,title=\"Song\",artist=\"Band\"\r\n"
      "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\r\n"
      "  seg1.ts  \r\n"
      "#EXTINF:10\n"
      "seg2.ts\n"
      "#EXTINF:10,first\n"
      "#EXTINF:10, second\n"
      "\n"
      "seg3.ts\n"
      "seg4.ts\n"
      "#EXTINF:10,\n"
      "http://a.example/seg5.ts\n"
      "#EXTINF:10,again\n"
      "seg1.ts\n"
      "#EXTINF:10,B\xFF\n"
      "seg6.ts"));
  // The URI keys are trimmed, so "  seg1.ts  " and the later seg1.ts are one entry. The title
  // keeps its leading blank, and its invalid byte becomes U+FFFD.
  const PlaylistTitles want = {
      {"seg1.ts", "again"},  // a later entry for the same line wins
      {"seg3.ts", " second"},
      {"http://a.example/seg5.ts", ""},
      {"seg6.ts", "B\xEF\xBF\xBD"},
  };
  EXPECT_EQ(titles, want);
}

TEST(TitleAttributes, ReadsTitleAndArtistPairs) {
  using T = TitleAttributes;
  const struct {
    const char* what;
    std::string_view text;
    std::optional<TitleAttributes> want;
  } cases[] = {
      {"quoted pairs", R"(title="Song",artist="Band")", T{"Song", "Band"}},
      {"keys in any case, the last title wins", R"(TITLE="One" Title="Two" ARTIST="Band")", T{"Two", "Band"}},
      {"an artist alone gives nothing", R"(artist="Band")", std::nullopt},
      {"a plain title gives nothing", "Band - Song", std::nullopt},
      {"unquoted values keep inner spaces", "title=Song Name, artist=Band", T{"Song Name", "Band"}},
      {"escaped quotes", R"(title="Say \"hi\" \\ bye")", T{R"(Say "hi" \ bye)", std::nullopt}},
      {"an unclosed quote drops its pair", R"(title="Song",artist="Band)", T{"Song", std::nullopt}},
      {"a final backslash does not close", R"(title="Song\)", std::nullopt},
      {"an empty title with an artist", "title=,artist=Band", T{"", "Band"}},
      {"an empty value at the end", "artist=Band,title=", T{"", "Band"}},
      {"other keys are passed over", R"(tvg-id="x" url=http://a/b, title="S")", T{"S", std::nullopt}},
      {"an unquoted value runs to the comma", R"(url=http://a/b title="S")", std::nullopt},
      {"scanning stops at a word without =", R"(title="A" junk title="B")", T{"A", std::nullopt}},
      {"a key with a space before = stops", R"(title ="A")", std::nullopt},
      {"separators of white space and commas", "\t, ,title=\"A\"\xE2\x80\x83,,artist=\"B\"", T{"A", "B"}},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_attributes(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace quillarden::stream::hls
