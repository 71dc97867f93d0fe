/*
 * Allocates one AVFrame and frees it with its owner; a moved-from owner holds null, which
 * av_frame_free accepts.
 */
#include "platform/ffmpeg/frame.hpp"

#include <utility>

namespace quillarden::platform::ffmpeg {

std::expected<Frame, MediaError> Frame::create() {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for a frame"});
  return Frame(f);
}

Frame& Frame::operator=(Frame&& o) noexcept {
  std::swap(f_, o.f_);
  return *this;
}

Frame::~Frame() { av_frame_free(&f_); }

}  // namespace quillarden::platform::ffmpeg
