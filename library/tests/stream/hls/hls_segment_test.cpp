// HLS segments: the box walk and emsg reader of fragmented MP4, what a segment
// is, and demux_segment over ffmpeg's TS, fMP4 and raw segments.
#include <gtest/gtest.h>

#include "stream/hls/hls_material.hpp"
#include "stream/hls/mp4_boxes.hpp"
#include "stream/hls/segment.hpp"

namespace quillarden::stream::hls {
namespace {

using namespace test;

// The source is fixed to Id3v2 because the titles in these tests come from ID3 tags, also where an
// emsg box carries the tag.
NowPlaying record(std::string title, std::string artist) {
  return NowPlaying{std::move(title), std::move(artist), MetadataSource::Id3v2};
}

// The list ends where the walker stops, whether at the end of the data or at a box it does not
// accept, so it shows how far a walk got.
std::vector<std::string> box_types(const Bytes& data) {
  std::vector<std::string> types;
  Mp4BoxWalker walker(data);
  while (const auto b = walker.next()) types.emplace_back(b->type.data(), b->type.size());
  return types;
}

// Version 0 puts the two NUL-terminated strings, scheme and value, before the 16 fixed bytes.
// Those bytes are filled with 1, so none of them can pass for the end of a string.
Bytes emsg_v0(std::string_view scheme, const Bytes& message) {
  return box("emsg", concat({{0, 0, 0, 0}, bytes_of(scheme), {0}, bytes_of("v"), {0}, Bytes(16, 1), message}));
}

// Version 1 has its 20 fixed bytes first and the strings after them. The value is empty here,
// which leaves just its NUL.
Bytes emsg_v1(std::string_view scheme, const Bytes& message) {
  return box("emsg", concat({{1, 0, 0, 0}, Bytes(20, 1), bytes_of(scheme), {0}, {0}, message}));
}

// A bad size ends the walk without an error, and the boxes before it still count. The walker does
// not search for a later box that looks valid.
TEST(Mp4BoxWalker, WalksTopLevelBoxesAndStopsAtBadSizes) {
  // The 8-byte header and 3 bytes of body make 11 bytes.
  const Bytes free = box("free", {1, 2, 3});
  // A 32-bit size of 1 means that the real size follows the type in 8 bytes. The header is then 16
  // bytes long, and with two bytes of body the size is 18.
  const Bytes large = concat({be(1, 4), bytes_of("mdat"), be(16 + 2, 8), {9, 9}});
  // Size 0 takes in the free box behind it, so that one is not listed. Sizes count the header, so
  // 7 is too small for the short form and 15 for the long one. Adding 2^64 - 1 to an offset would
  // wrap around, so it must be compared with the bytes that are left.
  const struct {
    const char* what;
    Bytes data;
    std::vector<std::string> want;
  } cases[] = {
      {"32- and 64-bit sizes", concat({free, large, free}), {"free", "mdat", "free"}},
      {"size 0 runs to the end", concat({free, be(0, 4), bytes_of("mdat"), free}), {"free", "mdat"}},
      {"a size beyond the data stops", concat({free, be(100, 4), bytes_of("moof"), free}), {"free"}},
      {"a size below its header stops", concat({be(7, 4), bytes_of("moof"), free}), {}},
      {"a 64-bit size of 2^64 - 1", concat({be(1, 4), bytes_of("mdat"), be(~std::uint64_t{0}, 8), free}), {}},
      {"a 64-bit size below 16", concat({be(1, 4), bytes_of("mdat"), be(15, 8), free}), {}},
      {"a 64-bit size without its 8 bytes", concat({free, be(1, 4), bytes_of("mdat"), {0, 0}}), {"free"}},
      {"fewer than 8 bytes left", concat({free, {0, 0, 0, 8, 'f'}}), {"free"}},
  };
  for (const auto& c : cases) EXPECT_EQ(box_types(c.data), c.want) << c.what;
}

TEST(EmsgId3Message, KeepsTheMessageOfTheTwoId3SchemesOnly) {
  const Bytes tag = id3_tag("Song", "Band");
  // emsg_id3_message takes the body of the box, so the 8 bytes of size and type are cut off. The
  // span points into the table row, which outlives its use in the loop.
  const auto body = [](const Bytes& b) { return std::span(b).subspan(8); };
  // An empty message is a result and differs from no message. The scheme has to match in full and
  // in case. Each cut row stops just short of a required part, such as 15 of the 16 fixed bytes,
  // where a reader without a length check would run past the end.
  const struct {
    const char* what;
    Bytes box;
    std::optional<Bytes> want;
  } cases[] = {
      {"version 0, AOM scheme", emsg_v0(kAomId3Scheme, tag), tag},
      {"version 1, Apple scheme", emsg_v1(kAppleId3Scheme, tag), tag},
      {"version 1, an empty message", emsg_v1(kAomId3Scheme, {}), Bytes{}},
      {"another scheme", emsg_v0("urn:scte:scte35:2013:bin", tag), std::nullopt},
      {"the scheme with a longer ending", emsg_v0(std::string(kAomId3Scheme) + "x", tag), std::nullopt},
      {"the scheme in upper case", emsg_v1("HTTPS://AOMEDIA.ORG/EMSG/ID3", tag), std::nullopt},
      {"version 2", box("emsg", concat({{2, 0, 0, 0}, bytes_of(kAomId3Scheme), {0, 0}, Bytes(20, 0)})), std::nullopt},
      {"version 0 without a NUL", box("emsg", concat({{0, 0, 0, 0}, bytes_of(kAomId3Scheme)})), std::nullopt},
      {"version 0 without its 16 fixed bytes",
       box("emsg", concat({{0, 0, 0, 0}, bytes_of(kAomId3Scheme), {0}, {0}, Bytes(15, 0)})), std::nullopt},
      {"version 0, nothing after the scheme's NUL", box("emsg", concat({{0, 0, 0, 0}, bytes_of(kAomId3Scheme), {0}})),
       std::nullopt},
      {"version 1 shorter than its fixed fields", box("emsg", concat({{1, 0, 0, 0}, Bytes(19, 0)})), std::nullopt},
      {"version 1 without the value's NUL", box("emsg", concat({{1, 0, 0, 0}, Bytes(20, 0), bytes_of(kAomId3Scheme), {0}, {'v'}})),
       std::nullopt},
      {"fewer than 4 bytes", box("emsg", {0, 0}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = emsg_id3_message(body(c.box));
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.what;
    // The presence check above does not end the loop body, so both sides are tested again before
    // they are dereferenced.
    if (got && c.want) {
      EXPECT_EQ(Bytes(got->begin(), got->end()), *c.want) << c.what;
    }
  }
}

// Content outranks the name: a moof or ftyp box or the start of a transport stream settles the
// kind, and the address is asked only after that.
TEST(SegmentKind, ByTheFirstBoxTheTsStartAndThenTheName) {
  const Bytes styp = box("styp", bytes_of("msdh"));
  const Bytes ts = read_material("ts/seg0.ts");
  const Bytes adts = read_material("raw/seg0.adts");
  // The ending is compared without regard to case and without the query, so SEG1.TS?token=1 counts
  // as .ts. It must end the last part of the path: in x.ts/seg1 it does not count. A styp box
  // leaves the choice to the name here, although demux_segment, which gets no address, takes it as
  // fMP4.
  const struct {
    const char* what;
    Bytes bytes;
    std::string_view address;
    SegmentKind want;
  } cases[] = {
      {"moof first", box("moof", {}), "http://a/seg.aac", SegmentKind::Fmp4},
      {"ftyp first", read_material("fmp4/init.mp4"), "x", SegmentKind::Fmp4},
      {"a transport stream under any name", ts, "http://a/seg.aac", SegmentKind::MpegTs},
      {"styp is told only by its name", styp, "http://a/seg1.aac", SegmentKind::Raw},
      {"styp named .m4s", styp, "http://a/seg1.m4s", SegmentKind::Fmp4},
      {"styp named .m4s with a query", styp, "http://a/seg1.M4S?x=1", SegmentKind::Fmp4},
      {"raw audio named .TS with a query", adts, "http://a/SEG1.TS?token=1", SegmentKind::MpegTs},
      {"raw audio named .aac", adts, "http://a/seg1.aac", SegmentKind::Raw},
      {"empty", {}, "http://a/seg1.ts", SegmentKind::MpegTs},
      {"a .ts inside the path only", adts, "http://a/x.ts/seg1", SegmentKind::Raw},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_kind(c.bytes, c.address), c.want) << c.what;
  EXPECT_EQ(to_string(SegmentKind::MpegTs), "MpegTs");
  EXPECT_EQ(to_string(SegmentKind::Fmp4), "Fmp4");
  EXPECT_EQ(to_string(SegmentKind::Raw), "Raw");
}

TEST(DemuxSegment, ReducesTransportStreamsToTheirAudio) {
  const Bytes ts = read_material("ts/seg2.ts");
  const Bytes want = read_material("ts/seg2.adts");
  EXPECT_EQ(demux_segment(ts, false).audio, want);
  EXPECT_EQ(demux_segment(ts, true).audio, want);  // a transport stream wins over the map
  // Eleven bytes that are not the 0x47 sync byte stand in front, so the start of the first packet
  // has to be searched for.
  EXPECT_EQ(demux_segment(concat({Bytes(11, 0x55), ts}), false).audio, want);
}

TEST(DemuxSegment, PassesFragmentedMp4OnWholeWithItsEmsgTitles) {
  const auto names = material_segments("emsg", ".m4s");
  // Without this check an empty folder would let the loop pass without testing anything.
  ASSERT_GE(names.size(), 4u);
  for (std::size_t n = 0; n < names.size(); ++n) {
    const Bytes seg = read_material(names[n]);
    // This confirms that the material has its emsg box second, after styp. at() throws when there
    // are fewer boxes.
    ASSERT_EQ(box_types(seg).at(1), "emsg") << names[n];
    const DemuxedSegment out = demux_segment(seg, false);  // styp first: fMP4 even without the map
    EXPECT_EQ(out.audio, seg) << names[n];
    // The title carries the segment's number, so the names must come in that order for n to match.
    EXPECT_EQ(out.records, (std::vector<NowPlaying>{record("Emsg " + std::to_string(n), "Emsg Band")})) << names[n];
  }
  // ffmpeg's own segments have no emsg; an emsg inside another box is not seen.
  const Bytes plain = read_material("fmp4/seg1.m4s");
  const DemuxedSegment out = demux_segment(plain, true);
  EXPECT_EQ(out.audio, plain);
  EXPECT_TRUE(out.records.empty());
  // The walk covers top-level boxes only, so an emsg box inside moof yields no record.
  const Bytes nested = box("moof", emsg_v0(kAomId3Scheme, id3_tag("Hidden", "Band")));
  EXPECT_TRUE(demux_segment(nested, false).records.empty());
  // A walk that stops at a bad size keeps the records before it and all the bytes.
  const Bytes cut = concat({emsg_v1(kAppleId3Scheme, id3_tag("Kept", "Band")), be(1000, 4), bytes_of("mdat")});
  const DemuxedSegment cut_out = demux_segment(cut, false);
  EXPECT_EQ(cut_out.audio, cut);
  EXPECT_EQ(cut_out.records, (std::vector<NowPlaying>{record("Kept", "Band")}));
  // With the map known, bytes that look like nothing are fMP4 too.
  EXPECT_EQ(demux_segment(bytes_of("????"), true).audio, bytes_of("????"));
  EXPECT_TRUE(demux_segment({}, true).audio.empty());
}

// The audio is the input byte for byte at every cut, and the title survives exactly when the whole
// emsg box lies before the cut.
TEST(DemuxSegment, DamagedFragmentedMp4KeepsItsBytesAndTheWholeBoxesBefore) {
  const Bytes seg = read_material("emsg/seg1.m4s");
  const std::vector<NowPlaying> titled = {record("Emsg 1", "Emsg Band")};
  // styp, then the emsg box, then sidx, moof, mdat.
  Mp4BoxWalker walker(seg);
  walker.next();
  const auto emsg = walker.next();
  ASSERT_TRUE(emsg);
  // The body is a view into seg, so the pointer difference is its offset in the file. Taking off
  // the 8-byte header gives the start of the box.
  const auto emsg_start = static_cast<std::size_t>(emsg->body.data() - seg.data()) - 8;
  const struct {
    const char* what;
    // The number of bytes kept from the front. emsg_start + 10 leaves the header and two bytes of
    // the body, so the box claims more than is there.
    std::size_t keep;
    bool titled;
  } cuts[] = {
      {"cut inside styp", 20, false},
      {"cut inside the emsg box", emsg_start + 10, false},
      {"cut inside mdat", seg.size() - 100, true},
      {"cut by one byte", seg.size() - 1, true},
  };
  for (const auto& c : cuts) {
    const Bytes cut(seg.begin(), seg.begin() + static_cast<std::ptrdiff_t>(c.keep));
    const DemuxedSegment out = demux_segment(cut, true);
    EXPECT_EQ(out.audio, cut) << c.what;
    EXPECT_EQ(out.records, c.titled ? titled : std::vector<NowPlaying>{}) << c.what;
  }
  // Garbage in front: passed on whole with the map known, but no box is
  // believed after it.
  const Bytes shifted = concat({{0, 0, 0}, seg});
  const DemuxedSegment out = demux_segment(shifted, true);
  EXPECT_EQ(out.audio, shifted);
  EXPECT_TRUE(out.records.empty());
}

TEST(DemuxSegment, StripsTheId3TagsOfRawSegments) {
  for (const std::string& name : material_segments("raw", ".aac")) {
    const DemuxedSegment out = demux_segment(read_material(name), false);
    // Each .aac file has a partner with the expected audio: cutting 4 characters turns
    // raw/seg0.aac into raw/seg0, and .adts is added.
    EXPECT_EQ(out.audio, read_material(name.substr(0, name.size() - 4) + ".adts")) << name;
    EXPECT_EQ(out.records, (std::vector<NowPlaying>{record("Raw Song", "Raw Band")})) << name;
  }
  // A segment that is nothing but a tag has no audio and still gives its record, so empty audio
  // does not mean that there is nothing to report.
  const DemuxedSegment only_tag = demux_segment(id3_tag("Only", "Tag"), false);
  EXPECT_TRUE(only_tag.audio.empty());
  EXPECT_EQ(only_tag.records, (std::vector<NowPlaying>{record("Only", "Tag")}));
  EXPECT_TRUE(demux_segment({}, false).audio.empty());
}

}  // namespace
}  // namespace quillarden::stream::hls
