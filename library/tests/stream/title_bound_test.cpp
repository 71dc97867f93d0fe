// The length bound of now-playing texts, seen from every source that makes
// records: ICY StreamTitles, ID3v2 tags in a direct stream's audio, in raw HLS
// segments, in transport-stream and emsg timed metadata, and EXTINF title
// attributes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stream/charset/charset.hpp"
#include "stream/hls/hls_material.hpp"
#include "stream/hls/mp4_boxes.hpp"
#include "stream/hls/segment.hpp"
#include "stream/hls/titles.hpp"
#include "stream/icy/icy_title.hpp"
#include "stream/id3/id3.hpp"
#include "stream/metadata/metadata_text.hpp"

namespace quillarden::stream {
namespace {

using namespace hls::test;

// What one source makes of a title and an artist it carries.
using Source = std::function<std::vector<NowPlaying>(const std::string& title, const std::string& artist)>;

const Bytes kMpegFrameStart = {0xFF, 0xFB, 0x90, 0x00};

// ICY carries one text, so artist and title are joined with " - " and the tracker has to split
// them again. A missing record becomes an empty list, which fails the comparison instead of
// dereferencing an empty optional.
std::vector<NowPlaying> icy(const std::string& title, const std::string& artist) {
  IcyTitleTracker tracker;
  auto record = tracker.on_text("StreamTitle='" + artist + " - " + title + "';");
  if (!record) return {};
  return {*record};
}

// The tag sits between two pieces of audio, so the scanner has to find it in mid-stream. The audio
// it passes on is needed as an output argument but not checked.
std::vector<NowPlaying> id3_in_direct_audio(const std::string& title, const std::string& artist) {
  Id3Scanner scanner;
  std::vector<std::uint8_t> audio;
  std::vector<NowPlaying> records;
  push_id3(scanner, concat({kMpegFrameStart, id3_tag(title, artist), kMpegFrameStart}), audio, records);
  return records;
}

std::vector<NowPlaying> id3_in_raw_segment(const std::string& title, const std::string& artist) {
  return hls::demux_segment(concat({id3_tag(title, artist), {0xFF, 0xF1, 0x50, 0x80}}), false).records;
}

// Builds a small transport stream: the table on PID 0 leads to kPmtPid, and that table leads to
// kMetaPid. Both tables come first because the demuxer learns from them where the metadata is.
std::vector<NowPlaying> id3_in_transport_stream(const std::string& title, const std::string& artist) {
  constexpr std::uint16_t kPmtPid = 0x1000;
  constexpr std::uint16_t kMetaPid = 0x101;
  Bytes ts = concat({ts_packet(0, true, pat({{1, kPmtPid}})), ts_packet(kPmtPid, true, pmt({{0x15, kMetaPid}}))});
  const Bytes unit = pes(0xBD, id3_tag(title, artist));
  // A 188-byte packet has a 4-byte header, which leaves 184 bytes of payload. The two long texts
  // of this test exceed 8000 bytes together and so span more than 40 packets; only the first is
  // marked as the start of the unit.
  for (std::size_t at = 0; at < unit.size(); at += 184) {
    const auto end = unit.begin() + static_cast<std::ptrdiff_t>(std::min(at + 184, unit.size()));
    ts = concat({ts, ts_packet(kMetaPid, at == 0, Bytes(unit.begin() + static_cast<std::ptrdiff_t>(at), end))});
  }
  return hls::demux_segment(ts, false).records;
}

// Lays out a version 1 emsg: version and flags, 20 bytes of fixed fields, the scheme with its
// closing zero, an empty value that is just its closing zero, then the tag as message data.
std::vector<NowPlaying> id3_in_emsg(const std::string& title, const std::string& artist) {
  const Bytes emsg = box("emsg", concat({{1, 0, 0, 0}, Bytes(20, 0), bytes_of(hls::kAomId3Scheme), {0}, {0},
                                         id3_tag(title, artist)}));
  return hls::demux_segment(emsg, false).records;
}

// The titles are looked up by the segment line that follows the tag, so the key here must match
// "seg1.ts" in the playlist. The texts stand in quotes and must not contain any themselves.
std::vector<NowPlaying> extinf(const std::string& title, const std::string& artist) {
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,title=\"" + title + "\",artist=\"" + artist + "\"\nseg1.ts\n";
  const auto titles = hls::playlist_titles(bytes_of(playlist));
  const auto entry = titles.find("seg1.ts");
  if (entry == titles.end()) return {};
  auto record = hls::title_record(entry->second);
  if (!record) return {};
  return {*record};
}

TEST(NowPlayingTextBound, EverySourceCutsLongTextsAtACodePointBoundary) {
  // U+20AC (3 bytes) and U+1F600 (4 bytes) straddle the limit: the cut
  // goes in front of them, never through them.
  const std::string title = std::string(kNowPlayingTextLimit - 2, 't') + "\xE2\x82\xAC" + "tail";
  const std::string artist = std::string(kNowPlayingTextLimit - 3, 'a') + "\xF0\x9F\x98\x80" + "more";
  const std::string short_title = "Caf\xC3\xA9";
  const struct {
    const char* what;
    Source source;
    // All four ID3 carriers report Id3v2: the record names the tag format, not the container it
    // came in.
    MetadataSource kind;
  } sources[] = {
      {"ICY StreamTitle", icy, MetadataSource::Icy},
      {"ID3v2 in a direct stream's audio", id3_in_direct_audio, MetadataSource::Id3v2},
      {"ID3v2 in a raw HLS segment", id3_in_raw_segment, MetadataSource::Id3v2},
      {"timed ID3 in a transport stream", id3_in_transport_stream, MetadataSource::Id3v2},
      {"timed ID3 in an emsg box", id3_in_emsg, MetadataSource::Id3v2},
      {"EXTINF title attributes", extinf, MetadataSource::HlsPlaylist},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.what);
    // With the limit at 4096, the title's 3-byte character would cover bytes 4095 to 4097, so the
    // cut falls after 4094. The artist's 4-byte character would cover 4094 to 4097, which leaves
    // 4093.
    const NowPlaying cut{std::string(kNowPlayingTextLimit - 2, 't'), std::string(kNowPlayingTextLimit - 3, 'a'), s.kind};
    // Comparing the whole list also demands exactly one record from each source.
    EXPECT_EQ(s.source(title, artist), std::vector<NowPlaying>{cut});
    // Short texts, including one with a two-byte character, must come through unchanged.
    const NowPlaying whole{short_title, "Band", s.kind};
    EXPECT_EQ(s.source(short_title, "Band"), std::vector<NowPlaying>{whole});
  }
}

// The raw title has 1 + 508 * 8 = 4065 bytes and would pass a limit of 4096. It exceeds the limit
// only once converted, so the bound has to act on the UTF-8 text.
TEST(NowPlayingTextBound, ALegacyIcyTitleThatGrowsAsUtf8IsCutToo) {
  // A full 4080-byte block of windows-1252: "x", then 508 times "d\xE9j\xE0 vu "
  // (8 bytes, 10 as UTF-8: 5081 bytes in all). The limit falls inside the
  // "\xC3\xA0" of the 410th.
  std::string legacy = "x";
  std::string want = "x";
  for (int n = 0; n < 508; ++n) legacy += "d\xE9j\xE0 vu ";
  for (int n = 0; n < 409; ++n) want += "d\xC3\xA9j\xC3\xA0 vu ";
  // 1 + 409 * 10 = 4091 bytes, and these 4 make 4095. The next character needs two bytes and would
  // end at 4097, so it is dropped whole.
  want += "d\xC3\xA9j";
  const std::string block = "StreamTitle='" + legacy + "';";
  // Guards the arithmetic: 13 bytes before the title, 4065 in it and 2 after it.
  ASSERT_EQ(block.size(), 4080u);
  MetadataCharset charset(std::string("fr"));
  IcyTitleTracker tracker;
  const auto got = tracker.on_block(bytes_of(block), charset);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, want);
  EXPECT_EQ(got->title->size(), kNowPlayingTextLimit - 1);
}

}  // namespace
}  // namespace quillarden::stream
