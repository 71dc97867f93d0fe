// Clean-up of now-playing texts and the give-up message.
#include "stream/metadata/metadata_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream/no_audio_text.hpp"

namespace quillarden::stream {
namespace {

// An input and the exact bytes expected from it.
struct TextCase {
  std::string in;
  std::string out;
};

// CR, LF, U+0085, U+2028 and U+2029 end a line. Each line is trimmed and empty ones are dropped,
// so three breaks in a row still give one space. Tabs and runs of spaces inside a line stay, and a
// byte that is not valid UTF-8 is copied as it is.
TEST(FlattenText, JoinsTheTrimmedLinesWithSingleSpaces) {
  const std::vector<TextCase> cases{
      {"one\r\n  two \xE2\x80\xA8three", "one two three"},
      {" \t\r\n \xE2\x80\xA9\xC2\x85 \x0B\x0C", ""},
      {"", ""},
      {"keeps  inner   runs", "keeps  inner   runs"},
      {"\xC2\xA0\xE3\x80\x80 ideographic and no-break spaces trimmed \xE2\x80\xAF", "ideographic and no-break spaces trimmed"},
      {"NEL\xC2\x85splits", "NEL splits"},
      {"tab\tinside", "tab\tinside"},
      {"a\n\n\nb", "a b"},
      {"bad \xFF byte\nkept", "bad \xFF byte kept"},
      {"\xE2\x80\x8B zero width is not white space", "\xE2\x80\x8B zero width is not white space"},
  };
  // PrintToString escapes control characters, so a failing input can be read in the test log.
  for (const auto& c : cases) EXPECT_EQ(flatten_text(c.in), c.out) << testing::PrintToString(c.in);
}

// Decoding is a single pass whose output is not read again: "&amp;amp;" becomes "&amp;" and stops
// there. A reference that names a control character, a surrogate or a value above 0x10FFFF is
// copied unchanged, as are unknown names and wrong digits. 4294967296 is 2 to the power 32, which
// would wrap to 0 in a 32-bit number, so the range check must not be fooled by overflow. In
// "&&amp;" the first "&" is copied alone and the scan goes on at the second.
TEST(DecodeEntities, DecodesValidReferencesOnceAndCopiesTheRest) {
  const std::vector<TextCase> cases{
      {"Rock &amp; Roll", "Rock & Roll"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"a&nbsp;b", "a b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#10;&#127;&#x9F;&#xD800;", "&#10;&#127;&#x9F;&#xD800;"},
      {"&AMP;", "&AMP;"},
      {"&#;&#x;", "&#;&#x;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#x110000;", "&#x110000;"},
      {"&#1F;&#x1G;&#-5;&# 65;", "&#1F;&#x1G;&#-5;&# 65;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#233;", "\xC3\xA9"},
      {"&amp;amp;", "&amp;"},
      {"&amp;#65;", "&#65;"},
      {"& alone, &; empty, &unknown;", "& alone, &; empty, &unknown;"},
      {"&#0000000000065;", "A"},                   // ";" 15 bytes after "&": within reach
      {"&#00000000000065;", "&#00000000000065;"},  // 16 bytes after: too far
      {"trailing &", "trailing &"},
      {"&&amp;", "&&"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

// A text with nothing left after flattening becomes nullopt, not an empty string. A record whose
// texts are both blank therefore equals a cleared one. Entities stay as they are, so a caller that
// wants them decoded must do so before this call.
TEST(MakeNowPlaying, FlattensEachTextAndDropsEmptyOnes) {
  EXPECT_EQ(make_now_playing(std::string(" Song\r\nPart 2 "), std::string("Band"), MetadataSource::Id3v2),
            (NowPlaying{"Song Part 2", "Band", MetadataSource::Id3v2}));
  EXPECT_EQ(make_now_playing(std::string(" \r\n "), std::nullopt, MetadataSource::Icy),
            (NowPlaying{std::nullopt, std::nullopt, MetadataSource::Icy}));
  // Entities are the caller's business.
  EXPECT_EQ(make_now_playing(std::string("A &amp; B"), std::string(""), MetadataSource::HlsPlaylist),
            (NowPlaying{"A &amp; B", std::nullopt, MetadataSource::HlsPlaylist}));
}

// The limit counts bytes, but a cut must not split a code point. L - 1 letters plus a two-byte
// character make L + 1 bytes; cutting at L would leave half a character, so the result backs up to
// L - 1. The order matters too: flatten first, then cut, then trim the space the cut may have
// exposed.
TEST(MakeNowPlaying, BoundsEachTextAtTheLastCodePointThatFits) {
  constexpr std::size_t L = kNowPlayingTextLimit;
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
  // The loop overshoots in steps of 11 bytes and resize then sets the exact length. The expected
  // value is a plain prefix, which holds while the cut does not fall just after a space; a limit
  // with L % 11 equal to 0 or 5 would need a trimmed one.
  const std::string long_title = [] {
    std::string t;
    while (t.size() < 921605) t += "Long title ";
    t.resize(921605);
    return t;
  }();
  const std::vector<TextCase> cases{
      {a(L), a(L)},
      {a(L) + "b", a(L)},
      {a(L - 2) + e_acute + "b", a(L - 2) + e_acute},      // ends right at the limit
      {a(L - 1) + e_acute, a(L - 1)},                      // two bytes over the cut
      {a(L - 2) + euro, a(L - 2)},                         // three bytes, cut after the first
      {a(L - 1) + euro, a(L - 1)},                         // three bytes, cut after the lead
      {a(L - 3) + grin, a(L - 3)},                         // four bytes over the cut
      {a(L - 4) + grin + "b", a(L - 4) + grin},            // four bytes that fit
      {a(L - 2) + "  b", a(L - 2)},                        // the cut leaves no trailing space
      {std::string(5000, ' ') + "Song", "Song"},           // flattened first, then cut
      {a(L - 1) + "\nnext line", a(L - 1)},                // the line break became the space trimmed
      {long_title, long_title.substr(0, L)},
  };
  for (const auto& c : cases) {
    const NowPlaying got = make_now_playing(c.in, c.in, MetadataSource::Id3v2);
    // Inputs can be very long, so the message shows the size and 16 bytes near the cut. The min
    // keeps the start within the string, since substr throws when it lies past the end.
    EXPECT_EQ(got, (NowPlaying{c.out, c.out, MetadataSource::Id3v2})) << c.in.size() << " bytes: " << c.in.substr(std::min(c.in.size(), L - 8), 16);
    // Bounding a text that is already bounded must change nothing.
    EXPECT_EQ(bound_text(c.out), c.out);
  }
}

// Multiples of 60 are shown in minutes, so 120 gives 2 min while 150 stays 150 s. Zero is also a
// multiple of 60 but is shown in seconds. The reason is appended as it stands, with its own
// colons.
TEST(NoAudioText, ShowsWholeMinutesOrSeconds) {
  struct Case {
    std::uint64_t limit;
    std::string out;
  };
  const std::vector<Case> cases{
      {120, "No audio for 2 min: could not connect to the server"},
      {60, "No audio for 1 min: could not connect to the server"},
      {150, "No audio for 150 s: could not connect to the server"},
      {90, "No audio for 90 s: could not connect to the server"},
      {59, "No audio for 59 s: could not connect to the server"},
      {0, "No audio for 0 s: could not connect to the server"},
  };
  for (const auto& c : cases) EXPECT_EQ(no_audio_text(c.limit, "could not connect to the server"), c.out);
  EXPECT_EQ(no_audio_text(120, "HTTP 503 Service Unavailable: a: b"), "No audio for 2 min: HTTP 503 Service Unavailable: a: b");
}

}  // namespace
}  // namespace quillarden::stream
