/*
 * Checks the playlist helpers on in-memory text: telling the kind of a body, recognising http
 * addresses, and pulling entries out of PLS and M3U text. No network or shared state is involved,
 * so the tests can run in any order. Except for the short address and fallback checks, each test
 * is a table whose rows pair an input with the wanted result, and a loop runs the function under
 * test on every row. A failed row prints its name and the loop goes on, so one run shows all
 * broken rows.
 */
#include "stream/playlist/playlist.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quillarden::stream;

namespace {

// Views the characters as bytes without copying, so the string behind the view must outlive the
// span. The table rows passed in below live until their test ends.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using Entries = std::vector<std::string>;

}  // namespace

TEST(SniffPlaylistKind, BodyFirstThenContentType) {
  // The explicit length 8 keeps the zero bytes; built from the literal alone, the string would end
  // after four bytes.
  const std::string mp3_chunk = std::string("\xFF\xFB\x90\x64\x00\x00\x0F\xF0", 8) + std::string(64, '\x01');
  const struct {
    const char* name;
    // nullopt stands for a response without a content type, which differs from a type that names
    // no playlist, such as text/plain.
    std::optional<std::string_view> content_type;
    std::string body;
    PlaylistKind want;
  } cases[] = {
      {"blank body", std::nullopt, "   \n", PlaylistKind::Unknown},
      {"only a byte-order mark", std::nullopt, "\xEF\xBB\xBF", PlaylistKind::Unknown},
      {"empty body with a playlist type", "audio/x-scpls", "", PlaylistKind::Unknown},
      {"EXTM3U with EXT-X tags", std::nullopt, "#EXTM3U\n#EXT-X-TARGETDURATION:6\nseg1.ts\n", PlaylistKind::Hls},
      {"EXTM3U with EXTINF only", std::nullopt, "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a.example/s\n",
       PlaylistKind::M3u},
      {"leading EXT-X tag", std::nullopt, "#EXT-X-VERSION:3\n", PlaylistKind::Hls},
      {"lower-case extm3u after white space and a BOM", std::nullopt, "\xEF\xBB\xBF \r\n\f#extm3u\n",
       PlaylistKind::M3u},
      {"mixed-case [Playlist] beats the content type", "audio/mpeg", "[PlayList]\nFile1=http://a/\n",
       PlaylistKind::Pls},
      {"exactly [playlist]", std::nullopt, "[playlist]", PlaylistKind::Pls},
      {"MP3 chunk as audio/mpeg", "audio/mpeg", mp3_chunk, PlaylistKind::Unknown},
      {"MP3 chunk labelled as a playlist", "audio/x-mpegurl", mp3_chunk, PlaylistKind::Unknown},
      {"form feed inside is binary", "audio/x-scpls", "File1=http://a/\f\n", PlaylistKind::Unknown},
      {"PLS type with a charset", "audio/x-scpls; charset=utf-8", "File1=http://a/\n", PlaylistKind::Pls},
      {"PLS type in capitals with spaces", " Audio/SCPLS ", "x", PlaylistKind::Pls},
      {"application/pls+xml", "application/pls+xml", "x", PlaylistKind::Pls},
      {"M3U type, plain text", "audio/mpegurl", "stream.mp3\n", PlaylistKind::M3u},
      {"M3U type, EXT-X tag further down", "application/vnd.apple.mpegurl",
       "# comment\n#EXT-X-TARGETDURATION:6\nseg.ts\n", PlaylistKind::Hls},
      {"application/x-mpegurl", "application/x-mpegurl", "a.mp3", PlaylistKind::M3u},
      {"type with a longer name is not a playlist type", "audio/x-mpegurl2", "a.mp3", PlaylistKind::Unknown},
      {"bare upper-case https address", std::nullopt, "HTTPS://radio.example/live\n", PlaylistKind::M3u},
      {"bare http address", "text/plain", "http://radio.example/live", PlaylistKind::M3u},
      {"six bytes http:/", std::nullopt, "http:/", PlaylistKind::Unknown},
      {"HTML page", "text/html", "<html><body>hi</body></html>", PlaylistKind::Unknown},
      {"short #EXT-X text is not HLS", std::nullopt, "#EXT-X", PlaylistKind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_playlist_kind(c.content_type, bytes(c.body)), c.want) << c.name;
  }
}

TEST(IsHttpAddress, SchemesInAnyCase) {
  EXPECT_TRUE(is_http_address("http://a"));
  EXPECT_TRUE(is_http_address("HtTpS://a"));
  EXPECT_TRUE(is_http_address("http://"));
  EXPECT_FALSE(is_http_address("http:/"));
  EXPECT_FALSE(is_http_address("https:/x"));
  EXPECT_FALSE(is_http_address("rtsp://a"));
  EXPECT_FALSE(is_http_address(" http://a"));
}

