/*
 * Maps an FFmpeg codec id to fixed text through one switch, with both byte orders of a PCM format
 * sharing a name.
 */
#include "stream/decode/codec_names.hpp"

namespace quillarden::stream::decode {

std::string codec_display_name(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE: return "PCM 32-bit";
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE: return "PCM 24-bit";
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE: return "PCM 16-bit";
    case AV_CODEC_ID_PCM_U8: return "PCM 8-bit";
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE: return "PCM 32-bit Float";
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: return "PCM 64-bit Float";
    case AV_CODEC_ID_PCM_ALAW: return "PCM A-law";
    case AV_CODEC_ID_PCM_MULAW: return "PCM u-law";
    case AV_CODEC_ID_VORBIS: return "Vorbis";
    case AV_CODEC_ID_OPUS: return "Opus";
    case AV_CODEC_ID_MP3: return "MP3";
    case AV_CODEC_ID_AAC: return "AAC";
    case AV_CODEC_ID_FLAC: return "FLAC";
    case AV_CODEC_ID_ALAC: return "ALAC";
    // make_decoder builds its error from this text as well, so a codec without its own case is
    // reported there as "Unsupported codec: Audio".
    default: return "Audio";
  }
}

}  // namespace quillarden::stream::decode
