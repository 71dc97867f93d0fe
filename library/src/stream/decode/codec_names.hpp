// The display names of codecs, as reports show them.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace quillarden::stream::decode {

// "MP3", "AAC", "PCM 16-bit", ...; "Audio" for any codec without a name of
// its own (signed 8-bit and unsigned wide PCM, planar PCM, MPEG layers I and
// II, ...). Pure.
std::string codec_display_name(AVCodecID codec);

}  // namespace quillarden::stream::decode
