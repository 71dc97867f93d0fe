// Opus through libopus.
#pragma once

#include <expected>
#include <memory>

#include "stream/decode/decoder.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace quillarden::stream::decode {

// Needs a rate libopus accepts (8, 12, 16, 24 or 48 kHz) and 1 or 2 channels
// in `params`; fails with Unsupported otherwise.
std::expected<std::unique_ptr<Decoder>, MediaError> make_opus_decoder(const AVCodecParameters& params);

}  // namespace quillarden::stream::decode
