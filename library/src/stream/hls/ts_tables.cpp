#include "stream/hls/ts_tables.hpp"

#include <algorithm>
#include <array>

namespace quillarden::stream::hls {

namespace {

// The audio stream types, most preferred first: ADTS AAC, LATM AAC, MPEG-4
// audio, MPEG-1 audio, MPEG-2 audio, AC-3, private audio.
constexpr std::array<std::uint8_t, 7> kAudioPreference = {0x0F, 0x11, 0x1C, 0x03, 0x04, 0x81, 0x80};

std::uint16_t twelve_bits(std::span<const std::uint8_t> s, std::size_t at) {
  return static_cast<std::uint16_t>(((s[at] & 0x0F) << 8) | s[at + 1]);
}

std::uint16_t thirteen_bits(std::span<const std::uint8_t> s, std::size_t at) {
  return static_cast<std::uint16_t>(((s[at] & 0x1F) << 8) | s[at + 1]);
}

// The section of a table's first packet, after the pointer field, with its
// table id checked and its 12-bit section length L, which must lie between
// `min_length` and one more than the bytes present.
struct Section {
  std::span<const std::uint8_t> bytes;
  std::size_t length = 0;
};

std::optional<Section> open_section(std::span<const std::uint8_t> payload, std::uint8_t table_id,
                                    std::size_t min_length) {
  if (payload.empty()) return std::nullopt;
  const std::size_t start = std::size_t{payload[0]} + 1;
  if (start >= payload.size()) return std::nullopt;
  const auto section = payload.subspan(start);
  if (section.size() < 3 || section[0] != table_id) return std::nullopt;
  const std::size_t length = twelve_bits(section, 1);
  if (length < min_length || length - 1 > section.size()) return std::nullopt;
  return Section{section, length};
}

}  // namespace

std::optional<std::vector<std::uint16_t>> read_pat(std::span<const std::uint8_t> payload) {
  const auto section = open_section(payload, 0x00, 4);
  if (!section) return std::nullopt;
  std::vector<std::uint16_t> pids;
  const std::size_t entries = section->length < 9 ? 0 : (section->length - 9) / 4;
  for (std::size_t k = 0; k < entries; ++k) {
    const std::size_t at = 8 + 4 * k;
    const unsigned program = (section->bytes[at] << 8) | section->bytes[at + 1];
    if (program != 0) pids.push_back(thirteen_bits(section->bytes, at + 2));
  }
  return pids;
}

std::optional<std::vector<PmtStream>> read_pmt(std::span<const std::uint8_t> payload) {
  const auto section = open_section(payload, 0x02, 12);
  if (!section || section->bytes.size() < 12) return std::nullopt;
  const std::size_t info_length = twelve_bits(section->bytes, 10);
  if (section->length < 13 + info_length) return std::nullopt;
  // The loop ends at section byte L - 1, which open_section keeps inside the bytes.
  const auto loop = section->bytes.subspan(12 + info_length, section->length - 13 - info_length);
  std::vector<PmtStream> streams;
  std::size_t at = 0;
  while (loop.size() - at >= 5) {
    streams.push_back({loop[at], thirteen_bits(loop, at + 1)});
    const std::size_t descriptors = twelve_bits(loop, at + 3);
    if (descriptors > loop.size() - at - 5) break;
    at += 5 + descriptors;
  }
  return streams;
}

std::optional<std::uint16_t> preferred_audio_pid(std::span<const PmtStream> streams) {
  for (std::uint8_t type : kAudioPreference) {
    const auto it = std::ranges::find(streams, type, &PmtStream::stream_type);
    if (it != streams.end()) return it->pid;
  }
  return std::nullopt;
}

}  // namespace quillarden::stream::hls
