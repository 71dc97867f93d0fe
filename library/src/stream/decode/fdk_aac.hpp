// AAC, HE-AAC and HE-AAC v2 through fdk-aac, fed one ADTS frame per packet.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "stream/decode/decoder.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace quillarden::stream::decode {

// Output room for one decoded frame, in samples: 2048 frames (HE-AAC doubles
// the 1024 of its core) for up to 8 channels. A 5.1 HE-AAC frame needs 12288.
inline constexpr std::size_t kAacFrameRoom = 2048 * 8;

// Builds the decoder from the AudioSpecificConfig in `params` when it has at
// least 2 bytes, otherwise from their rate and channel count as AAC-LC.
// Packets that already start with their ADTS header (ADTS streams) go in as
// they are; raw packets (MP4) get a header made from that configuration.
// Fails with Unsupported when the configuration cannot be put in an ADTS
// header (no channel count, an object type or frequency ADTS cannot name).
std::expected<std::unique_ptr<Decoder>, MediaError> make_fdk_aac_decoder(const AVCodecParameters& params);

}  // namespace quillarden::stream::decode
