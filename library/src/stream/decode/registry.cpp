/*
 * Maps codec ids to functions that build a decoder from a track's parameters.
 * make_decoder_registry fills the map from a table of FFmpeg decoder names and then adds the
 * fdk-aac and libopus factories. A caller gets a factory from find() and calls it to create the
 * decoder.
 */
#include "stream/decode/registry.hpp"

#include <array>
#include <utility>

#include "stream/decode/fdk_aac.hpp"
#include "stream/decode/ffmpeg_decoder.hpp"
#include "stream/decode/opus.hpp"

namespace quillarden::stream::decode {

namespace {

// The lambda keeps only the pointer, so the name must outlive the factory; the string literals in
// kFfmpegDecoders do. FFmpeg is asked for the decoder when the factory is called, so a name its
// build lacks gives Unsupported then and does not stop the registry from being built.
DecoderFactory ffmpeg_factory(const char* decoder_name) {
  return [decoder_name](const AVCodecParameters& params) -> std::expected<std::unique_ptr<Decoder>, MediaError> {
    const AVCodec* codec = avcodec_find_decoder_by_name(decoder_name);
    if (codec == nullptr) return std::unexpected(MediaError{MediaErrorKind::Unsupported, "decoder not built in"});
    return make_ffmpeg_decoder(*codec, params);
  };
}

// FFmpeg's decoder names, fixed so that no other decoder of the same codec
// (an external library's) is picked up.
constexpr std::array<std::pair<AVCodecID, const char*>, 23> kFfmpegDecoders = {{
    {AV_CODEC_ID_FLAC, "flac"},
    {AV_CODEC_ID_MP3, "mp3float"},
    {AV_CODEC_ID_PCM_S32LE, "pcm_s32le"},
    {AV_CODEC_ID_PCM_S32BE, "pcm_s32be"},
    {AV_CODEC_ID_PCM_U32LE, "pcm_u32le"},
    {AV_CODEC_ID_PCM_U32BE, "pcm_u32be"},
    {AV_CODEC_ID_PCM_S24LE, "pcm_s24le"},
    {AV_CODEC_ID_PCM_S24BE, "pcm_s24be"},
    {AV_CODEC_ID_PCM_U24LE, "pcm_u24le"},
    {AV_CODEC_ID_PCM_U24BE, "pcm_u24be"},
    {AV_CODEC_ID_PCM_S16LE, "pcm_s16le"},
    {AV_CODEC_ID_PCM_S16BE, "pcm_s16be"},
    {AV_CODEC_ID_PCM_U16LE, "pcm_u16le"},
    {AV_CODEC_ID_PCM_U16BE, "pcm_u16be"},
    {AV_CODEC_ID_PCM_S8, "pcm_s8"},
    {AV_CODEC_ID_PCM_U8, "pcm_u8"},
    {AV_CODEC_ID_PCM_F32LE, "pcm_f32le"},
    {AV_CODEC_ID_PCM_F32BE, "pcm_f32be"},
    {AV_CODEC_ID_PCM_F64LE, "pcm_f64le"},
    {AV_CODEC_ID_PCM_F64BE, "pcm_f64be"},
    {AV_CODEC_ID_PCM_ALAW, "pcm_alaw"},
    {AV_CODEC_ID_PCM_MULAW, "pcm_mulaw"},
    {AV_CODEC_ID_VORBIS, "vorbis"},
}};

}  // namespace

// The result points into the map, so it must not be used after the registry is gone.
const DecoderFactory* DecoderRegistry::find(AVCodecID codec) const {
  auto it = factories_.find(codec);
  return it == factories_.end() ? nullptr : &it->second;
}

DecoderRegistry make_decoder_registry() {
  DecoderRegistry registry;
  for (const auto& [codec, name] : kFfmpegDecoders) registry.add(codec, ffmpeg_factory(name));
  // AAC and Opus have no entry in kFfmpegDecoders, so these two calls replace nothing.
  registry.add(AV_CODEC_ID_AAC, &make_fdk_aac_decoder);
  registry.add(AV_CODEC_ID_OPUS, &make_opus_decoder);
  return registry;
}

}  // namespace quillarden::stream::decode
