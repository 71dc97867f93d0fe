/*
 * Translates between the two descriptions of an AAC stream: the AudioSpecificConfig bit string and
 * the ADTS frame header. A parsed config goes through adts_config_for to the fields that
 * make_adts_header packs, while the config of a parsed ADTS header goes back through
 * audio_specific_config_for. Both formats store a frequency as an index into the same table. The
 * functions keep no state between calls.
 */
#include "stream/decode/aac_config.hpp"

namespace quillarden::stream::decode {

namespace {

// The position is the index value stored in the streams, 44100 being 4, so the order must not
// change.
constexpr std::array<std::uint32_t, 13> kFrequencies = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                        22050, 16000, 12000, 11025, 8000,  7350};

// Most significant bit first.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> take(unsigned count) {
    // A field that does not fit whole gives nullopt and leaves pos_ where it was.
    if (pos_ + count > bytes_.size() * 8) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++pos_) {
      v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    }
    return v;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::uint32_t> aac_frequency(std::uint8_t index) {
  if (index >= kFrequencies.size()) return std::nullopt;
  return kFrequencies[index];
}

std::optional<std::uint8_t> aac_frequency_index(std::uint32_t frequency) {
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    if (kFrequencies[i] == frequency) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::optional<AudioSpecificConfig> parse_audio_specific_config(std::span<const std::uint8_t> bytes) {
  BitReader bits(bytes);
  AudioSpecificConfig asc;
  auto type = bits.take(5);
  if (!type) return std::nullopt;
  asc.object_type = *type;
  // 31 is an escape: six more bits follow, giving object types 32 to 95.
  if (asc.object_type == 31) {
    auto ext = bits.take(6);
    if (!ext) return std::nullopt;
    asc.object_type = 32 + *ext;
  }
  auto index = bits.take(4);
  if (!index) return std::nullopt;
  asc.frequency_index = static_cast<std::uint8_t>(*index);
  if (*index == 15) {
    auto explicit_frequency = bits.take(24);
    if (!explicit_frequency) return std::nullopt;
    asc.frequency = *explicit_frequency;
  } else if (auto f = aac_frequency(asc.frequency_index)) {
    asc.frequency = *f;
  } else {
    return std::nullopt;  // 13 and 14 are reserved
  }
  // Input that ends before these bits still parses; the field is simply not assigned, and
  // adts_config_for refuses a config without a channel value.
  if (auto channels = bits.take(4)) asc.channel_config = static_cast<std::uint8_t>(*channels);
  return asc;
}

std::optional<AdtsHeader> parse_adts_header(std::span<const std::uint8_t> b) {
  // The mask 0xF6 tests the last four sync bits and the two layer bits. It leaves out the MPEG
  // version and CRC bits, so F0, F1, F8 and F9 all pass.
  if (b.size() < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return std::nullopt;
  AdtsHeader h;
  h.config.profile = static_cast<std::uint8_t>(b[2] >> 6);
  h.config.frequency_index = static_cast<std::uint8_t>((b[2] >> 2) & 0x0F);
  h.config.channel_config = static_cast<std::uint8_t>(((b[2] & 1) << 2) | (b[3] >> 6));
  h.header_length = (b[1] & 1) ? 7 : 9;
  // The 13-bit length is spread over three bytes as 2, 8 and 3 bits. It counts the header too,
  // which is why a value below header_length is rejected.
  h.frame_length = (static_cast<std::size_t>(b[3] & 3) << 11) | (static_cast<std::size_t>(b[4]) << 3) | (b[5] >> 5);
  if (h.config.frequency_index >= kFrequencies.size() || h.frame_length < h.header_length) return std::nullopt;
  return h;
}

std::optional<std::array<std::uint8_t, 7>> make_adts_header(const AdtsConfig& c, std::size_t payload_length) {
  const std::size_t length = payload_length + 7;
  // The limits are the widths of the header's fields. The length includes the 7 header bytes, so
  // the largest payload is 8184 bytes.
  if (length > 0x1FFF || c.profile > 3 || c.frequency_index > 15 || c.channel_config > 7) return std::nullopt;
  return std::array<std::uint8_t, 7>{
      0xFF,
      0xF1,  // MPEG-4, layer 0, no CRC
      static_cast<std::uint8_t>((c.profile << 6) | (c.frequency_index << 2) | 0x02 | (c.channel_config >> 2)),
      static_cast<std::uint8_t>(((c.channel_config & 3) << 6) | 0x3C | (length >> 11)),
      static_cast<std::uint8_t>((length >> 3) & 0xFF),
      static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC,  // rest of buffer fullness 0x7FF, one raw data block
  };
}

std::optional<AdtsConfig> adts_config_for(const AudioSpecificConfig& asc) {
  AdtsConfig c;
  // The two-bit profile holds the object type minus one, which cannot express 5 (SBR) or 29 (PS).
  // Both are therefore labelled as AAC LC, profile 1.
  if (asc.object_type == 5 || asc.object_type == 29) {
    c.profile = 1;
  } else if (asc.object_type >= 1 && asc.object_type <= 4) {
    c.profile = static_cast<std::uint8_t>(asc.object_type - 1);
  } else {
    return std::nullopt;
  }
  // Index 15 means the frequency was written out in full, which has no counterpart here unless the
  // table holds it: 44100 becomes index 4, 44000 gives nullopt.
  auto index = asc.frequency_index == 15 ? aac_frequency_index(asc.frequency)
                                         : std::optional<std::uint8_t>(asc.frequency_index);
  if (!index || !asc.channel_config || *asc.channel_config > 7) return std::nullopt;
  c.frequency_index = *index;
  c.channel_config = *asc.channel_config;
  return c;
}

std::array<std::uint8_t, 2> audio_specific_config_for(const AdtsConfig& a) {
  // Profile 1, frequency index 4 and two channels give object type 2 and the bytes 12 10.
  const unsigned object_type = a.profile + 1u;
  return {static_cast<std::uint8_t>((object_type << 3) | (a.frequency_index >> 1)),
          static_cast<std::uint8_t>(((a.frequency_index & 1) << 7) | (a.channel_config << 3))};
}

}  // namespace quillarden::stream::decode
