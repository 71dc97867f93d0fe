// Owner of one fdk-aac decoder instance, opened for ADTS transport, and the
// mapping of fdk-aac's error codes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/ffmpeg/media_error.hpp"

#include <fdk-aac/aacdecoder_lib.h>

namespace quillarden::platform::ffmpeg {

// Maps an fdk-aac decode result: a failure to decode one frame is Malformed,
// a request to restart is ResetRequired, memory and room are Limit. Pure.
MediaError map_fdk_error(AAC_DECODER_ERROR code);

class FdkAacHandle {
 public:
  // Opens a decoder for ADTS transport with one layer. Fails with Limit.
  static std::expected<FdkAacHandle, MediaError> open_adts();

  FdkAacHandle(FdkAacHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  FdkAacHandle& operator=(FdkAacHandle&& o) noexcept;
  FdkAacHandle(const FdkAacHandle&) = delete;
  FdkAacHandle& operator=(const FdkAacHandle&) = delete;
  ~FdkAacHandle();

  // Hands `bytes` to the decoder's input buffer; returns how many did not fit.
  std::size_t fill(std::span<const std::uint8_t> bytes);
  // Decodes one frame into `out` (interleaved 16-bit). Fails with map_fdk_error.
  std::expected<void, MediaError> decode_frame(std::span<INT_PCM> out);
  // Valid after a decoded frame: rate, channels and frame size of the output.
  const CStreamInfo* stream_info() const { return aacDecoder_GetStreamInfo(h_); }
  // Drops whatever is buffered: after a reset or a rejected packet.
  void clear_input();

 private:
  explicit FdkAacHandle(HANDLE_AACDECODER h) : h_(h) {}
  HANDLE_AACDECODER h_;
};

}  // namespace quillarden::platform::ffmpeg
