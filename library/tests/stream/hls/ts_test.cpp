// MPEG transport streams: finding the start, reading packets through damage,
// the tables, PES headers, and the demultiplexer against ffmpeg's segments.
#include <gtest/gtest.h>

#include <algorithm>

#include "stream/hls/hls_material.hpp"
#include "stream/hls/ts_demux.hpp"
#include "stream/hls/ts_packets.hpp"
#include "stream/hls/ts_tables.hpp"

namespace quillarden::stream::hls {
namespace {

using namespace test;

constexpr std::uint16_t kPmtPid = 0x1000;
constexpr std::uint16_t kAudioPid = 0x100;
constexpr std::uint16_t kMetaPid = 0x101;

// n bytes of zeros with sync bytes at the given offsets.
Bytes with_syncs(std::size_t n, std::initializer_list<std::size_t> at) {
  Bytes b(n, 0);
  for (std::size_t i : at) b[i] = 0x47;
  return b;
}

std::span<const std::uint8_t> tail(const Bytes& b, std::size_t n) { return std::span(b).last(std::min(n, b.size())); }
std::span<const std::uint8_t> head(const Bytes& b, std::size_t n) { return std::span(b).first(std::min(n, b.size())); }

bool starts_with(const Bytes& whole, std::span<const std::uint8_t> part) {
  return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.begin());
}
bool ends_with(const Bytes& whole, std::span<const std::uint8_t> part) {
  return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.end() - static_cast<std::ptrdiff_t>(part.size()));
}

NowPlaying record(std::string title, std::string artist) {
  return NowPlaying{std::move(title), std::move(artist), MetadataSource::Id3v2};
}

