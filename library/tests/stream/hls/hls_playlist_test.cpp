// HLS playlists: the attribute lists, the parser and the repair in front of it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "stream/hls/attribute_list.hpp"
#include "stream/hls/hls_material.hpp"
#include "stream/hls/playlist.hpp"
#include "stream/hls/playlist_repair.hpp"

namespace quillarden::stream::hls {
namespace {

// The span only views the text, so the string must outlive it. String literals do, and so do the
// named strings passed in below.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ADD_FAILURE is used because the ASSERT macros need a function that returns void. After a failure
// the caller goes on with an empty MediaPlaylist, so the checks that follow may fail as well.
MediaPlaylist media(std::string_view text) {
  const auto playlist = parse_playlist(text);
  if (!playlist || !std::holds_alternative<MediaPlaylist>(*playlist)) {
    ADD_FAILURE() << "not a media playlist: " << text;
    return {};
  }
  return std::get<MediaPlaylist>(*playlist);
}

// A segment as the loop reads it: URI, key method and map URI.
struct SegmentView {
  std::string uri;
  // Nothing here means no key tag came before the segment. A tag with METHOD=NONE gives the string
  // "NONE" instead, and the two compare as different.
  std::optional<std::string> key_method;
  std::optional<std::string> map_uri;

  // EXPECT_EQ on two vectors of SegmentView needs this comparison.
  bool operator==(const SegmentView&) const = default;
};

// A segment's key and map are asked of the list, not of the segment, so the results are copied
// into strings of their own here. The returned views stay valid after the list is gone.
std::vector<SegmentView> views(const MediaPlaylist& list) {
  std::vector<SegmentView> out;
  for (const MediaSegment& s : list.segments) {
    const auto key = list.key_method(s);
    const auto map = list.map_uri(s);
    out.push_back({s.uri, key ? std::optional<std::string>(*key) : std::nullopt,
                   map ? std::optional<std::string>(*map) : std::nullopt});
  }
  return out;
}

// Parsing is all or nothing per pair, not per list: the pairs before a broken one are kept, and
// the broken one and what follows are dropped. METHOD=NONE,JUNK,URI=x therefore gives METHOD
// alone, although URI=x is well formed.
TEST(AttributeList, FollowsTheGrammarAndStopsWhereItBreaks) {
  const struct {
    const char* what;
    std::string_view text;
    std::vector<Attribute> want;
  } cases[] = {
      {"quoted strings may hold commas", R"(METHOD=AES-128,URI="k.php?a=1,b=2",IV=0x1F)",
       {{"METHOD", "AES-128"}, {"URI", "k.php?a=1,b=2"}, {"IV", "0x1F"}}},
      {"a resolution and a float", "BANDWIDTH=1280000,RESOLUTION=640x360,FRAME-RATE=29.970",
       {{"BANDWIDTH", "1280000"}, {"RESOLUTION", "640x360"}, {"FRAME-RATE", "29.970"}}},
      {"blanks around pairs are dropped", R"( URI = "a b.mp4" , BYTERANGE=100@0 )",
       {{"URI", "a b.mp4"}, {"BYTERANGE", "100@0"}}},
      {"an empty quoted string", R"(URI="")", {{"URI", ""}}},
      {"an unterminated quote ends the list", R"(METHOD=NONE,URI="k)", {{"METHOD", "NONE"}}},
      {"text after a closing quote ends the list", R"(URI="a"x,METHOD=NONE)", {}},
      {"a pair without = ends the list", "METHOD=NONE,JUNK,URI=x", {{"METHOD", "NONE"}}},
      {"an empty name ends the list", "=x,METHOD=NONE", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_attribute_list(c.text), c.want) << c.what;
  // A repeated name is kept in the list, and the lookup returns the first one. Names are compared
  // with their case, so "uri" finds nothing.
  const auto attributes = parse_attribute_list("URI=a,URI=b");
  EXPECT_EQ(find_attribute(attributes, "URI"), "a");
  EXPECT_EQ(find_attribute(attributes, "uri"), std::nullopt);
}

// A key or map tag holds for the segments after it until another tag of its kind replaces it. The
// discontinuity between the second and third segment resets neither of them.
TEST(ParsePlaylist, ReadsAMediaPlaylistWithStickyKeysAndMaps) {
  // The unknown tag, the comment and the empty line between EXTINF and its URI are passed over.
  // The line title="x" counts as a URI because it does not start with #. The second map tag has no
  // URI, which takes the map away from last.m4s.
  const MediaPlaylist list = media(
      "#EXTM3U\n"
      "#EXT-X-VERSION:7\n"
      "#EXT-X-TARGETDURATION:6\n"
      "#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n"
      "# a comment\n"
      "#EXT-X-SOMETHING-NEW:x=1\n"
      "#EXTINF:6,\n"
      "plain.ts\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"key,1\"\n"
      "#EXTINF:6,\n"
      "\n"
      "  spaced.m4s\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXTINF:6,\n"
      "title=\"x\"\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-MAP:BYTERANGE=\"1@0\"\n"
      "#EXTINF:6,\n"
      "last.m4s\n"
      "#EXT-X-ENDLIST\n");
  EXPECT_EQ(list.target_duration, 6u);
  // This is 2^64 - 1, the largest value the sequence can have. One more is refused, as
  // RefusesWhatCannotBeRead checks.
  EXPECT_EQ(list.media_sequence, 18446744073709551615u);
  EXPECT_TRUE(list.end_list);
  // The parser keeps the two leading blanks of "  spaced.m4s", since it trims nothing there.
  // plain.ts comes before both tags and so has neither key nor map.
  const std::vector<SegmentView> want = {
      {"plain.ts", std::nullopt, std::nullopt},
      {"  spaced.m4s", "AES-128", "init.mp4"},
      {"title=\"x\"", "AES-128", "init.mp4"},
      {"last.m4s", "NONE", std::nullopt},
  };
  EXPECT_EQ(views(list), want);
}

// A hostile list: one map URI of 256 KiB over thousands of segments, and a
// key tag repeated before each. Each value is held once, not per segment.
TEST(ParsePlaylist, HoldsAKeyOrMapOnceForAllTheSegmentsItCovers) {
  // A copy in each of the 5000 segments would take 256 KiB x 5000, about 1.3 GB.
  const std::string map(256 * 1024, 'm');
  std::string text = "#EXTM3U\n#EXT-X-MAP:URI=\"" + map + "\"\n";
  for (int i = 0; i < 5000; ++i) text += "#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nx\n";
  // The closing URI line has no EXTINF and is still a segment, which makes 5001.
  text += "#EXT-X-MAP:URI=\"other.mp4\"\n#EXT-X-KEY:METHOD=SAMPLE-AES\nlast\n";
  const MediaPlaylist list = media(text);
  ASSERT_EQ(list.segments.size(), 5001u);
  const auto first_map = list.map_uri(list.segments[0]);
  const auto first_key = list.key_method(list.segments[0]);
  // The loop below dereferences both optionals, so these checks have to stop the test when either
  // is missing or wrong.
  ASSERT_EQ(first_map, map);
  ASSERT_EQ(first_key, "NONE");
  // Comparing data() and not the text shows that the segments share one stored value. Equal copies
  // would pass a text comparison but have other addresses. The 5000 key tags are separate lines
  // with equal content, and they too end up as one value.
  for (std::size_t i = 1; i < 5000; ++i) {
    ASSERT_EQ(list.map_uri(list.segments[i])->data(), first_map->data()) << i;
    ASSERT_EQ(list.key_method(list.segments[i])->data(), first_key->data()) << i;
  }
  EXPECT_EQ(list.map_uri(list.segments.back()), "other.mp4");
  EXPECT_EQ(list.key_method(list.segments.back()), "SAMPLE-AES");
}

// The limit is inclusive: exactly kMaxSegments segments parse, and one more is a fault of its own
// kind, not a generic parse error.
TEST(ParsePlaylist, RefusesAMediaListOfMoreSegmentsThanItMayHold) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
  // A bare URI line is enough for a segment, so two bytes per segment reach the limit.
  for (std::size_t i = 0; i < kMaxSegments; ++i) text += "x\n";
  const auto full = parse_playlist(text);
  ASSERT_TRUE(full);
  EXPECT_EQ(std::get<MediaPlaylist>(*full).segments.size(), kMaxSegments);
  text += "x\n";
  // The same text with one line added goes through the repair as well, so the fault has to come
  // out of fix_playlist_text unchanged.
  const auto over = fix_playlist_text(bytes(text));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), PlaylistFault::TooManySegments);
  // The number is written out, so changing the limit in the message means changing these two lines
  // too. For this fault the resolution text is the same words with "HLS playlist " in front.
  EXPECT_EQ(fault_text(over.error()), "has more than 100000 segments");
  EXPECT_EQ(resolution_fault_text(over.error()), "HLS playlist has more than 100000 segments");
}

