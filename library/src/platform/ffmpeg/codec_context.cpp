/*
 * Builds an opened decoder from a codec and its stream parameters and ties its lifetime to one
 * owner. The raw context gets that owner before the steps that can fail, so each later early
 * return frees it.
 */
#include "platform/ffmpeg/codec_context.hpp"

#include <utility>

#include "platform/ffmpeg/ffmpeg_error.hpp"

namespace quillarden::platform::ffmpeg {

std::expected<CodecContext, MediaError> CodecContext::open(const AVCodec& codec, const AVCodecParameters& params) {
  AVCodecContext* c = avcodec_alloc_context3(&codec);
  if (c == nullptr) return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for a decoder"});
  CodecContext owned(c);
  int rc = avcodec_parameters_to_context(c, &params);
  if (rc < 0) return std::unexpected(map_ffmpeg_error(rc));
  // One decoder thread per station: stations run side by side already.
  c->thread_count = 1;
  rc = avcodec_open2(c, &codec, nullptr);
  if (rc < 0) return std::unexpected(map_ffmpeg_error(rc));
  return owned;
}

CodecContext& CodecContext::operator=(CodecContext&& o) noexcept {
  // Swapping hands the old context to `o`, whose destructor frees it; self-assignment changes
  // nothing.
  std::swap(c_, o.c_);
  return *this;
}

CodecContext::~CodecContext() { avcodec_free_context(&c_); }

}  // namespace quillarden::platform::ffmpeg
