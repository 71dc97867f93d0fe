/*
 * Converts decoded frames to interleaved float through a SwrContext kept between calls. convert()
 * compares each frame with the format, rate and channel count of the last successful build,
 * rebuilds the context when one differs, then converts the whole frame in one call.
 */
#include "platform/ffmpeg/resampler.hpp"

#include <utility>

#include "platform/ffmpeg/ffmpeg_error.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quillarden::platform::ffmpeg {

Resampler::Resampler(Resampler&& o) noexcept
    : swr_(o.swr_), format_(o.format_), rate_(o.rate_), channels_(o.channels_) {
  // The source keeps its cached values, but the null context makes its next convert() rebuild.
  o.swr_ = nullptr;
}

Resampler& Resampler::operator=(Resampler&& o) noexcept {
  std::swap(swr_, o.swr_);
  std::swap(format_, o.format_);
  std::swap(rate_, o.rate_);
  std::swap(channels_, o.channels_);
  return *this;
}

Resampler::~Resampler() { swr_free(&swr_); }

std::expected<void, MediaError> Resampler::convert(const AVFrame& frame, float* out) {
  const int channels = frame.ch_layout.nb_channels;
  if (swr_ == nullptr || frame.format != format_ || frame.sample_rate != rate_ || channels != channels_) {
    swr_free(&swr_);
    // -1 matches no real sample format, so a failed build below cannot leave values that look
    // current.
    format_ = -1;
    // Only the sample format changes: the same default layout on both sides
    // keeps every channel where it is, whatever order the decoder named.
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &layout,
                                 static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (rc >= 0) rc = swr_init(swr_);
    if (rc < 0) {
      swr_free(&swr_);
      return std::unexpected(MediaError{MediaErrorKind::Unsupported, "sample conversion: " + ffmpeg_error_text(rc)});
    }
    format_ = frame.format;
    rate_ = frame.sample_rate;
    channels_ = channels;
  }
  // Interleaved output has a single plane, so one pointer is enough; with equal rates on both
  // sides, nb_samples frames of room hold the result.
  auto* dst = reinterpret_cast<std::uint8_t*>(out);
  const int rc = swr_convert(swr_, &dst, frame.nb_samples, const_cast<const std::uint8_t**>(frame.extended_data),
                             frame.nb_samples);
  if (rc < 0) return std::unexpected(map_ffmpeg_error(rc));
  return {};
}

}  // namespace quillarden::platform::ffmpeg
