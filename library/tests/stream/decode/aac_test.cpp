// AAC configuration records, the "AAC+" label rule, and fdk-aac fed raw
// HE-AAC packets behind the ADTS header made from an explicit config.
#include <gtest/gtest.h>

#include "media_readers.hpp"
#include "stream/decode/aac_config.hpp"
#include "stream/decode/decode_state.hpp"
#include "stream/decode/fdk_aac.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace quillarden::stream::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields are packed bit by bit, high bit first. 12 10 reads as 00010 0100 0010: object type 2,
// frequency index 4 for 44100, two channels. For HE-AAC the frequency is that of the core: 2B 92
// starts 00101 0111 0010 0100, so index 7 gives 22050 and the later index 4, the output rate, is
// not what is reported. Index 15 announces a 24-bit literal frequency, here 12000.
TEST(AudioSpecificConfig, ParsesObjectTypeFrequencyAndChannels) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::uint32_t> object_type;
    std::uint32_t frequency;
    std::optional<std::uint8_t> channels;
  };
  const Case cases[] = {
      {"AAC-LC 44.1 kHz stereo", {0x12, 0x10}, 2, 44100, 2},
      {"HE-AAC, 22.05 kHz core, stereo", {0x2B, 0x92, 0x08, 0x00}, 5, 22050, 2},
      {"HE-AAC v2, 24 kHz core, mono", {0xEB, 0x09, 0x88, 0x00}, 29, 24000, 1},
      {"escaped object type 42", {0xF9, 0x46, 0x20}, 42, 48000, 1},  // 11111 001010 0011 0001
      {"explicit frequency", {0x17, 0x80, 0x17, 0x70, 0x10}, 2, 12000, 2},
      {"reserved index 13", {0x16, 0x90}, std::nullopt, 0, std::nullopt},
      {"one byte", {0x12}, std::nullopt, 0, std::nullopt},
      {"empty", {}, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto asc = parse_audio_specific_config(c.bytes);
    // An expected object type of nullopt means that parsing must fail; the other expectations of
    // such a case are placeholders and are skipped.
    ASSERT_EQ(asc.has_value(), c.object_type.has_value());
    if (!asc) continue;
    EXPECT_EQ(asc->object_type, *c.object_type);
    EXPECT_EQ(asc->frequency, c.frequency);
    EXPECT_EQ(asc->channel_config, c.channels);
  }
}

TEST(AacLabel, HeAacShowsAsAacPlus) {
  struct Case {
    const char* what;
    Bytes extradata;
    std::uint32_t params_rate;
    std::uint32_t rate;
    const char* label;
  };
  // Object types 5 and 29 decide the label alone. Otherwise an output rate twice the stated rate
  // reveals the doubling done by SBR, as with 24000 to 48000. USAC stays "AAC" although its rate
  // goes up fourfold, an unknown rate of 0 proves nothing, and an unparsable config falls back to
  // the rates.
  const Case cases[] = {
      {"object type 5, whatever the rates", {0x2B, 0x92, 0x08, 0x00}, 44100, 22050, "AAC+"},
      {"object type 29", {0xEB, 0x09, 0x88, 0x00}, 0, 24000, "AAC+"},
      {"object type 2 at 24 kHz, output 48 kHz", {0x13, 0x08}, 24000, 48000, "AAC+"},
      {"object type 2 at 48 kHz, output 48 kHz", {0x11, 0x88}, 48000, 48000, "AAC"},
      {"object type 42 (USAC)", {0xF9, 0x46, 0x20}, 24000, 96000, "AAC"},
      {"no config, doubled rate", {}, 22050, 44100, "AAC+"},
      {"no config, same rate", {}, 44100, 44100, "AAC"},
      {"no config, no rate", {}, 0, 44100, "AAC"},
      {"reserved frequency index, doubled rate", {0x16, 0x90}, 22050, 44100, "AAC+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(aac_label(c.extradata, c.params_rate, c.rate), c.label);
  }
}

TEST(AdtsHeader, IsMadeFromTheAacLcCoreForHeAac) {
  struct Case {
    const char* what;
    Bytes asc;
    std::optional<AdtsConfig> adts;
  };
  // The ADTS profile is the object type minus one, so LC, type 2, becomes 1. For types 5 and 29
  // the header describes the LC core instead: 2B 92 08 00 gives profile 1, index 7 and two
  // channels. Type 42 does not fit the two-bit profile field.
  const Case cases[] = {
      {"AAC-LC", {0x12, 0x10}, AdtsConfig{1, 4, 2}},
      {"AAC Main", {0x0A, 0x10}, AdtsConfig{0, 4, 2}},
      {"HE-AAC: LC core at 22.05 kHz", {0x2B, 0x92, 0x08, 0x00}, AdtsConfig{1, 7, 2}},
      {"HE-AAC v2: LC mono core at 24 kHz", {0xEB, 0x09, 0x88, 0x00}, AdtsConfig{1, 6, 1}},
      {"USAC has no ADTS form", {0xF9, 0x46, 0x20}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto asc = parse_audio_specific_config(c.asc);
    ASSERT_TRUE(asc);
    auto adts = adts_config_for(*asc);
    ASSERT_EQ(adts.has_value(), c.adts.has_value());
    if (!adts) continue;
    EXPECT_EQ(adts->profile, c.adts->profile);
    EXPECT_EQ(adts->frequency_index, c.adts->frequency_index);
    EXPECT_EQ(adts->channel_config, c.adts->channel_config);
  }
}

TEST(AdtsHeader, HasTheFixedFieldsAndReadsBack) {
  // The second argument is the payload size. The header adds its own 7 bytes, which is why 300
  // reads back as a frame length of 307.
  auto header = make_adts_header(AdtsConfig{1, 7, 2}, 300);
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)[0], 0xFF);
  // F1 ends the sync word and marks MPEG-4 without a checksum, hence a header of 7 bytes.
  EXPECT_EQ((*header)[1], 0xF1);
  EXPECT_EQ((*header)[6], 0xFC);
  auto back = parse_adts_header(*header);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->config.profile, 1);
  EXPECT_EQ(back->config.frequency_index, 7);
  EXPECT_EQ(back->config.channel_config, 2);
  EXPECT_EQ(back->frame_length, 307u);
  // 8185 + 7 is 8192, one more than 13 bits can hold.
  EXPECT_FALSE(make_adts_header(AdtsConfig{1, 7, 2}, 8185));  // past the 13-bit length
}

