// ID3 tags: the readers of one tag, finding and removing tags in a running
// audio stream cut anywhere, and timed-metadata payloads.
#include "stream/id3/id3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillarden::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes synchsafe(std::size_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

Bytes big_endian(std::size_t v, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// One frame of an ID3v2 tag of `version`, with its content as given.
Bytes frame(int version, std::string_view id, const Bytes& content, std::uint8_t format_flags = 0) {
  if (version == 2) return concat({bytes_of(id), big_endian(content.size(), 3), content});
  const Bytes size = version == 4 ? synchsafe(content.size()) : big_endian(content.size(), 4);
  return concat({bytes_of(id), size, {0, format_flags}, content});
}

// A text frame: encoding byte, then the encoded text.
Bytes text_frame(int version, std::string_view id, std::uint8_t encoding, const Bytes& text) {
  return frame(version, id, concat({{encoding}, text}));
}

Bytes latin1(std::string_view s) { return bytes_of(s); }

// ID3v2 tag: header with `flags`, `body` as the stated size, `padding` zeros.
Bytes tag(int version, const Bytes& body, std::uint8_t flags = 0, std::size_t padding = 0) {
  Bytes out = concat({bytes_of("ID3"), {static_cast<std::uint8_t>(version), 0, flags}, synchsafe(body.size() + padding), body});
  out.insert(out.end(), padding, 0);
  return out;
}

Bytes title_artist_tag(int version, std::string_view title, std::string_view artist, std::size_t padding = 0) {
  const std::string_view tid = version == 2 ? "TT2" : "TIT2";
  const std::string_view aid = version == 2 ? "TP1" : "TPE1";
  return tag(version, concat({text_frame(version, tid, 0, latin1(title)), text_frame(version, aid, 0, latin1(artist))}),
             0, padding);
}

// MPEG audio: frames that begin 0xFF 0xFB, filled with a byte that starts no
// tag candidate.
Bytes mpeg(std::size_t n) {
  Bytes out(n, 0x55);
  for (std::size_t i = 0; i + 1 < n; i += 418) {
    out[i] = 0xFF;
    out[i + 1] = 0xFB;
  }
  return out;
}

Bytes id3v1(std::string_view title, std::string_view artist) {
  Bytes out = bytes_of("TAG");
  auto field = [&](std::string_view s, std::size_t width) {
    Bytes f(width, 0);
    std::copy(s.begin(), s.end(), f.begin());
    out.insert(out.end(), f.begin(), f.end());
  };
  field(title, 30);
  field(artist, 30);
  field("Album", 30);
  field("1999", 4);
  field("comment", 30);
  out.push_back(17);
  return out;
}

NowPlaying record(std::optional<std::string> title, std::optional<std::string> artist, MetadataSource source) {
  return NowPlaying{std::move(title), std::move(artist), source};
}

constexpr auto kV2 = MetadataSource::Id3v2;
constexpr auto kV1 = MetadataSource::Id3v1;

TEST(Id3v2Reader, ReadsEveryVersionAndTextEncoding) {
  struct Case {
    const char* what;
    Bytes tag;
    std::optional<NowPlaying> expected;
  };
  const Bytes utf16le_bom = {0xFF, 0xFE, 'S', 0, 0xF6, 0, 'n', 0, 0x3C, 0xD8, 0xB5, 0xDF, 0, 0};  // "Sön🎵"
  const Bytes utf16be_bom = {0xFE, 0xFF, 0, 'S', 0, 0xF6, 0, 'n'};
  const Bytes utf16be = {0, 'B', 0, 'a', 0x04, 0x1A};  // "BaК"
  const std::vector<Case> cases{
      {"2.2 with TT2 and TP1", title_artist_tag(2, "Song", "Band"), record("Song", "Band", kV2)},
      {"2.3 Latin-1", title_artist_tag(3, "S\xF6ng", "B\xE4nd"), record("Söng", "Bänd", kV2)},
      {"2.4 Latin-1 with padding", title_artist_tag(4, "Song", "Band", 200), record("Song", "Band", kV2)},
      {"Latin-1 reads 0x85 as an ellipsis", title_artist_tag(3, "Wait\x85", "X"), record("Wait…", "X", kV2)},
      {"2.3 UTF-16 little-endian with BOM and a surrogate pair", tag(3, text_frame(3, "TIT2", 1, utf16le_bom)),
       record("Sön\xF0\x9F\x8E\xB5", std::nullopt, kV2)},
      {"2.3 UTF-16 big-endian with BOM", tag(3, text_frame(3, "TPE1", 1, utf16be_bom)), record(std::nullopt, "Sön", kV2)},
      {"2.3 UTF-16 without BOM is big-endian", tag(3, text_frame(3, "TPE1", 1, utf16be)), record(std::nullopt, "BaК", kV2)},
      {"2.4 UTF-16BE", tag(4, text_frame(4, "TIT2", 2, utf16be)), record("BaК", std::nullopt, kV2)},
      {"2.4 UTF-8", tag(4, text_frame(4, "TIT2", 3, bytes_of("Мумий Тролль"))), record("Мумий Тролль", std::nullopt, kV2)},
      {"2.4 invalid UTF-8 becomes U+FFFD", tag(4, text_frame(4, "TIT2", 3, {'a', 0xC3, 'b', 0xFF})),
       record("a\xEF\xBF\xBD" "b\xEF\xBF\xBD", std::nullopt, kV2)},
      {"unpaired surrogate becomes U+FFFD", tag(3, text_frame(3, "TIT2", 1, {0xFF, 0xFE, 0x00, 0xD8, 'x', 0})),
       record("\xEF\xBF\xBDx", std::nullopt, kV2)},
      {"only the first of several values", tag(4, text_frame(4, "TIT2", 3, bytes_of(std::string("One\0Two", 7)))),
       record("One", std::nullopt, kV2)},
      {"the first title frame counts, even when blank",
       tag(3, concat({text_frame(3, "TIT2", 0, latin1("  ")), text_frame(3, "TIT2", 0, latin1("Second")),
                      text_frame(3, "TPE1", 0, latin1("Band"))})),
       record(std::nullopt, "Band", kV2)},
      {"a title of white space only and no artist gives no record", tag(3, text_frame(3, "TIT2", 0, latin1(" \r\n "))),
       std::nullopt},
      {"a multi-line title is made one line", tag(3, text_frame(3, "TIT2", 0, latin1("Part 1\r\nPart 2"))),
       record("Part 1 Part 2", std::nullopt, kV2)},
      {"TXXX and other frames are not titles",
       tag(3, concat({text_frame(3, "TXXX", 0, latin1("title")), frame(3, "APIC", Bytes(50, 0xFF)),
                      text_frame(3, "TALB", 0, latin1("Album"))})),
       std::nullopt},
      {"unknown text encoding skips the frame",
       tag(4, concat({text_frame(4, "TIT2", 7, latin1("x")), text_frame(4, "TPE1", 3, latin1("Band"))})),
       record(std::nullopt, "Band", kV2)},
      {"2.3 extended header skipped",
       tag(3, concat({big_endian(6, 4), Bytes(6, 0), text_frame(3, "TIT2", 0, latin1("Ext"))}), 0x40),
       record("Ext", std::nullopt, kV2)},
      {"2.4 extended header skipped",
       tag(4, concat({synchsafe(6), {1, 0}, text_frame(4, "TIT2", 0, latin1("Ext"))}), 0x40),
       record("Ext", std::nullopt, kV2)},
      {"2.4 footer flag", concat({tag(4, text_frame(4, "TIT2", 0, latin1("Foot")), 0x10), bytes_of("3DI"), {4, 0, 0x10}, synchsafe(0)}),
       record("Foot", std::nullopt, kV2)},
      {"2.2 compressed tag refused", tag(2, text_frame(2, "TT2", 0, latin1("x")), 0x40), std::nullopt},
      {"2.3 compressed and encrypted frames skipped",
       tag(3, concat({frame(3, "TIT2", concat({{0}, latin1("zipped")}), 0x80), frame(3, "TPE1", concat({{0}, latin1("secret")}), 0x40),
                      text_frame(3, "TALB", 0, latin1("Album"))})),
       std::nullopt},
      {"2.3 grouping byte", tag(3, frame(3, "TIT2", concat({{9, 0}, latin1("Grouped")}), 0x20)), record("Grouped", std::nullopt, kV2)},
      {"2.4 grouping byte and data length indicator",
       tag(4, frame(4, "TIT2", concat({{9}, synchsafe(5), {0}, latin1("Both")}), 0x41)), record("Both", std::nullopt, kV2)},
      {"2.4 compressed frame skipped", tag(4, frame(4, "TIT2", concat({synchsafe(5), {0}, latin1("zip")}), 0x09)),
       std::nullopt},
      // In 2.3 the frame size counts the bytes after unsynchronisation is undone.
      {"2.3 unsynchronised tag", tag(3, concat({bytes_of("TIT2"), big_endian(5, 4), {0, 0}, {0, 'y', 0xFF, 0x00, 'e', 's'}}), 0x80),
       record("yÿes", std::nullopt, kV2)},
      {"2.4 unsynchronised frame", tag(4, frame(4, "TIT2", {0, 'y', 0xFF, 0x00, 'e', 's'}, 0x02)), record("yÿes", std::nullopt, kV2)},
      {"2.4 with a plain (not synchsafe) frame size",
       tag(4, concat({bytes_of("TIT2"), big_endian(201, 4), {0, 0}, {0}, Bytes(200, 'a'), text_frame(4, "TPE1", 0, latin1("Band"))})),
       record(std::string(200, 'a'), "Band", kV2)},
      {"a frame cut off by the tag's end ends the frames",
       tag(3, concat({text_frame(3, "TPE1", 0, latin1("Band")), bytes_of("TIT2"), big_endian(5000, 4), {0, 0}, {0}, latin1("cut")})),
       record(std::nullopt, "Band", kV2)},
      {"zero-size frames are skipped", tag(3, concat({frame(3, "TIT2", {}), text_frame(3, "TPE1", 0, latin1("Band"))})),
       record(std::nullopt, "Band", kV2)},
      {"junk where a frame should be ends the frames",
       tag(3, concat({text_frame(3, "TPE1", 0, latin1("Band")), bytes_of("ti!2"), Bytes(20, 1)})), record(std::nullopt, "Band", kV2)},
      {"a stated size beyond the bytes reads what is there",
       concat({bytes_of("ID3"), {3, 0, 0}, synchsafe(100000), text_frame(3, "TIT2", 0, latin1("Short"))}),
       record("Short", std::nullopt, kV2)},
      {"extended header larger than the tag", tag(3, concat({big_endian(0xFFFFFFF0, 4), text_frame(3, "TIT2", 0, latin1("x"))}), 0x40),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(id3v2_record(c.tag), c.expected) << c.what;
}

TEST(Id3v1Reader, ReadsTheFixedFieldsAsWindows1252) {
  EXPECT_EQ(id3v1_record(id3v1("Song   ", "Bj\xF6rk")), record("Song", "Björk", kV1));
  EXPECT_EQ(id3v1_record(id3v1("", "")), std::nullopt);
  EXPECT_EQ(id3v1_record(id3v1("     ", "")), std::nullopt);
  Bytes full = id3v1("", "Artist");
  std::fill(full.begin() + 3, full.begin() + 33, 'x');  // a title filling its 30 bytes
  EXPECT_EQ(id3v1_record(full), record(std::string(30, 'x'), "Artist", kV1));
  EXPECT_EQ(id3v1_record(Bytes(full.begin(), full.end() - 1)), std::nullopt);
  const auto texts = read_id3v1(id3v1("T", "A"));
  ASSERT_TRUE(texts);
  ASSERT_EQ(texts->size(), 5u);
  EXPECT_EQ((*texts)[2].key, "album");
  EXPECT_EQ((*texts)[3].value, "1999");
}

TEST(Id3v2Header, AcceptsOnlyValidHeaders) {
  struct Case {
    const char* what;
    Bytes header;
    std::optional<std::size_t> length;
  };
  auto header = [](std::uint8_t version, std::uint8_t revision, std::uint8_t flags, Bytes size) {
    return concat({bytes_of("ID3"), {version, revision, flags}, size});
  };
  const Bytes valid = header(3, 0, 0, synchsafe(5));
  const std::vector<Case> cases{
      {"version 3, size 1024", header(3, 0, 0, synchsafe(1024)), 1034},
      {"version 2", header(2, 0, 0, synchsafe(5)), 15},
      {"version 5", header(5, 0, 0, synchsafe(5)), std::nullopt},
      {"version 1", header(1, 0, 0, synchsafe(5)), std::nullopt},
      {"revision 0xFF", header(3, 0xFF, 0, synchsafe(5)), std::nullopt},
      {"flag 0x08 in version 4", header(4, 0, 0x08, synchsafe(5)), std::nullopt},
      {"flag 0x10 in version 3", header(3, 0, 0x10, synchsafe(5)), std::nullopt},
      {"flag 0x40 in version 2 is defined", header(2, 0, 0x40, synchsafe(5)), 15},
      {"flag 0x20 in version 2", header(2, 0, 0x20, synchsafe(5)), std::nullopt},
      {"flag 0x80 in version 4", header(4, 0, 0x80, synchsafe(5)), 15},
      {"flag 0x20 in version 3", header(3, 0, 0x20, synchsafe(5)), 15},
      {"a size byte of 0x80", header(3, 0, 0, {0, 0, 0x80, 0}), std::nullopt},
      {"version 4 footer, size 100", header(4, 0, 0x10, synchsafe(100)), 120},
      {"size zero", header(3, 0, 0, synchsafe(0)), 10},
      {"largest size", header(4, 0, 0, {0x7F, 0x7F, 0x7F, 0x7F}), 0x0FFFFFFF + 10},
      {"nine bytes", Bytes(valid.begin(), valid.end() - 1), std::nullopt},
      {"not ID3", concat({bytes_of("ID4"), {3, 0, 0}, synchsafe(5)}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(id3v2_tag_length(c.header), c.length) << c.what;
}

struct Scanned {
  Bytes audio;
  std::vector<NowPlaying> records;
  std::size_t consumed = 0;
};

Scanned scan(const Bytes& input, bool final) {
  Scanned out;
  out.consumed = scan_id3(input, final, out.audio, out.records);
  return out;
}

TEST(ScanId3, TakesConfirmedTagsOutOfTheAudio) {
  const Bytes before = mpeg(4000);
  const Bytes after = mpeg(900);
  Bytes body = concat({text_frame(3, "TIT2", 0, latin1("Song")), text_frame(3, "TPE1", 0, latin1("Band"))});
  body.resize(1024, 0);
  const Bytes v23 = tag(3, body);
  ASSERT_EQ(v23.size(), 1034u);

  const Scanned s = scan(concat({before, v23, after}), false);
  EXPECT_EQ(s.audio, concat({before, after}));
  EXPECT_EQ(s.records, std::vector<NowPlaying>{record("Song", "Band", kV2)});

  // Not followed by a frame start, "ID3" or "TAG": not a tag.
  const Bytes unconfirmed = concat({before, v23, {0x12, 0x34, 0x56}, after});
  const Scanned u = scan(unconfirmed, false);
  EXPECT_EQ(u.audio, unconfirmed);
  EXPECT_TRUE(u.records.empty());

  // Tags right behind each other confirm each other.
  const Bytes v1 = id3v1("One", "Two");
  const Scanned chain = scan(concat({before, v23, v1, title_artist_tag(4, "Next", "Act"), after}), false);
  EXPECT_EQ(chain.audio, concat({before, after}));
  EXPECT_EQ(chain.records, (std::vector<NowPlaying>{record("Song", "Band", kV2), record("One", "Two", kV1),
                                                    record("Next", "Act", kV2)}));
}

TEST(ScanId3, RefusesImplausibleCandidates) {
  const Bytes frames = mpeg(300);
  Bytes v1 = id3v1("Line\nbreak", "Artist");
  const Bytes with_control = concat({frames, v1, frames});
  EXPECT_EQ(scan(with_control, false).audio, with_control);

  // More than 1 MiB in audio is not believed; the same tag in a timed
  // payload is.
  Bytes big_body = text_frame(4, "TIT2", 0, latin1("Huge"));
  big_body.resize(kInBandId3Limit, 0);
  const Bytes big = tag(4, big_body);
  const Bytes stream = concat({frames, big, frames});
  const Scanned s = scan(stream, false);
  EXPECT_EQ(s.audio, stream);
  EXPECT_TRUE(s.records.empty());
  EXPECT_EQ(timed_id3_records(big), std::vector<NowPlaying>{record("Huge", std::nullopt, kV2)});

  // Bad headers stay audio.
  const Bytes bad = concat({frames, bytes_of("ID3"), {5, 0, 0}, synchsafe(10), Bytes(10, 0), frames});
  EXPECT_EQ(scan(bad, true).audio, bad);
}

TEST(ScanId3, HoldsOnlyWhatIsUndecidedAndFinishesOnFinal) {
  // A chunk ending in "ID" keeps those two bytes.
  const Bytes frames = mpeg(100);
  Scanned s = scan(concat({frames, bytes_of("ID")}), false);
  EXPECT_EQ(s.consumed, 100u);
  EXPECT_EQ(s.audio, frames);
  s = scan(concat({frames, bytes_of("T")}), false);
  EXPECT_EQ(s.consumed, 100u);
  s = scan(concat({frames, bytes_of("IX")}), false);
  EXPECT_EQ(s.consumed, 102u);

  // Final: a complete ID3v1 tag at the very end, or with only two bytes
  // after it, is accepted; an ID3v2 tag cut off at the end is audio.
  const Bytes v1 = id3v1("Last", "One");
  EXPECT_EQ(scan(concat({frames, v1}), true).audio, frames);
  EXPECT_EQ(scan(concat({frames, v1}), true).records, std::vector<NowPlaying>{record("Last", "One", kV1)});
  EXPECT_EQ(scan(concat({frames, v1, {0xFF, 0xFB}}), true).audio, concat({frames, {0xFF, 0xFB}}));
  const Bytes v2 = title_artist_tag(3, "Cut", "Off");
  const Bytes cut = concat({frames, Bytes(v2.begin(), v2.end() - 1)});
  EXPECT_EQ(scan(cut, true).audio, cut);
  EXPECT_EQ(scan(cut, true).consumed, cut.size());
  EXPECT_EQ(scan(cut, false).consumed, frames.size());
  for (const char* end : {"I", "ID", "ID3", "TA", "TAG"}) {
    const Bytes ending = concat({frames, bytes_of(end)});
    EXPECT_EQ(scan(ending, true).audio, ending) << end;
  }
}

// Feeds `pieces` through one scanner; returns all audio and records.
Scanned push_all(const std::vector<Bytes>& pieces) {
  Id3Scanner scanner;
  Scanned out;
  for (const Bytes& p : pieces) push_id3(scanner, p, out.audio, out.records);
  out.consumed = scanner.tail.size();  // what is still held
  return out;
}

TEST(PushId3, FindsTagsSplitAtEveryPossibleBoundary) {
  const Bytes v2 = title_artist_tag(3, "Song", "Band");
  const Bytes v1 = id3v1("Old", "Tag");
  const Bytes stream = concat({mpeg(60), v2, mpeg(40), v1, mpeg(30)});
  const Bytes audio = concat({mpeg(60), mpeg(40), mpeg(30)});
  const std::vector<NowPlaying> records{record("Song", "Band", kV2), record("Old", "Tag", kV1)};
  const auto at = [&](std::size_t from, std::size_t to) {
    return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.begin() + static_cast<std::ptrdiff_t>(to));
  };
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    for (std::size_t j = i; j <= stream.size(); j += (i % 7 == 0 ? 1 : 13)) {
      const Scanned s = push_all({at(0, i), at(i, j), at(j, stream.size())});
      ASSERT_EQ(s.audio, audio) << "split at " << i << " and " << j;
      ASSERT_EQ(s.records, records) << "split at " << i << " and " << j;
      ASSERT_EQ(s.consumed, 0u);
    }
  }
}

TEST(PushId3, EmitsTheAudioBeforeATagAtOnceAndItsRecordWithItsEnd) {
  const Bytes before = mpeg(500);
  const Bytes v2 = title_artist_tag(4, "Song", "Band", 300);
  const Bytes after = mpeg(500);
  Id3Scanner scanner;
  Scanned out;
  // Chunk 1: audio and the first bytes of the tag.
  push_id3(scanner, concat({before, Bytes(v2.begin(), v2.begin() + 100)}), out.audio, out.records);
  EXPECT_EQ(out.audio, before);
  EXPECT_TRUE(out.records.empty());
  // Chunk 2: the middle of the tag.
  push_id3(scanner, Bytes(v2.begin() + 100, v2.end() - 5), out.audio, out.records);
  EXPECT_EQ(out.audio, before);
  // Chunk 3: the tag's end, but only two bytes after it: still undecided.
  push_id3(scanner, concat({Bytes(v2.end() - 5, v2.end()), Bytes(after.begin(), after.begin() + 2)}), out.audio, out.records);
  EXPECT_TRUE(out.records.empty());
  // Chunk 4: the third byte confirms it.
  push_id3(scanner, Bytes(after.begin() + 2, after.end()), out.audio, out.records);
  EXPECT_EQ(out.records, std::vector<NowPlaying>{record("Song", "Band", kV2)});
  EXPECT_EQ(out.audio, concat({before, after}));
  EXPECT_TRUE(scanner.tail.empty());

  // "ID" at a chunk's end, and a next chunk that does not make it a tag.
  Scanned other;
  Id3Scanner s2;
  push_id3(s2, concat({before, bytes_of("ID")}), other.audio, other.records);
  EXPECT_EQ(s2.tail, bytes_of("ID"));
  push_id3(s2, bytes_of("4 and more"), other.audio, other.records);
  EXPECT_EQ(other.audio, concat({before, bytes_of("ID4 and more")}));
  EXPECT_TRUE(s2.tail.empty());
}

TEST(TimedId3Records, ReadsTagsUntilSomethingIsNotACompleteTag) {
  const Bytes a = title_artist_tag(4, "First", "A");
  const Bytes b = title_artist_tag(3, "Second", "B");
  const std::vector<NowPlaying> both{record("First", "A", kV2), record("Second", "B", kV2)};
  EXPECT_EQ(timed_id3_records(concat({a, b, Bytes(20, 0)})), both);
  EXPECT_EQ(timed_id3_records(concat({a, b})), both);
  EXPECT_EQ(timed_id3_records(concat({a, Bytes(b.begin(), b.end() - 1)})), std::vector<NowPlaying>{both[0]});
  EXPECT_EQ(timed_id3_records(concat({bytes_of("junk"), a})), std::vector<NowPlaying>{});
  EXPECT_EQ(timed_id3_records(concat({tag(3, text_frame(3, "TALB", 0, latin1("no title"))), b})),
            std::vector<NowPlaying>{both[1]});
  EXPECT_EQ(timed_id3_records({}), std::vector<NowPlaying>{});
  // A tag whose stated size runs past the payload ends it.
  EXPECT_EQ(timed_id3_records(concat({bytes_of("ID3"), {4, 0, 0}, synchsafe(1 << 20), text_frame(4, "TIT2", 0, latin1("x"))})),
            std::vector<NowPlaying>{});
}

}  // namespace
}  // namespace quillarden::stream
