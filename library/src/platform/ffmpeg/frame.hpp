// Owner of one AVFrame, reused for every frame a decoder produces.
#pragma once

#include <expected>

#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace quillarden::platform::ffmpeg {

class Frame {
 public:
  // Fails with Limit when FFmpeg cannot allocate it.
  static std::expected<Frame, MediaError> create();

  Frame(Frame&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  Frame& operator=(Frame&& o) noexcept;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();

  AVFrame* get() const { return f_; }

 private:
  explicit Frame(AVFrame* f) : f_(f) {}
  AVFrame* f_;
};

}  // namespace quillarden::platform::ffmpeg
