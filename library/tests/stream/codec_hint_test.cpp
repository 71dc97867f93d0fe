/*
 * Checks how a codec hint is chosen for a stream: a recognised content type wins, and otherwise
 * the text after the last dot of the address is looked up. No match in either gives no hint.
 */
#include "stream/direct.hpp"

#include <gtest/gtest.h>

using namespace quillarden::stream;

// The content type is matched without regard to case and by substring, so "audio/mpegurl" gives
// mp3. "text/plain" is not recognised, which lets the .m4a extension decide. Nothing strips a
// fragment: "mp3#x" is not a known extension. An address without a dot is taken whole, as in
// "mp3".
TEST(CodecHint, ContentTypeFirstThenTheAddressExtension) {
  const struct {
    const char* address;
    std::optional<std::string_view> content_type;
    std::optional<std::string> hint;
  } cases[] = {
      {"http://a.example/stream", "audio/mpeg", "mp3"},
      {"http://a.example/stream", "Audio/MP3; charset=x", "mp3"},
      {"http://a.example/stream", "audio/mpegurl", "mp3"},  // contains audio/mpeg
      {"http://a.example/stream", "audio/aacp", "aac"},
      {"http://a.example/stream", "application/ogg", "ogg"},
      {"http://a.example/stream", "audio/flac", "flac"},
      {"http://a.example/stream", "audio/opus", "opus"},
      {"http://a.example/x.mp3", "application/vnd.apple.mpegurl", "m3u8"},
      {"http://a.example/x", "audio/x-mpegurl", "m3u8"},
      {"http://a.example/live.aac?x=1.mp3", "audio/x-aac", "aac"},
      {"http://a.example/stream.OGA", std::nullopt, "ogg"},
      {"http://a.example/a.m4a", "text/plain", "mp4"},
      {"http://a.example/a.mp4", std::nullopt, "mp4"},
      {"http://a.example/a.adts", std::nullopt, "aac"},
      {"http://a.example/a.opus", std::nullopt, "opus"},
      {"http://a.example/a.flac", std::nullopt, "flac"},
      {"http://a.example/a.ogg", std::nullopt, "ogg"},
      {"http://a.example/stream", std::nullopt, std::nullopt},  // "example/stream"
      {"http://a.example/a.mp3#x", std::nullopt, std::nullopt},
      {"mp3", std::nullopt, "mp3"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec_hint(c.address, c.content_type), c.hint) << c.address << " / " << c.content_type.value_or("-");
  }
}
