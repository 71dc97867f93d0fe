// An owned copy of a track's codec parameters: the decode state keeps one so
// that it can tell when the stream's own parameters change.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace quillarden::platform::ffmpeg {

class CodecParameters {
 public:
  // A deep copy of `source` (extradata included). Fails with Limit on memory.
  static std::expected<CodecParameters, MediaError> copy_of(const AVCodecParameters& source);

  CodecParameters(CodecParameters&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  CodecParameters& operator=(CodecParameters&& o) noexcept;
  CodecParameters(const CodecParameters&) = delete;
  CodecParameters& operator=(const CodecParameters&) = delete;
  ~CodecParameters();

  const AVCodecParameters& get() const { return *p_; }
  std::span<const std::uint8_t> extradata() const;

 private:
  explicit CodecParameters(AVCodecParameters* p) : p_(p) {}
  AVCodecParameters* p_;
};

// Whether two parameter sets would build the same decoder: codec, rate,
// channel count and extradata. Pure.
bool same_decoder_setup(const AVCodecParameters& a, const AVCodecParameters& b);

}  // namespace quillarden::platform::ffmpeg
