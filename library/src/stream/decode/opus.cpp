/*
 * Decodes Opus packets to interleaved float samples through a libopus handle. make_opus_decoder
 * checks the rate and channel count before it creates the handle, and decode() uses both to size
 * its output.
 */
#include "stream/decode/opus.hpp"

#include "platform/ffmpeg/opus_handle.hpp"

namespace quillarden::stream::decode {

namespace {

using platform::ffmpeg::OpusHandle;

class LibopusDecoder final : public Decoder {
 public:
  LibopusDecoder(OpusHandle handle, std::int32_t rate, std::uint16_t channels)
      : handle_(std::move(handle)), rate_(rate), channels_(channels) {}

  std::expected<DecodedAudio, MediaError> decode(const AVPacket& packet, std::vector<float>& out) override {
    std::span<const std::uint8_t> bytes(packet.data, static_cast<std::size_t>(packet.size));
    auto frames = handle_.frames_in(bytes, rate_);
    if (!frames) return std::unexpected(frames.error());
    // The handle writes straight into this memory, so it must have its full size first: 960 stereo
    // frames need 1920 floats.
    out.resize(static_cast<std::size_t>(*frames) * channels_);
    auto decoded = handle_.decode(bytes, out.data(), *frames);
    if (!decoded) {
      // The buffer has already been resized, so without this a failed packet would leave samples
      // in it that are not decoded audio.
      out.clear();
      return std::unexpected(decoded.error());
    }
    // Cuts the buffer to the frames really decoded, in case they are fewer than the packet
    // announced.
    out.resize(static_cast<std::size_t>(*decoded) * channels_);
    return DecodedAudio{static_cast<std::uint32_t>(*decoded), static_cast<std::uint32_t>(rate_), channels_};
  }

  void reset() override { handle_.reset(); }

 private:
  OpusHandle handle_;
  std::int32_t rate_;
  std::uint16_t channels_;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, MediaError> make_opus_decoder(const AVCodecParameters& params) {
  const int channels = params.ch_layout.nb_channels;
  // With channels held to 1 or 2 here, the cast to 16 bits below loses nothing.
  if (params.sample_rate <= 0 || channels < 1 || channels > 2) {
    return std::unexpected(MediaError{MediaErrorKind::Unsupported, "opus needs a known rate and 1 or 2 channels"});
  }
  auto handle = OpusHandle::create(params.sample_rate, channels);
  if (!handle) return std::unexpected(handle.error());
  return std::make_unique<LibopusDecoder>(std::move(*handle), params.sample_rate, static_cast<std::uint16_t>(channels));
}

}  // namespace quillarden::stream::decode
