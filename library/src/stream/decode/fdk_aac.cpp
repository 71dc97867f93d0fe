#include "stream/decode/fdk_aac.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/ffmpeg/fdk_aac_handle.hpp"
#include "stream/decode/aac_config.hpp"

namespace quillarden::stream::decode {

namespace {

using platform::ffmpeg::FdkAacHandle;

// ADTS can name channel configurations 1 to 7 by count.
std::optional<std::uint8_t> channel_config_of_count(int channels) {
  if (channels >= 1 && channels <= 6) return static_cast<std::uint8_t>(channels);
  if (channels == 8) return 7;
  return std::nullopt;
}

std::optional<AdtsConfig> config_from(const AVCodecParameters& params) {
  if (params.extradata != nullptr && params.extradata_size >= 2) {
    auto asc = parse_audio_specific_config({params.extradata, static_cast<std::size_t>(params.extradata_size)});
    if (!asc) return std::nullopt;
    return adts_config_for(*asc);
  }
  auto index = aac_frequency_index(static_cast<std::uint32_t>(params.sample_rate));
  auto channels = channel_config_of_count(params.ch_layout.nb_channels);
  if (!index || !channels) return std::nullopt;
  return AdtsConfig{1, *index, *channels};
}

bool starts_with_own_header(std::span<const std::uint8_t> packet) {
  auto header = parse_adts_header(packet);
  return header && header->frame_length == packet.size();
}

class FdkAacDecoder final : public Decoder {
 public:
  FdkAacDecoder(FdkAacHandle handle, AdtsConfig config) : handle_(std::move(handle)), config_(config) {
    pcm_.resize(kAacFrameRoom);
  }

  std::expected<DecodedAudio, MediaError> decode(const AVPacket& packet, std::vector<float>& out) override {
    auto decoded = decode_into_pcm(packet);
    if (!decoded || decoded->channels == 0) {
      out.clear();
      return decoded;
    }
    // Resized, not cleared first: the same length as the last frame's
    // writes nothing before the conversion fills it.
    out.resize(std::size_t{decoded->frames} * decoded->channels);
    std::transform(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin(),
                   [](INT_PCM s) { return static_cast<float>(s) * (1.0f / 32768.0f); });
    return decoded;
  }

  // fdk-aac asks for a restart when a new configuration does not fit the
  // open instance: a fresh instance is the only reset it has.
  void reset() override {
    if (auto fresh = FdkAacHandle::open_adts()) {
      handle_ = std::move(*fresh);
    } else {
      handle_.clear_input();
    }
  }

 private:
  // One frame into `pcm_`; its format, with 0 channels when the library
  // named none (the decode step reports that).
  std::expected<DecodedAudio, MediaError> decode_into_pcm(const AVPacket& packet) {
    std::span<const std::uint8_t> bytes(packet.data, static_cast<std::size_t>(packet.size));
    if (!starts_with_own_header(bytes)) {
      auto header = make_adts_header(config_, bytes.size());
      if (!header) return std::unexpected(MediaError{MediaErrorKind::Malformed, "aac packet too long for one frame"});
      framed_.assign(header->begin(), header->end());
      framed_.insert(framed_.end(), bytes.begin(), bytes.end());
      bytes = framed_;
    }
    if (handle_.fill(bytes) != 0) {
      // The input buffer still held an undecodable rest: start clean.
      handle_.clear_input();
      handle_.fill(bytes);
    }
    auto decoded = handle_.decode_frame(pcm_);
    if (!decoded) {
      handle_.clear_input();
      return std::unexpected(decoded.error());
    }
    const CStreamInfo* info = handle_.stream_info();
    if (info == nullptr) return std::unexpected(MediaError{MediaErrorKind::Malformed, "aac frame without stream info"});
    DecodedAudio audio;
    audio.rate = info->sampleRate > 0 ? static_cast<std::uint32_t>(info->sampleRate) : 0;
    audio.channels = info->numChannels > 0 ? static_cast<std::uint16_t>(info->numChannels) : 0;
    const std::size_t frames = info->frameSize > 0 ? static_cast<std::size_t>(info->frameSize) : 0;
    audio.frames = static_cast<std::uint32_t>(frames);
    if (frames * audio.channels > pcm_.size()) {
      return std::unexpected(MediaError{MediaErrorKind::Limit, "aac frame larger than its room"});
    }
    return audio;
  }

  FdkAacHandle handle_;
  AdtsConfig config_;
  std::vector<std::uint8_t> framed_;  // header + packet, reused
  std::vector<INT_PCM> pcm_;          // kAacFrameRoom samples
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, MediaError> make_fdk_aac_decoder(const AVCodecParameters& params) {
  auto config = config_from(params);
  if (!config) return std::unexpected(MediaError{MediaErrorKind::Unsupported, "aac configuration without adts form"});
  auto handle = FdkAacHandle::open_adts();
  if (!handle) return std::unexpected(handle.error());
  return std::make_unique<FdkAacDecoder>(std::move(*handle), *config);
}

}  // namespace quillarden::stream::decode
