// MPEG transport stream packets (ISO/IEC 13818-1) over a segment's bytes.
// Framing: 188-byte packets, each beginning with the sync byte 0x47; a 4-byte
// header (error flag, payload-unit-start flag, 13-bit PID, adaptation-field
// and payload flags), then an optional adaptation field whose first byte is
// its length, then the payload. Servers put garbage in front and cut
// segments short, so the reader locks on to three sync bytes 188 apart and,
// after a loss, moves on one byte at a time. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillarden::stream::hls {

inline constexpr std::size_t kTsPacketSize = 188;
inline constexpr std::uint8_t kTsSync = 0x47;

// Where a transport stream begins: 0 when byte 0 is a sync byte and so are
// bytes 188 and 376 as far as the data reaches (a segment of at most 188
// bytes beginning with 0x47 counts); otherwise the first offset o from 1 up,
// below min(max(n - 752, 0), 940), with five sync bytes 188 apart; none when
// neither holds. Pure.
std::optional<std::size_t> ts_start(std::span<const std::uint8_t> bytes);

// One packet with a payload; the payload is a view into the reader's data,
// never empty.
struct TsPacket {
  std::uint16_t pid = 0;
  bool unit_start = false;
  std::span<const std::uint8_t> payload;
};

// Yields the packets of `data` (the bytes from the stream's start on) that
// carry a payload: packets with the transport error flag, without the
// payload flag, or whose adaptation field (length 183 or more) leaves
// nothing are skipped. The data must outlive the reader. Owned by its caller.
class TsPacketReader {
 public:
  explicit TsPacketReader(std::span<const std::uint8_t> data) : data_(data) {}

  // The next packet, or none once fewer than 188 bytes are left. Always
  // advances: a bad sync byte costs one byte.
  std::optional<TsPacket> next();

 private:
  // Locked on: one sync byte per packet is enough. Not locked on: the byte
  // and those 188 and 376 further (as far as the data reaches) must be 0x47.
  bool at_packet() const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool synced_ = false;
};

// The bytes of a PES packet after its header, from a payload that begins the
// packet: more than 8 bytes, starting 00 00 01; the stream ids without the
// optional header (program stream map, padding, private stream 2, ECM, EMM,
// DSM-CC, H.222.1 type E, directory) start at byte 6, all others at 9 plus
// the header data length. None when the payload is shorter, begins otherwise
// or the header runs past it. The PES length field is not read: a payload
// runs to the end of its packet and continues in the PID's next packets.
// Pure.
std::optional<std::span<const std::uint8_t>> pes_payload(std::span<const std::uint8_t> payload);

}  // namespace quillarden::stream::hls