// Entries keep the order of their lines, whatever number follows "File". The limit of five counts
// distinct addresses: when File1 and File2 are equal, File6 supplies the fifth entry and File7 is
// dropped. The value starts after the first "=", so "s?x=1&y=2" stays whole.
TEST(ParsePls, FileLinesInLineOrder) {
  const struct {
    const char* name;
    std::string text;
    Entries want;
  } cases[] = {
      {"duplicates dropped",
       "[playlist]\nFile1=http://a/1\nFile2=http://a/1\nFile3=http://a/3\nNumberOfEntries=3\n",
       {"http://a/1", "http://a/3"}},
      {"line order, not the numbers", "File2=http://a/2\r\nFile1=http://a/1\r\n", {"http://a/2", "http://a/1"}},
      {"first five of seven",
       "File1=http://a/1\nFile2=http://a/2\nFile3=http://a/3\nFile4=http://a/4\nFile5=http://a/5\n"
       "File6=http://a/6\nFile7=http://a/7\n",
       {"http://a/1", "http://a/2", "http://a/3", "http://a/4", "http://a/5"}},
      {"duplicates do not count toward five",
       "File1=http://a/1\nFile2=http://a/1\nFile3=http://a/2\nFile4=http://a/3\nFile5=http://a/4\n"
       "File6=http://a/5\nFile7=http://a/6\n",
       {"http://a/1", "http://a/2", "http://a/3", "http://a/4", "http://a/5"}},
      {"other schemes skipped", "File1=rtsp://a/1\nFile2=http://a/2\n", {"http://a/2"}},
      {"any case, Filename too, values trimmed, BOM skipped",
       "\xEF\xBB\xBF  FILE1 =  https://a/1 \nfilename=http://a/2\nFile3\nTitle1=http://a/x\nfil=http://a/y\n",
       {"https://a/1", "http://a/2"}},
      {"value keeps its later = signs", "File1=http://a/s?x=1&y=2\n", {"http://a/s?x=1&y=2"}},
      {"unicode white space trimmed", "File1=\xC2\xA0http://a/1\xE3\x80\x80\n", {"http://a/1"}},
      {"last line without a line feed", "File1=http://a/1", {"http://a/1"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pls(c.text), c.want) << c.name;
  }
}

// A line with a colon that is not an http address is skipped, as in "radio.example:8000/live". An
// "=" marks a key=value line only if no "/" or "?" comes before it: "Title1=Song" is skipped,
// "dir/a=b.mp3" is kept.
TEST(ParseM3u, EntriesAndRelativeLines) {
  // The base names a directory though it has no trailing slash: "stream.mp3" lands in /lists/, and
  // "../x.aac" goes up to the root. Ordinary URL resolution would replace "lists" instead.
  const std::string base = "http://radio.example/lists";
  const struct {
    const char* name;
    std::string text;
    Entries want;
  } cases[] = {
      {"relative file in the directory", "stream.mp3\n", {"http://radio.example/lists/stream.mp3"}},
      {"absolute path", "/live\n", {"http://radio.example/live"}},
      {"parent directory", "../x.aac\n", {"http://radio.example/x.aac"}},
      {"http line unchanged and trimmed", "#EXTM3U\n#EXTINF:-1,Radio\n  http://b.example/s  \r\n",
       {"http://b.example/s"}},
      {"other schemes, drive letters, host:port and key=value skipped",
       "rtsp://a/1\nC:\\Music\\a.mp3\nradio.example:8000/live\nTitle1=Song\nlength=-1\n",
       {}},
      {"a / before the = is a path", "dir/a=b.mp3\n", {"http://radio.example/lists/dir/a=b.mp3"}},
      {"a ? before the = is a query", "s?a=b\n", {"http://radio.example/lists/s?a=b"}},
      {"tags and HTML lines skipped", "<html>\n<body>\n<a href=x>y</a>\n</html>\n", {}},
      {"duplicates dropped, at most five",
       "http://a/1\nhttp://a/1\nhttp://a/2\nhttp://a/3\nhttp://a/4\nhttp://a/5\nhttp://a/6\n",
       {"http://a/1", "http://a/2", "http://a/3", "http://a/4", "http://a/5"}},
      {"relative and absolute forms of one address are one entry",
       "stream.mp3\nhttp://radio.example/lists/stream.mp3\n", {"http://radio.example/lists/stream.mp3"}},
  };
  for (const auto& c : cases) {
    // Duplicates are found after relative lines are resolved, so "stream.mp3" and its full address
    // count as one entry.
    EXPECT_EQ(parse_m3u(c.text, base), c.want) << c.name;
  }
}

// When the base cannot be parsed, the result is base, "/" and line joined as they are, so an empty
// base gives "/live.mp3". The entry is still returned rather than dropped.
TEST(ParseM3u, UnusableBaseGivesPlainConcatenation) {
  EXPECT_EQ(parse_m3u("live.mp3\n", ""), Entries{"/live.mp3"});
  EXPECT_EQ(parse_m3u("live.mp3\n", "not a url"), Entries{"not a url/live.mp3"});
}
