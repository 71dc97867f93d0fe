// The transport stream reader and demultiplexer on arbitrary bytes. Bit 0 of
// the first byte says whether the playlist names an initialisation segment;
// bit 1 puts a PAT and a PMT (ADTS AAC on PID 0x100, ID3 on PID 0x101) in
// front, so that runs soon reach the payload pass with tables; the rest is
// the segment. Every packet must lie inside the data, the audio can never
// be longer than the segment, and a shifted copy (garbage in front) must
// demultiplex the same once its start is found.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <vector>

#include "stream/hls/segment.hpp"
#include "stream/hls/ts_demux.hpp"
#include "stream/hls/ts_packets.hpp"

using namespace quillarden::stream::hls;

namespace {

// A packet of `head` filled up with 0xFF stuffing.
template <std::size_t N>
constexpr std::array<std::uint8_t, kTsPacketSize> packet(const std::uint8_t (&head)[N]) {
  std::array<std::uint8_t, kTsPacketSize> p{};
  p.fill(0xFF);
  std::copy(head, head + N, p.begin());
  return p;
}

constexpr std::uint8_t kPat[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kPmt[] = {0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1,
                                 0x00, 0xF0, 0x00, 0x0F, 0xE1, 0x00, 0xF0, 0x00, 0x15, 0xE1, 0x01, 0xF0, 0x00, 0x00,
                                 0x00, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool init_known = (data[0] & 1) != 0;
  std::vector<std::uint8_t> bytes;
  if ((data[0] & 2) != 0) {
    for (const auto& p : {packet(kPat), packet(kPmt)}) bytes.insert(bytes.end(), p.begin(), p.end());
  }
  bytes.insert(bytes.end(), data + 1, data + size);
  const std::span<const std::uint8_t> segment(bytes);

  const auto start = ts_start(segment);
  if (start && (*start >= segment.size() || segment[*start] != kTsSync)) std::abort();

  std::size_t packets = 0;
  TsPacketReader reader(segment);
  while (const auto packet = reader.next()) {
    if (packet->payload.empty() || packet->payload.size() > 184 || packet->pid > 0x1FFF) std::abort();
    if (packet->payload.data() < segment.data() || packet->payload.data() + packet->payload.size() > segment.data() + segment.size())
      std::abort();
    if (++packets > segment.size() / kTsPacketSize) std::abort();
    if (const auto pes = pes_payload(packet->payload); pes && pes->size() > packet->payload.size()) std::abort();
  }

  const DemuxedSegment ts = demux_ts(segment);
  if (ts.audio.size() > segment.size()) std::abort();
  if (demux_segment(segment, init_known).audio.size() > segment.size()) std::abort();
  // Zeros in front of a stream with five sync bytes at its start: found
  // behind them, and the same audio and records come out.
  bool five_syncs = segment.size() > 4 * kTsPacketSize + 8;
  for (std::size_t k = 0; k <= 4 && five_syncs; ++k) five_syncs = segment[k * kTsPacketSize] == kTsSync;
  if (five_syncs) {
    const std::size_t garbage = 1 + data[0] % 8;
    std::vector<std::uint8_t> shifted(garbage, 0);
    shifted.insert(shifted.end(), segment.begin(), segment.end());
    if (ts_start(shifted) != garbage) std::abort();
    const DemuxedSegment again = demux_segment(shifted, init_known);
    if (again.audio != ts.audio || again.records != ts.records) std::abort();
  }
  (void)segment_kind(segment, "http://radio.example/seg.TS?x");
  return 0;
}