TEST(TsStart, QuickTestThenASearchForFiveSyncBytes) {
  const struct {
    const char* what;
    Bytes bytes;
    std::optional<std::size_t> want;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"one sync byte", {0x47}, 0},
      {"188 bytes beginning with 0x47", with_syncs(188, {0}), 0},
      {"three sync bytes 188 apart", with_syncs(377, {0, 188, 376}), 0},
      {"byte 188 not a sync byte, nothing to search", with_syncs(189, {0}), std::nullopt},
      {"byte 376 not a sync byte", with_syncs(377, {0, 188}), std::nullopt},
      {"5 bytes of garbage in front", with_syncs(758, {5, 193, 381, 569, 757}), 5},
      {"the same one byte short", with_syncs(757, {5, 193, 381, 569}), std::nullopt},
      {"four sync bytes are not enough", with_syncs(2000, {9, 197, 385, 573}), std::nullopt},
      {"the first of two starts", with_syncs(2000, {3, 7, 191, 195, 379, 383, 567, 571, 755, 759}), 3},
      {"the last offset searched is 939", with_syncs(2000, {939, 1127, 1315, 1503, 1691}), 939},
      {"offset 940 is not searched", with_syncs(2000, {940, 1128, 1316, 1504, 1692}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ts_start(c.bytes), c.want) << c.what;
}

TEST(TsPacketReader, SkipsDamageAndResyncsByteByByte) {
  const Bytes payload(184, 0xAB);
  const Bytes stream = concat({
      ts_packet(0x20, true, payload),
      ts_packet(0x21, false, payload, {.transport_error = true}),
      ts_packet(0x22, false, {}, {.payload = false}),
      ts_packet(0x23, false, Bytes(0, 0)),  // adaptation field of 183 bytes: no payload
      ts_packet(0x24, false, {1, 2, 3}),
      {0x00, 0x47, 0x47},  // garbage with sync bytes inside
      ts_packet(0x25, true, payload),
      ts_packet(0x26, false, payload),
      Bytes(100, 0x47),  // a cut-off packet at the end
  });
  TsPacketReader reader(stream);
  std::vector<std::pair<std::uint16_t, std::size_t>> seen;
  while (const auto packet = reader.next()) seen.emplace_back(packet->pid, packet->payload.size());
  const std::vector<std::pair<std::uint16_t, std::size_t>> want = {{0x20, 184}, {0x24, 3}, {0x25, 184}, {0x26, 184}};
  EXPECT_EQ(seen, want);
}

TEST(PesPayload, StartsAfterTheHeaderTheStreamIdCalls) {
  const struct {
    const char* what;
    Bytes payload;
    std::optional<Bytes> want;
  } cases[] = {
      {"audio with a PTS", pes(0xC0, {9, 9}), Bytes{9, 9}},
      {"padding has no optional header", concat({{0, 0, 1, 0xBE, 0, 4}, {7, 7, 7, 7}}), Bytes{7, 7, 7, 7}},
      {"private stream 2 has none either", concat({{0, 0, 1, 0xBF, 0, 3}, {1, 2, 3}}), Bytes{1, 2, 3}},
      {"header data length to the very end", {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 3, 1, 2, 3}, Bytes{}},
      {"header data length beyond the payload", {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 4, 1, 2, 3}, std::nullopt},
      {"8 bytes are too few", {0, 0, 1, 0xBE, 0, 0, 1, 2}, std::nullopt},
      {"no start code", {0, 0, 2, 0xC0, 0, 0, 0x80, 0x80, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = pes_payload(c.payload);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got && c.want) {
      EXPECT_EQ(Bytes(got->begin(), got->end()), *c.want) << c.what;
    }
  }
}

TEST(TsTables, ReadPatAndPmtAndPreferTheAudio) {
  EXPECT_EQ(read_pat(pat({{0, 0x10}, {1, kPmtPid}, {2, 0x1001}})), (std::vector<std::uint16_t>{kPmtPid, 0x1001}));
  Bytes cut = pat({{1, kPmtPid}});
  cut.resize(cut.size() - 6);  // the section length now runs past the bytes
  EXPECT_EQ(read_pat(cut), std::nullopt);
  Bytes pointer_past_end = pat({{1, kPmtPid}});
  pointer_past_end[0] = static_cast<std::uint8_t>(pointer_past_end.size() - 1);
  EXPECT_EQ(read_pat(pointer_past_end), std::nullopt);
  EXPECT_EQ(read_pat(pmt({{0x0F, kAudioPid}})), std::nullopt);  // a PMT is no PAT

  const auto streams = read_pmt(pmt({{0x1B, 0x200}, {0x03, 0x300}, {0x0F, 0x301}, {0x0F, 0x302}}));
  ASSERT_TRUE(streams);
  EXPECT_EQ(preferred_audio_pid(*streams), 0x301);  // AAC before the MP3 listed first
  EXPECT_EQ(preferred_audio_pid(*read_pmt(pmt({{0x80, 0x400}, {0x81, 0x401}}))), 0x401);
  EXPECT_EQ(preferred_audio_pid(*read_pmt(pmt({{0x1B, 0x200}, {0x15, 0x201}}))), std::nullopt);

  // Program info longer than the section: the loop length would be negative.
  Bytes bad_info = pmt({{0x0F, kAudioPid}});
  bad_info[11] = 0xF0 | 0x0F;
  EXPECT_EQ(read_pmt(bad_info), std::nullopt);
  // An entry whose descriptors run past the loop is taken and ends it.
  Bytes long_descriptors = pmt({{0x0F, kAudioPid}, {0x03, 0x300}});
  long_descriptors[1 + 12 + 3] = 0xF0 | 0x0F;
  EXPECT_EQ(read_pmt(long_descriptors), (std::vector<PmtStream>{{0x0F, kAudioPid}}));
}

// A segment of `packets` after a PAT and a PMT of `streams`.
Bytes segment(std::initializer_list<Stream> streams, std::initializer_list<Bytes> packets) {
  Bytes out = concat({ts_packet(0, true, pat({{1, kPmtPid}})), ts_packet(kPmtPid, true, pmt(streams))});
  for (const Bytes& p : packets) out = concat({out, p});
  return out;
}

TEST(DemuxTs, GathersTheAudioPesPayloadsAndTheTimedId3) {
  const Bytes tag1 = id3_tag("One", "Band");
  const Bytes tag2 = id3_tag("Two", "Band");
  const Bytes two_tags = concat({tag1, tag2});
  const Bytes ts = segment({{0x15, kMetaPid}, {0x0F, kAudioPid}, {0x15, 0x102}},
                           {
                               ts_packet(kAudioPid, true, pes(0xC0, {1, 2, 3})),
                               ts_packet(kAudioPid, false, {4, 5}),
                               ts_packet(0x1FFF, false, {6}),  // another PID
                               ts_packet(kMetaPid, true, pes(0xBD, Bytes(two_tags.begin(), two_tags.begin() + 50))),
                               ts_packet(kMetaPid, false, Bytes(two_tags.begin() + 50, two_tags.end())),
                               ts_packet(kAudioPid, true, {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 50, 1, 2}),  // header past the packet
                               ts_packet(kAudioPid, false, {7}),
                               ts_packet(0x102, true, pes(0xBD, id3_tag("Three", "Other"))),
                           });
  const DemuxedSegment out = demux_ts(ts);
  EXPECT_EQ(out.audio, (Bytes{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(out.records, (std::vector<NowPlaying>{record("One", "Band"), record("Two", "Band"), record("Three", "Other")}));
}

TEST(DemuxTs, OneCollectingStateServesAllMetadataPids) {
  // A continuation on a metadata PID after another metadata PID began a
  // payload goes to the latest payload; a start without a PES header stops it.
  const Bytes tag = id3_tag("Whole", "Band");
  const Bytes ts = segment({{0x0F, kAudioPid}, {0x15, kMetaPid}, {0x15, 0x102}},
                           {
                               ts_packet(kMetaPid, true, pes(0xBD, Bytes(tag.begin(), tag.begin() + 20))),
                               ts_packet(0x102, false, Bytes(tag.begin() + 20, tag.end())),
                               ts_packet(0x102, true, {1, 2, 3}),
                               ts_packet(kMetaPid, false, tag),
                           });
  EXPECT_EQ(demux_ts(ts).records, (std::vector<NowPlaying>{record("Whole", "Band")}));
}

TEST(DemuxTs, WithoutTablesTheFirstMpegAudioPesChoosesThePid) {
  const Bytes ts = concat({
      ts_packet(0x300, false, {9, 9}),
      ts_packet(0x301, true, pes(0xE0, {8})),  // video
      ts_packet(0x302, true, pes(0xC0, {1, 2})),
      ts_packet(0x301, true, pes(0xC0, {7})),
      ts_packet(0x302, false, {3}),
  });
  EXPECT_EQ(demux_ts(ts).audio, (Bytes{1, 2, 3}));
  EXPECT_TRUE(demux_ts(segment({{0x1B, 0x200}}, {ts_packet(0x200, true, pes(0xE0, {1}))})).audio.empty());
}

TEST(DemuxTs, GivesFfmpegsOwnAudioOfItsSegments) {
  const auto names = material_segments("ts", ".ts");
  ASSERT_GE(names.size(), 4u);
  for (const std::string& name : names) {
    const Bytes want = read_material(name.substr(0, name.size() - 3) + ".adts");
    const DemuxedSegment out = demux_ts(read_material(name));
    EXPECT_EQ(out.audio, want) << name;
    EXPECT_TRUE(out.records.empty()) << name;
  }
  // The PMT lists MP3 before AAC: the AAC stream is the one.
  EXPECT_EQ(demux_ts(read_material("mp3aac.ts")).audio, read_material("mp3aac.adts"));
}

TEST(DemuxTs, ReadsTimedId3CopiedByFfmpeg) {
  std::vector<NowPlaying> records;
  for (const std::string& name : material_segments("id3ts", ".ts")) {
    const DemuxedSegment out = demux_ts(read_material(name));
    EXPECT_FALSE(out.audio.empty()) << name;
    records.insert(records.end(), out.records.begin(), out.records.end());
  }
  EXPECT_EQ(records, (std::vector<NowPlaying>{record("Tag 0", "Seed Band"), record("Tag 1", "Seed Band"),
                                              record("Tag 2", "Seed Band"), record("Tag 3", "Seed Band")}));
}

TEST(DemuxTs, DamagedCopiesGiveWhatIsLeft) {
  const Bytes ts = read_material("ts/seg1.ts");
  ASSERT_GT(ts.size(), 5000u);
  const Bytes full = demux_ts(ts).audio;

  // Garbage in front is found past by ts_start.
  const Bytes shifted = concat({Bytes{0x47, 0x12, 0x47, 0x00, 0x99}, ts});
  ASSERT_EQ(ts_start(shifted), 5u);
  EXPECT_EQ(demux_ts(std::span(shifted).subspan(5)).audio, full);

  // Cut short anywhere: a prefix of the audio.
  for (std::size_t end : {ts.size() - 1, ts.size() - 188, ts.size() / 2 + 77, std::size_t{400}}) {
    const Bytes cut = demux_ts(std::span(ts).first(end)).audio;
    EXPECT_TRUE(starts_with(full, cut)) << end;
    EXPECT_LT(cut.size(), full.size()) << end;
  }

  // Bytes cut out of the middle: the reader resyncs and the rest follows.
  Bytes holed(ts.begin(), ts.begin() + 3000);
  holed.insert(holed.end(), ts.begin() + 3333, ts.end());
  const Bytes out = demux_ts(holed).audio;
  EXPECT_TRUE(starts_with(full, head(out, 2000)));
  EXPECT_TRUE(ends_with(full, tail(out, 5000)));
}

}  // namespace
}  // namespace quillarden::stream::hls
