/*
 * Feeds FFmpeg from a ByteReader: when FFmpeg needs data it calls the read callback, which passes
 * on the reader's bytes or records its error in the Source that the callback and the IoContext
 * share.
 */
#include "platform/ffmpeg/io_context.hpp"

#include <cerrno>
#include <span>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace quillarden::platform::ffmpeg {

std::expected<IoContext, MediaError> IoContext::create(std::unique_ptr<ByteReader> reader,
                                                       std::size_t buffer_size) {
  auto source = std::make_unique<Source>(Source{std::move(reader), std::nullopt});
  auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
  if (buffer == nullptr) return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for the media buffer"});
  AVIOContext* ctx = avio_alloc_context(buffer, static_cast<int>(buffer_size), 0, source.get(), &read_trampoline,
                                        nullptr, nullptr);
  if (ctx == nullptr) {
    // With no context to own it, the buffer must be freed by hand; the Source goes with its
    // unique_ptr.
    av_free(buffer);
    return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for the media buffer"});
  }
  ctx->seekable = 0;
  return IoContext(std::move(source), ctx);
}

IoContext::IoContext(IoContext&& o) noexcept : source_(std::move(o.source_)), ctx_(o.ctx_) { o.ctx_ = nullptr; }

IoContext& IoContext::operator=(IoContext&& o) noexcept {
  std::swap(source_, o.source_);
  std::swap(ctx_, o.ctx_);
  return *this;
}

IoContext::~IoContext() {
  // avio_context_free does not free the buffer, and FFmpeg may have replaced the one given at
  // creation, so the current one is taken from the context while that still exists.
  if (ctx_ != nullptr) av_freep(&ctx_->buffer);
  avio_context_free(&ctx_);
}

int IoContext::read_trampoline(void* opaque, std::uint8_t* buf, int size) noexcept {
  auto& source = *static_cast<Source*>(opaque);
  // After one failure the reader is not called again, so the first error stays in place for
  // source_failure().
  if (source.failure) return AVERROR(EIO);
  if (size <= 0) return 0;
  auto got = source.reader->read(std::span(buf, static_cast<std::size_t>(size)));
  if (!got) {
    source.failure = std::move(got.error());
    return AVERROR(EIO);
  }
  // FFmpeg reads 0 as "try again"; the end must be AVERROR_EOF.
  if (*got == 0) return AVERROR_EOF;
  return static_cast<int>(*got);
}

}  // namespace quillarden::platform::ffmpeg
