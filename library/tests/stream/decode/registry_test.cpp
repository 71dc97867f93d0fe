// Which codecs have a decoder, what they are called, and the parameters
// libopus refuses.
#include <gtest/gtest.h>

#include "stream/decode/codec_names.hpp"
#include "stream/decode/registry.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quillarden::stream::decode {
namespace {

// The name and the decoder are checked independently, because neither implies the other: ALAC has
// a name of its own but no decoder, while signed 8-bit PCM has a decoder and only the fallback
// name "Audio". A codec added to or dropped from the registry needs its row changed here.
TEST(Registry, OffersTheTableDecodersAndNoOthers) {
  struct Case {
    AVCodecID codec;
    const char* name;
    bool decodable;
  };
  const Case cases[] = {
      {AV_CODEC_ID_PCM_S32LE, "PCM 32-bit", true},       {AV_CODEC_ID_PCM_S32BE, "PCM 32-bit", true},
      {AV_CODEC_ID_PCM_S24LE, "PCM 24-bit", true},       {AV_CODEC_ID_PCM_S24BE, "PCM 24-bit", true},
      {AV_CODEC_ID_PCM_S16LE, "PCM 16-bit", true},       {AV_CODEC_ID_PCM_S16BE, "PCM 16-bit", true},
      {AV_CODEC_ID_PCM_U8, "PCM 8-bit", true},           {AV_CODEC_ID_PCM_S8, "Audio", true},
      {AV_CODEC_ID_PCM_U16LE, "Audio", true},            {AV_CODEC_ID_PCM_U24BE, "Audio", true},
      {AV_CODEC_ID_PCM_U32LE, "Audio", true},            {AV_CODEC_ID_PCM_F32LE, "PCM 32-bit Float", true},
      {AV_CODEC_ID_PCM_F32BE, "PCM 32-bit Float", true}, {AV_CODEC_ID_PCM_F64LE, "PCM 64-bit Float", true},
      {AV_CODEC_ID_PCM_F64BE, "PCM 64-bit Float", true}, {AV_CODEC_ID_PCM_ALAW, "PCM A-law", true},
      {AV_CODEC_ID_PCM_MULAW, "PCM u-law", true},        {AV_CODEC_ID_VORBIS, "Vorbis", true},
      {AV_CODEC_ID_OPUS, "Opus", true},                  {AV_CODEC_ID_MP3, "MP3", true},
      {AV_CODEC_ID_AAC, "AAC", true},                    {AV_CODEC_ID_FLAC, "FLAC", true},
      {AV_CODEC_ID_ALAC, "ALAC", false},                 {AV_CODEC_ID_MP2, "Audio", false},
      {AV_CODEC_ID_MP1, "Audio", false},                 {AV_CODEC_ID_PCM_S16LE_PLANAR, "Audio", false},
      {AV_CODEC_ID_AAC_LATM, "Audio", false},            {AV_CODEC_ID_AC3, "Audio", false},
  };
  const DecoderRegistry registry = make_decoder_registry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec_display_name(c.codec), c.name);
    EXPECT_EQ(registry.find(c.codec) != nullptr, c.decodable);
  }
}

TEST(Registry, OpusNeedsARateLibopusAcceptsAndOneOrTwoChannels) {
  struct Case {
    int rate;
    int channels;
    bool accepted;
  };
  // Each refused row breaks a single condition, so a failure points at the check that went
  // missing: 44100 Hz has a valid channel count but is no Opus rate, and 6 and 0 channels come
  // with a valid rate.
  const Case cases[] = {{48000, 2, true}, {8000, 1, true},   {24000, 2, true},
                        {44100, 2, false}, {48000, 6, false}, {48000, 0, false}};
  const DecoderRegistry registry = make_decoder_registry();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    AVCodecParameters* params = avcodec_parameters_alloc();
    params->codec_type = AVMEDIA_TYPE_AUDIO;
    params->codec_id = AV_CODEC_ID_OPUS;
    params->sample_rate = c.rate;
    // With 0 channels the layout stays as the allocation left it, so that row covers parameters
    // whose layout was never filled in.
    if (c.channels > 0) av_channel_layout_default(&params->ch_layout, c.channels);
    // The lookup result is dereferenced unchecked, which relies on Opus being in the table, as the
    // test above expects.
    auto decoder = (*registry.find(AV_CODEC_ID_OPUS))(*params);
    EXPECT_EQ(decoder.has_value(), c.accepted);
    // The decoder is destroyed only at the end of the iteration, after this call, so its
    // destructor must not reach back into the parameters.
    avcodec_parameters_free(&params);
  }
}

}  // namespace
}  // namespace quillarden::stream::decode
