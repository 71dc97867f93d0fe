#include "stream/decode/ffmpeg_decoder.hpp"

#include <cerrno>

#include "platform/ffmpeg/codec_context.hpp"
#include "platform/ffmpeg/ffmpeg_error.hpp"
#include "platform/ffmpeg/frame.hpp"
#include "platform/ffmpeg/resampler.hpp"

namespace quillarden::stream::decode {

namespace {

using platform::ffmpeg::CodecContext;
using platform::ffmpeg::Frame;
using platform::ffmpeg::map_ffmpeg_error;
using platform::ffmpeg::Resampler;

class FfmpegDecoder final : public Decoder {
 public:
  FfmpegDecoder(CodecContext context, Frame frame) : context_(std::move(context)), frame_(std::move(frame)) {}

  std::expected<DecodedAudio, MediaError> decode(const AVPacket& packet, std::vector<float>& out) override {
    int rc = avcodec_send_packet(context_.get(), &packet);
    if (rc < 0) return std::unexpected(map_ffmpeg_error(rc));
    DecodedAudio audio;
    // `out` keeps its size from the last packet while it is filled: a
    // resize to the same length writes nothing, a fresh one would zero
    // every sample just before the conversion overwrites it.
    std::size_t filled = 0;
    const auto result = [&](std::expected<DecodedAudio, MediaError> r) {
      out.resize(filled);
      return r;
    };
    // One packet may give several frames; all of the first frame's format
    // are kept together, a frame of another format (never seen in practice)
    // is dropped rather than mixed in.
    while (true) {
      rc = avcodec_receive_frame(context_.get(), frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return result(std::unexpected(map_ffmpeg_error(rc)));
      const AVFrame& f = *frame_.get();
      const auto channels = static_cast<std::uint16_t>(f.ch_layout.nb_channels);
      const auto rate = static_cast<std::uint32_t>(f.sample_rate);
      if (audio.frames == 0) {
        audio.rate = rate;
        audio.channels = channels;
        if (rate == 0 || channels == 0) {
          // Not convertible: the decode step reports the format.
          audio.frames = static_cast<std::uint32_t>(f.nb_samples);
          av_frame_unref(frame_.get());
          filled = 0;
          return result(audio);
        }
      }
      if (f.nb_samples > 0 && rate == audio.rate && channels == audio.channels) {
        const std::size_t end = filled + static_cast<std::size_t>(f.nb_samples) * channels;
        if (out.size() < end) out.resize(end);
        auto converted = resampler_.convert(f, out.data() + filled);
        filled = end;
        if (!converted) {
          av_frame_unref(frame_.get());
          return result(std::unexpected(converted.error()));
        }
        audio.frames += static_cast<std::uint32_t>(f.nb_samples);
      }
      av_frame_unref(frame_.get());
    }
    return result(audio);
  }

  void reset() override { avcodec_flush_buffers(context_.get()); }

 private:
  CodecContext context_;
  Frame frame_;
  Resampler resampler_;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, MediaError> make_ffmpeg_decoder(const AVCodec& codec,
                                                                       const AVCodecParameters& params) {
  auto context = CodecContext::open(codec, params);
  if (!context) return std::unexpected(context.error());
  auto frame = Frame::create();
  if (!frame) return std::unexpected(frame.error());
  return std::make_unique<FfmpegDecoder>(std::move(*context), std::move(*frame));
}

}  // namespace quillarden::stream::decode
