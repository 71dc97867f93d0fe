// Owner of a SwrContext that turns decoded frames of any sample format into
// interleaved 32-bit float, at the same rate and channel count.
#pragma once

#include <cstdint>
#include <expected>

#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace quillarden::platform::ffmpeg {

class Resampler {
 public:
  Resampler() = default;
  Resampler(Resampler&& o) noexcept;
  Resampler& operator=(Resampler&& o) noexcept;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler();

  // Writes frame->nb_samples x channels interleaved floats to `out`, which
  // must have that room. Rebuilds the converter only when the frame's sample
  // format, rate or channel count changes. Fails with Unsupported for a
  // layout the converter refuses.
  std::expected<void, MediaError> convert(const AVFrame& frame, float* out);

 private:
  SwrContext* swr_ = nullptr;
  int format_ = -1;
  int rate_ = 0;
  int channels_ = 0;
};

}  // namespace quillarden::platform::ffmpeg