// An I-frame tag carries its own URI and is complete at once, while a STREAM-INF tag waits for the
// next URI line. Blank lines and other tags may stand between the two, as the EXT-X-MEDIA line
// does here.
TEST(ParsePlaylist, ReadsMasterPlaylistsInOrder) {
  const auto playlist = parse_playlist(
      "#EXTM3U\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,URI=\"iframe.m3u8\",CODECS=\"avc1.4d001f,mp4a.40.2\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1280000,CODECS=\"mp4a.40.2,avc1.4d001f\"\n"
      "\n"
      "low/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2560000\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\"\n"
      "http://other.example/high.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1\n");
  ASSERT_TRUE(playlist);
  // std::get throws when the variant holds the other type, so this check comes first.
  ASSERT_TRUE(std::holds_alternative<MasterPlaylist>(*playlist));
  // The flag is true for entries from I-frame tags. The last tag has no URI and is still listed,
  // with an empty one, so code that uses the variants must expect that.
  const std::vector<Variant> want = {
      {"iframe.m3u8", true}, {"low/index.m3u8", false}, {"http://other.example/high.m3u8", false}, {"", true}};
  EXPECT_EQ(std::get<MasterPlaylist>(*playlist).variants, want);
}

// Tags that belong to a master playlist decide the kind only when nothing marks the text as a
// media playlist. An EXTINF segment or an end list outweighs them, while a URI line without EXTINF
// does not. With no deciding tag at all the result is a media playlist.
TEST(ParsePlaylist, MasterTagsWithoutAVariantMakeAMasterWithoutVariants) {
  // EXT-X-MEDIA-SEQUENCE begins with the same characters as EXT-X-MEDIA, so a match on the bare
  // prefix would turn a media playlist into a master one.
  const struct {
    const char* what;
    std::string_view text;
    bool master;
    std::size_t segments;  // of a media playlist
  } cases[] = {
      {"an audio rendition alone",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n", true, 0},
      {"session data alone", "#EXTM3U\n#EXT-X-SESSION-DATA:DATA-ID=\"com.example.t\",VALUE=\"x\"\n", true, 0},
      {"a session key alone", "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k\"\n", true, 0},
      {"beside tags of either kind and unknown ones",
       "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-START:TIME-OFFSET=0\n#EXT-X-NEW:1\n"
       "#EXT-X-SESSION-DATA:DATA-ID=\"d\",VALUE=\"x\"\n",
       true, 0},
      {"a URI line beside a rendition is no segment", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\nstray.ts\n",
       true, 0},
      {"tags of either kind alone decide nothing", "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-START:TIME-OFFSET=0\n",
       false, 0},
      {"a media sequence is no rendition", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:3\n", false, 0},
      {"a rendition beside segments is stray",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\n#EXTINF:4,\na.ts\n", false, 1},
      {"a session key beside an end list is stray", "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k\"\n"
       "#EXT-X-ENDLIST\n", false, 0},
  };
  for (const auto& c : cases) {
    const auto playlist = parse_playlist(c.text);
    ASSERT_TRUE(playlist) << c.what;
    // The branches below call std::get for the expected type, so a wrong kind has to end the test
    // here.
    ASSERT_EQ(std::holds_alternative<MasterPlaylist>(*playlist), c.master) << c.what;
    if (c.master) {
      EXPECT_TRUE(std::get<MasterPlaylist>(*playlist).variants.empty()) << c.what;
    } else {
      EXPECT_EQ(std::get<MediaPlaylist>(*playlist).segments.size(), c.segments) << c.what;
    }
  }
}

// The parser on its own is strict. Some of these texts become readable after the repair: the blank
// line before the header is dropped and 6.5 is cut to 6.
TEST(ParsePlaylist, RefusesWhatCannotBeRead) {
  // The sequence 18446744073709551616 is 2^64, one past the largest value, and must fail instead
  // of wrapping to 0. The HTML page contains #EXTM3U, but not at the start of its first line.
  const struct {
    const char* what;
    std::string_view text;
  } cases[] = {
      {"empty", ""},
      {"no header", "#EXT-X-TARGETDURATION:6\nseg.ts\n"},
      {"header not on the first line", "\n#EXTM3U\n"},
      {"an HTML page", "<html><body>#EXTM3U</body></html>\n"},
      {"a decimal target duration", "#EXTM3U\n#EXT-X-TARGETDURATION:6.5\n"},
      {"a negative media sequence", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-1\n"},
      {"a media sequence over 64 bits", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n"},
      {"variants mixed with segments", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n#EXTINF:4,\nb.ts\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_playlist(c.text)) << c.what;
  // Only the header is required; the RFC's default sequence is 0.
  const MediaPlaylist bare = media("#EXTM3U\n");
  EXPECT_EQ(bare.target_duration, 0u);
  EXPECT_EQ(bare.media_sequence, 0u);
  EXPECT_FALSE(bare.end_list);
  EXPECT_TRUE(bare.segments.empty());
}

// The repair works line by line on text and does not check that the result is a playlist, so most
// rows have no header. Each line that remains ends in a single LF, even when the body's last line
// had none.
TEST(RepairPlaylistText, MendsWhatServersGetWrong) {
  // The EXTINF duration ends at the first white space or comma, and U+00A0 counts as white space.
  // All that follows is dropped, titles included, so titles have to be read from the body before
  // repair. Integer values are cut at the point, not rounded: 2.9 becomes 2. Dots in other tags,
  // such as the date, stay.
  const struct {
    const char* what;
    std::string_view body;
    std::string_view want;
  } cases[] = {
      {"two byte-order marks and blank lines", "\xEF\xBB\xBF\xEF\xBB\xBF \r\n\n#EXTM3U\nseg.ts",
       "#EXTM3U\nseg.ts\n"},
      {"CR LF and trailing blanks", "#EXTM3U\r\n#EXT-X-VERSION:3 \t\r\nseg.ts  \r\n", "#EXTM3U\n#EXT-X-VERSION:3\nseg.ts\n"},
      {"other lines keep their leading white space", "#EXTM3U\n  #EXT-X-ENDLIST\n\tseg.ts\n",
       "#EXTM3U\n  #EXT-X-ENDLIST\n\tseg.ts\n"},
      {"EXTINF keeps only its duration", "#EXTINF:10.0 tvg-id=\"x\" title=\"a,b\",Band - Song\n", "#EXTINF:10.0,\n"},
      {"EXTINF without a duration gets 0", "#EXTINF:,Title\n#EXTINF:\n#EXTINF:  \n",
       "#EXTINF:0,\n#EXTINF:0,\n#EXTINF:0,\n"},
      {"EXTINF without a comma", "#EXTINF:7.5\n", "#EXTINF:7.5,\n"},
      {"EXTINF with a no-break space before the comma", "#EXTINF:4\xC2\xA0x,t\n", "#EXTINF:4,\n"},
      {"a lower-case extinf is another line", "#extinf:4 x,t\n", "#extinf:4 x,t\n"},
      {"decimal integer values are cut", "#EXT-X-TARGETDURATION:10.5\n#EXT-X-MEDIA-SEQUENCE:7.0\n"
       "#EXT-X-DISCONTINUITY-SEQUENCE:2.9\n#EXT-X-VERSION:3.\n",
       "#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-DISCONTINUITY-SEQUENCE:2\n#EXT-X-VERSION:3\n"},
      {"whole values are unchanged", "#EXT-X-VERSION:3\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00.5Z\n",
       "#EXT-X-VERSION:3\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00.5Z\n"},
      {"invalid UTF-8 becomes U+FFFD", "#EXTM3U\nseg\xFF.ts\n", "#EXTM3U\nseg\xEF\xBF\xBD.ts\n"},
      {"only white space", " \r\n\t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_playlist_text(bytes(c.body)), c.want) << c.what;
}

TEST(FixPlaylistText, RepairsThenParses) {
  // The parser alone would refuse this body for its byte-order mark, its leading empty line and
  // its two decimal values.
  const auto fixed = fix_playlist_text(bytes(
      "\xEF\xBB\xBF\r\n#EXTM3U\r\n#EXT-X-TARGETDURATION:4.004\r\n#EXT-X-MEDIA-SEQUENCE:12.0\r\n"
      "#EXTINF:4.004 title=\"Song\",artist=\"Band\"\r\nseg12.ts \r\n"));
  ASSERT_TRUE(fixed);
  ASSERT_TRUE(std::holds_alternative<MediaPlaylist>(*fixed));
  const auto& list = std::get<MediaPlaylist>(*fixed);
  // 4.004 is cut to 4 and 12.0 to 12 before the parser sees them.
  EXPECT_EQ(list.target_duration, 4u);
  EXPECT_EQ(list.media_sequence, 12u);
  // The next check indexes the first segment, which would be out of range in an empty list.
  ASSERT_EQ(list.segments.size(), 1u);
  EXPECT_EQ(list.segments[0].uri, "seg12.ts");

  // A target duration of x has no whole number to cut to, so it stays unreadable after the repair.
  // The empty body and the HTML page give the same message.
  for (std::string_view body : {"", "<html></html>", "#EXTM3U\n#EXT-X-TARGETDURATION:x\n"}) {
    const auto refused = fix_playlist_text(bytes(body));
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(fault_text(refused.error()), "Invalid HLS playlist");
  }
}

// The address-space limit below does not mix with the sanitizers' shadow memory.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Caps the address space 1 MiB above what the process uses, then parses
// `text`: 0 when that gave OutOfMemory. Runs in a death-test child only.
int parse_in_a_capped_address_space(const std::string& text) {
  // Linux reports the size of the address space on the VmSize line of this file, in units of 1024
  // bytes.
  std::ifstream status("/proc/self/status");
  std::uint64_t kib = 0;
  for (std::string line; std::getline(status, line);) {
    // The 7 skips "VmSize:". strtoull then passes over the blanks and stops at the unit after the
    // digits.
    if (line.starts_with("VmSize:")) kib = std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  // Both terms are in KiB and the limit is in bytes. With a VmSize of 20000 the cap is (20000 +
  // 1024) * 1024 = 21528576 bytes.
  const rlim_t cap = (kib + 1024) * 1024;
  // The soft and the hard limit are both lowered, and an ordinary process cannot raise the hard
  // one again. In the test process itself this would starve every later test.
  const rlimit limit{cap, cap};
  ::setrlimit(RLIMIT_AS, &limit);
  const auto fixed = fix_playlist_text(bytes(text));
  // The conditional applies to the whole && expression. A list that parses and a fault of another
  // kind both give 1.
  return !fixed && fixed.error() == PlaylistFault::OutOfMemory ? 0 : 1;
}

// In a child whose address space is capped just above what it already uses,
// a list whose repaired text and records cannot be allocated is a fault of
// that list, not an exception that ends the process.
TEST(FixPlaylistTextDeathTest, AListThatCannotBeAllocatedIsAFaultNotAnException) {
  // The text is built before the cap is set, so it does not count against the 1 MiB of headroom.
  std::string text = "#EXTM3U\n";
  // 90000 lines stay below the segment limit, so TooManySegments cannot be the answer. They come
  // to about 3 MB, and the repaired copy alone is larger than the headroom.
  for (int i = 0; i < 90000; ++i) text += "segment-with-a-long-name-" + std::to_string(i) + ".ts\n";
  // _Exit skips static destructors and exit handlers, which would otherwise run under the cap. An
  // exception that escaped would end the child without exit code 0 and fail the test.
  EXPECT_EXIT(std::_Exit(parse_in_a_capped_address_space(text)), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(fault_text(PlaylistFault::OutOfMemory), "is too large to hold in memory");
  EXPECT_EQ(resolution_fault_text(PlaylistFault::OutOfMemory), "HLS playlist is too large to hold in memory");
}
#endif

TEST(FixPlaylistText, ReadsFfmpegsOwnLists) {
  // The fMP4 list names an init segment in a map tag, while the TS list has no map.
  const struct {
    std::string folder;
    std::string extension;
    std::optional<std::string> map;
  } lists[] = {{"ts", ".ts", std::nullopt}, {"fmp4", ".m4s", "init.mp4"}};
  for (const auto& l : lists) {
    const auto fixed = fix_playlist_text(test::read_material(l.folder + "/live.m3u8"));
    ASSERT_TRUE(fixed && std::holds_alternative<MediaPlaylist>(*fixed)) << l.folder;
    const auto& list = std::get<MediaPlaylist>(*fixed);
    EXPECT_EQ(list.target_duration, 1u) << l.folder;
    EXPECT_EQ(list.media_sequence, 0u) << l.folder;
    EXPECT_TRUE(list.end_list) << l.folder;
    // The expected URIs come from the files in the folder, so they must be listed in playlist
    // order for the comparison by index to hold.
    const auto names = test::material_segments(l.folder, l.extension);
    // The loop indexes both lists by the same n, so a difference in length has to stop the test.
    ASSERT_EQ(list.segments.size(), names.size()) << l.folder;
    for (std::size_t n = 0; n < names.size(); ++n) {
      // The names carry their folder and the playlist does not: for ts/seg0.ts, substr(2 + 1)
      // leaves seg0.ts.
      EXPECT_EQ(list.segments[n].uri, names[n].substr(l.folder.size() + 1)) << l.folder;
      EXPECT_EQ(list.map_uri(list.segments[n]), l.map) << l.folder;
      EXPECT_EQ(list.key_method(list.segments[n]), std::nullopt) << l.folder;
    }
  }
}

}  // namespace
}  // namespace quillarden::stream::hls
