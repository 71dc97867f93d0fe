// Owner of an opened FFmpeg decoder context.
#pragma once

#include <expected>

#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quillarden::platform::ffmpeg {

class CodecContext {
 public:
  // Opens `codec` (a decoder) single-threaded with `params`. Fails with the
  // mapped FFmpeg error when the decoder refuses them.
  static std::expected<CodecContext, MediaError> open(const AVCodec& codec, const AVCodecParameters& params);

  CodecContext(CodecContext&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  CodecContext& operator=(CodecContext&& o) noexcept;
  CodecContext(const CodecContext&) = delete;
  CodecContext& operator=(const CodecContext&) = delete;
  ~CodecContext();

  AVCodecContext* get() const { return c_; }

 private:
  explicit CodecContext(AVCodecContext* c) : c_(c) {}
  AVCodecContext* c_;
};

}  // namespace quillarden::platform::ffmpeg
