/*
 * Finds where 188-byte packets begin in a segment, walks them and strips their headers. ts_start
 * gives the offset where the reader's data should begin; the reader yields payload views, and
 * pes_payload takes the PES header off one whose unit_start is set. Nothing is copied, so the
 * views last only as long as the segment's bytes.
 */
#include "stream/hls/ts_packets.hpp"

#include <algorithm>
#include <array>

namespace quillarden::stream::hls {

namespace {

// The segment is searched this far for a start with five sync bytes.
constexpr std::size_t kSearchLimit = 940;

// Stream ids whose PES packets have no optional header: program stream map,
// padding, private stream 2, ECM, EMM, DSM-CC, H.222.1 type E, directory.
constexpr std::array<std::uint8_t, 8> kNoHeaderStreamIds = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};

}  // namespace

std::optional<std::size_t> ts_start(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const auto sync_at = [&](std::size_t i) { return bytes[i] == kTsSync; };
  if (n >= 1 && sync_at(0) && (n <= kTsPacketSize || sync_at(kTsPacketSize)) &&
      (n <= 2 * kTsPacketSize || sync_at(2 * kTsPacketSize)))
    return 0;
  const std::size_t span = 4 * kTsPacketSize;
  // Keeps the fifth sync byte inside the data: with n = 1000 the limit is 248, and o = 247 reads
  // byte 999 at most.
  const std::size_t limit = std::min(n > span ? n - span : 0, kSearchLimit);
  for (std::size_t o = 1; o < limit; ++o) {
    bool all = true;
    for (std::size_t k = 0; k <= 4 && all; ++k) all = sync_at(o + k * kTsPacketSize);
    if (all) return o;
  }
  return std::nullopt;
}

bool TsPacketReader::at_packet() const {
  if (data_[pos_] != kTsSync) return false;
  if (synced_) return true;
  for (std::size_t k = 1; k <= 2; ++k) {
    const std::size_t at = pos_ + k * kTsPacketSize;
    if (at < data_.size() && data_[at] != kTsSync) return false;
  }
  return true;
}

std::optional<TsPacket> TsPacketReader::next() {
  while (data_.size() - pos_ >= kTsPacketSize) {
    if (!at_packet()) {
      // Without the lock the next candidate must pass the three-byte check again, since 0x47 can
      // also occur inside a payload.
      synced_ = false;
      ++pos_;
      continue;
    }
    synced_ = true;
    const auto packet = data_.subspan(pos_, kTsPacketSize);
    pos_ += kTsPacketSize;

    const bool transport_error = (packet[1] & 0x80) != 0;
    const bool has_adaptation = (packet[3] & 0x20) != 0;
    const bool has_payload = (packet[3] & 0x10) != 0;
    if (transport_error || !has_payload) continue;
    std::size_t start = 4;
    if (has_adaptation) {
      const std::size_t length = packet[4];
      // Length 182 puts start at 187 and leaves one payload byte; 183 would put it at 188, the
      // packet's end.
      if (length >= 183) continue;
      start = 5 + length;
    }
    return TsPacket{static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]), (packet[1] & 0x40) != 0,
                    packet.subspan(start)};
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> pes_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 8 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return std::nullopt;
  if (std::ranges::find(kNoHeaderStreamIds, payload[3]) != kNoHeaderStreamIds.end()) return payload.subspan(6);
  // A header data length of 5 starts the data at byte 14. A start equal to the size gives an empty
  // view, not none.
  const std::size_t start = 9 + std::size_t{payload[8]};
  if (start > payload.size()) return std::nullopt;
  return payload.subspan(start);
}

}  // namespace quillarden::stream::hls
