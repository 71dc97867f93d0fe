// AAC configuration records: the AudioSpecificConfig (ISO/IEC 14496-3) and
// the 7-byte ADTS header (ISO/IEC 13818-7). Pure functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillarden::stream::decode {

// The leading fields of an AudioSpecificConfig.
struct AudioSpecificConfig {
  std::uint32_t object_type = 0;      // 31 escapes to 32 + 6 more bits
  std::uint8_t frequency_index = 0;   // 0 to 12, or 15 for an explicit frequency
  std::uint32_t frequency = 0;        // Hz
  std::optional<std::uint8_t> channel_config;  // absent when the bytes end first
};

// Parses the object type and frequency (and the channel configuration when
// present). Absent when the bytes are too short or the frequency index is
// 13 or 14.
std::optional<AudioSpecificConfig> parse_audio_specific_config(std::span<const std::uint8_t> bytes);

// The sampling frequency of an index 0 to 12; absent otherwise.
std::optional<std::uint32_t> aac_frequency(std::uint8_t index);
// The index of an exact table frequency; absent otherwise.
std::optional<std::uint8_t> aac_frequency_index(std::uint32_t frequency);

// What an ADTS header says about the stream.
struct AdtsConfig {
  std::uint8_t profile = 1;          // object type - 1 (1 = AAC-LC)
  std::uint8_t frequency_index = 4;  // 0 to 12
  std::uint8_t channel_config = 2;   // 0 to 7

  bool operator==(const AdtsConfig&) const = default;
};

struct AdtsHeader {
  AdtsConfig config;
  std::size_t header_length = 7;  // 9 with a CRC
  std::size_t frame_length = 0;   // header included
};

// Parses the ADTS header at the start of `bytes`; absent when there is none
// (no sync word, layer not 0, reserved frequency index, impossible length).
std::optional<AdtsHeader> parse_adts_header(std::span<const std::uint8_t> bytes);

// The ADTS header for one raw data block of `payload_length` bytes: MPEG-4,
// no CRC, private bit and the four copyright bits set, buffer fullness 0x7FF.
// Absent when the frame would not fit the 13-bit length field.
std::optional<std::array<std::uint8_t, 7>> make_adts_header(const AdtsConfig& config, std::size_t payload_length);

// The ADTS header fields for a stream configured by `asc`. HE-AAC (object
// type 5) and HE-AAC v2 (29) cannot be named in the 2-bit profile field: they
// are described by their AAC-LC core (profile 1, core frequency and channel
// configuration), which the decoder extends by itself. Absent for object
// types that ADTS cannot carry, a frequency outside the table or a channel
// configuration above 7.
std::optional<AdtsConfig> adts_config_for(const AudioSpecificConfig& asc);

// A 2-byte AudioSpecificConfig equal to what an ADTS header says.
std::array<std::uint8_t, 2> audio_specific_config_for(const AdtsConfig& adts);

}  // namespace quillarden::stream::decode
