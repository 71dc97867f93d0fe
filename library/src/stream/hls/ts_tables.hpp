// The program tables of a transport stream: the program association table
// (PID 0) names each program's map PID; a program map table lists the
// program's elementary streams with their stream types. Each table is read in
// place from the payload of the one packet that starts it (pointer field
// first); a section spread over packets is not reassembled and the CRC_32 is
// not checked. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillarden::stream::hls {

// Stream type of ID3 timed metadata carried in PES packets.
inline constexpr std::uint8_t kMetadataStreamType = 0x15;

// The map PIDs of the programs of a PAT payload, in table order (program 0,
// the network PID, left out). None when the section is not a PAT (table id
// 0) or its length field does not fit the bytes present.
std::optional<std::vector<std::uint16_t>> read_pat(std::span<const std::uint8_t> payload);

struct PmtStream {
  std::uint8_t stream_type = 0;
  std::uint16_t pid = 0;

  bool operator==(const PmtStream&) const = default;
};

// The elementary streams of a PMT payload, in table order. None when the
// section is not a PMT (table id 2), its length field does not fit the bytes
// present, or its program info runs past the section. An entry whose
// descriptors run past the loop is still taken and ends the loop.
std::optional<std::vector<PmtStream>> read_pmt(std::span<const std::uint8_t> payload);

// The audio stream to play: the first stream of the most preferred type
// present, by ADTS AAC (0x0F), LATM AAC (0x11), MPEG-4 audio (0x1C), MPEG-1
// audio (0x03), MPEG-2 audio (0x04), AC-3 (0x81), private audio (0x80). None
// when the program has none of them.
std::optional<std::uint16_t> preferred_audio_pid(std::span<const PmtStream> streams);

}  // namespace quillarden::stream::hls
