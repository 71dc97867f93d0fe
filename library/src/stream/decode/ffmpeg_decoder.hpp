// FFmpeg's own decoders (MP3, FLAC, Vorbis, PCM) behind the Decoder interface.
#pragma once

#include <expected>
#include <memory>

#include "stream/decode/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quillarden::stream::decode {

// Opens FFmpeg decoder `codec` with `params`. Fails with the mapped error
// when FFmpeg refuses them.
std::expected<std::unique_ptr<Decoder>, MediaError> make_ffmpeg_decoder(const AVCodec& codec,
                                                                       const AVCodecParameters& params);

}  // namespace quillarden::stream::decode
