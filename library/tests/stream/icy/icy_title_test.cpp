#include "stream/icy/icy_title.hpp"

#include <gtest/gtest.h>

#include "stream/charset/charset.hpp"

using namespace quillarden;
using namespace quillarden::stream;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

NowPlaying record(std::optional<std::string> title, std::optional<std::string> artist) {
  return NowPlaying{std::move(title), std::move(artist), MetadataSource::Icy};
}

}  // namespace

TEST(IcyTitle, StreamTitleValueSurvivesStrayQuotesSemicolonsAndMissingEnds) {
  const struct {
    std::string_view text;
    std::optional<std::string> value;
  } cases[] = {
      {"StreamTitle='Artist - Song';", "Artist - Song"},
      {"StreamTitle='a';StreamUrl='b';", "a"},
      {"StreamUrl='u';StreamTitle='t';", "t"},
      {"StreamTitle='It's ; here';", "It's ; here"},
      {"StreamTitle='x'';", "x'"},
      {"StreamTitle=''';", "'"},
      {"StreamTitle='no end   '  ", "no end"},
      {"StreamTitle='no quote at all  ", "no quote at all"},
      {"StreamTitle='x'", "x"},
      {"StreamTitle='  spaced\xC2\xA0';", "spaced"},
      {"StreamTitle='first';StreamTitle='second';", "first"},
      {"StreamTitle='';", std::nullopt},
      {"StreamTitle='   ';", std::nullopt},
      {"StreamTitle='", std::nullopt},
      {"StreamTitle=Unquoted;", std::nullopt},
      {"streamtitle='lower';", std::nullopt},
      {";;;'''", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_stream_title(c.text), c.value) << c.text;
}

TEST(IcyTitle, ArtistAndTitleSplitAtTheFirstSpacedDash) {
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const struct {
    std::string_view flat;
    P split;
  } cases[] = {
      {"Artist - Song", {"Artist", "Song"}},
      {"A - B - C", {"A", "B - C"}},
      {"A  -  B", {"A", "B"}},
      {"One :: Two - Three", {std::nullopt, "One :: Two - Three"}},
      {"- Song", {std::nullopt, "- Song"}},
      {"Song", {std::nullopt, "Song"}},
      {"AC-DC", {std::nullopt, "AC-DC"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_artist_title(c.flat), c.split) << c.flat;
}

TEST(IcyTitle, OnlyChangesReachTheRelayAndAMissingTitleClearsAShownOne) {
  MetadataCharset charset;
  IcyTitleTracker t;
  const std::string padded = std::string("StreamTitle='Artist - Song';") + std::string(4, '\0');
  EXPECT_EQ(t.on_block(bytes(padded), charset), record("Song", "Artist"));
  EXPECT_EQ(t.on_block(bytes(padded), charset), std::nullopt);
  const std::string nuls(16, '\0');
  const NowPlaying cleared = record(std::nullopt, std::nullopt);
  EXPECT_EQ(t.on_block(bytes(nuls), charset), cleared);
  EXPECT_EQ(t.on_block(bytes(nuls), charset), std::nullopt);
  EXPECT_EQ(t.on_block(bytes("StreamTitle='Next';"), charset), record("Next", std::nullopt));
  EXPECT_EQ(t.on_block(bytes("StreamUrl='http://x.example/';"), charset), cleared);
  EXPECT_EQ(t.on_block(bytes("StreamTitle='';"), charset), std::nullopt);
  // A title that comes back after a clear is new again.
  EXPECT_EQ(t.on_block(bytes("StreamTitle='Next';"), charset), record("Next", std::nullopt));
}

TEST(IcyTitle, TextsAreDecodedFlattenedAndUnescapedAtMostTwice) {
  const struct {
    std::string_view text;
    NowPlaying expected;
  } cases[] = {
      {"StreamTitle=' - Song';", record("- Song", std::nullopt)},
      {"StreamTitle='Tom &amp; Jerry - Theme';", record("Theme", "Tom & Jerry")},
      {"StreamTitle='Tom &amp;amp; Jerry';", record("Tom &amp; Jerry", std::nullopt)},
      {"StreamTitle='Caf&amp;#233;';", record("Caf\xC3\xA9", std::nullopt)},
      {"StreamTitle='&amp;amp;#65;';", record("&amp;#65;", std::nullopt)},
      {"StreamTitle='Line\r\none - Two\nlines';", record("Two lines", "Line one")},
      {"StreamTitle='A :: B - C';", record("A :: B - C", std::nullopt)},
  };
  for (const auto& c : cases) {
    IcyTitleTracker t;
    EXPECT_EQ(t.on_text(c.text), c.expected) << c.text;
  }
}

TEST(IcyTitle, LegacyBytesGoThroughTheStreamCharset) {
  MetadataCharset charset(std::string("de"));
  IcyTitleTracker t;
  auto got = t.on_block(bytes("StreamTitle='Caf\xE9 Ol\xE9 - Chanson d\xE9j\xE0 vu';"), charset);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->artist, "Caf\xC3\xA9 Ol\xC3\xA9");
  EXPECT_EQ(got->title, "Chanson d\xC3\xA9j\xC3\xA0 vu");
  EXPECT_FALSE(charset.evidence().empty());
}
