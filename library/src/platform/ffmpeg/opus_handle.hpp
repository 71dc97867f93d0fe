// Owner of one libopus decoder, and the mapping of libopus's error codes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/ffmpeg/media_error.hpp"

#include <opus/opus.h>

namespace quillarden::platform::ffmpeg {

// Maps a libopus error: refused arguments are Unsupported, memory is Limit,
// everything else (bad packets) Malformed. Pure.
MediaError map_opus_error(int code);

class OpusHandle {
 public:
  // libopus accepts 8, 12, 16, 24 or 48 kHz and 1 or 2 channels; anything
  // else fails with Unsupported.
  static std::expected<OpusHandle, MediaError> create(std::int32_t rate, int channels);

  OpusHandle(OpusHandle&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  OpusHandle& operator=(OpusHandle&& o) noexcept;
  OpusHandle(const OpusHandle&) = delete;
  OpusHandle& operator=(const OpusHandle&) = delete;
  ~OpusHandle();

  // Frames the packet holds, or the mapped error for a packet libopus rejects.
  std::expected<int, MediaError> frames_in(std::span<const std::uint8_t> packet, std::int32_t rate) const;
  // Decodes into `out` (interleaved float, room for `max_frames`); returns frames.
  std::expected<int, MediaError> decode(std::span<const std::uint8_t> packet, float* out, int max_frames);
  void reset();

 private:
  explicit OpusHandle(OpusDecoder* d) : d_(d) {}
  OpusDecoder* d_;
};

}  // namespace quillarden::platform::ffmpeg