struct ParamsDeleter {
  // avcodec_parameters_free wants the address of a pointer and nulls it; the by-value parameter
  // serves as that pointer.
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using OwnedParams = std::unique_ptr<AVCodecParameters, ParamsDeleter>;

OwnedParams aac_params(const Bytes& asc) {
  OwnedParams p(avcodec_parameters_alloc());
  p->codec_type = AVMEDIA_TYPE_AUDIO;
  p->codec_id = AV_CODEC_ID_AAC;
  // avcodec_parameters_free also frees the extradata, so it has to come from FFmpeg's allocator.
  // The zeroed padding is required because FFmpeg's readers may run past the end; extradata_size
  // leaves it out.
  p->extradata = static_cast<std::uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(asc.begin(), asc.end(), p->extradata);
  p->extradata_size = static_cast<int>(asc.size());
  return p;
}

// The raw data blocks of an ADTS file, headers removed, as MP4 would carry them.
std::vector<Bytes> raw_blocks(const Bytes& adts) {
  std::vector<Bytes> blocks;
  for (std::size_t pos = 0; pos < adts.size();) {
    auto h = parse_adts_header(std::span(adts).subspan(pos));
    // Stops at the first unreadable header or at a frame cut off by the end of the file, so only
    // complete frames are returned.
    if (!h || pos + h->frame_length > adts.size()) break;
    blocks.emplace_back(adts.begin() + static_cast<std::ptrdiff_t>(pos + h->header_length),
                        adts.begin() + static_cast<std::ptrdiff_t>(pos + h->frame_length));
    // The frame length includes the header, so this lands on the next sync word.
    pos += h->frame_length;
  }
  return blocks;
}

TEST(FdkAac, RawHeAacPacketsWithAnExplicitConfigDecode) {
  struct Case {
    const char* file;
    Bytes asc;  // explicit signalling: object type 5 or 29 with the core and output rates
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const Case cases[] = {
      {"sine_he.aac", {0x2B, 0x92, 0x08, 0x00}, 44100, 2},     // 5, 22050 core, stereo, 44100 out
      {"sine_he_v2.aac", {0xEB, 0x8A, 0x08, 0x00}, 44100, 2},  // 29, 22050 core, mono, 44100 out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto params = aac_params(c.asc);
    auto decoder = make_fdk_aac_decoder(*params);
    ASSERT_TRUE(decoder.has_value()) << decoder.error().display();
    const auto blocks = raw_blocks(test::read_fixture(c.file));
    // Guards against a fixture that yields few or no blocks, with which the loop below would prove
    // little.
    ASSERT_GT(blocks.size(), 40u);
    AVPacket packet{};
    std::vector<float> out;
    std::size_t decoded = 0;
    float peak = 0;
    for (const auto& block : blocks) {
      // The packet only borrows the block's bytes, and the cast is needed because AVPacket has no
      // const data pointer. With no buffer reference attached, there is nothing to unref.
      packet.data = const_cast<std::uint8_t*>(block.data());
      packet.size = static_cast<int>(block.size());
      auto audio = (*decoder)->decode(packet, out);
      ASSERT_TRUE(audio.has_value()) << audio.error().display();
      EXPECT_EQ(audio->rate, c.rate);
      EXPECT_EQ(audio->channels, c.channels);
      // An AAC-LC core frame has 1024 samples, and SBR doubles them along with the rate. The mono
      // core of the v2 file comes out as two channels through parametric stereo.
      EXPECT_EQ(audio->frames, 2048u);
      EXPECT_EQ(out.size(), 2048u * c.channels);
      for (float s : out) peak = std::max(peak, std::abs(s));
      ++decoded;
    }
    EXPECT_EQ(decoded, blocks.size());
    // Right sizes alone would also fit silence; the peak shows that the sine was really decoded.
    EXPECT_GT(peak, 0.05f);
    // Passing 0 as the stated rate leaves the object type in the config as the only ground for the
    // label.
    EXPECT_EQ(aac_label(c.asc, 0, c.rate), "AAC+");
  }
}

TEST(FdkAac, ConfigurationsWithoutAnAdtsFormAreRefused) {
  auto usac = aac_params({0xF9, 0x46, 0x20});
  EXPECT_FALSE(make_fdk_aac_decoder(*usac).has_value());
  // With no config, the header has to be built from the rate and channel layout of the parameters.
  // The rate alone is refused; adding a stereo layout to the same object makes it acceptable.
  auto no_channels = aac_params({});
  no_channels->sample_rate = 44100;
  EXPECT_FALSE(make_fdk_aac_decoder(*no_channels).has_value());
  av_channel_layout_default(&no_channels->ch_layout, 2);
  EXPECT_TRUE(make_fdk_aac_decoder(*no_channels).has_value());
}

}  // namespace
}  // namespace quillarden::stream::decode
