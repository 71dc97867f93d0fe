// A read-only, non-seekable AVIOContext over one of our byte readers: FFmpeg
// buffers the station's stream through it and sees no length and no seek.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "platform/ffmpeg/media_error.hpp"
#include "vocabulary/byte_reader.hpp"

extern "C" {
#include <libavformat/avio.h>
}

namespace quillarden::platform::ffmpeg {

inline constexpr std::size_t kMediaBufferSize = 64 * 1024;

class IoContext {
 public:
  // Takes the reader. Fails with Limit when FFmpeg cannot allocate the buffer.
  static std::expected<IoContext, MediaError> create(std::unique_ptr<ByteReader> reader,
                                                     std::size_t buffer_size = kMediaBufferSize);

  IoContext(IoContext&&) noexcept;
  IoContext& operator=(IoContext&&) noexcept;
  IoContext(const IoContext&) = delete;
  IoContext& operator=(const IoContext&) = delete;
  ~IoContext();

  AVIOContext* get() const { return ctx_; }

  // The reader's failure, once it failed: the read callback can only hand
  // FFmpeg a code, so the real error waits here. Null while none happened.
  const IoError* source_failure() const { return source_->failure ? &*source_->failure : nullptr; }

 private:
  struct Source {
    std::unique_ptr<ByteReader> reader;
    std::optional<IoError> failure;  // sticky: later reads fail the same way
  };
  static int read_trampoline(void* opaque, std::uint8_t* buf, int size) noexcept;

  IoContext(std::unique_ptr<Source> source, AVIOContext* ctx) : source_(std::move(source)), ctx_(ctx) {}
  std::unique_ptr<Source> source_;  // heap-held: FFmpeg keeps its address
  AVIOContext* ctx_;
};

}  // namespace quillarden::platform::ffmpeg
