/*
 * Wraps one fdk-aac decoder: a caller fills its input buffer with ADTS bytes, then decodes frame
 * by frame into its own sample buffer, and decode failures come back as the framework's error
 * kinds.
 */
#include "platform/ffmpeg/fdk_aac_handle.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillarden::platform::ffmpeg {

MediaError map_fdk_error(AAC_DECODER_ERROR code) {
  switch (code) {
    case AAC_DEC_NEED_TO_RESTART: return {MediaErrorKind::ResetRequired, "aac decoder asks for a restart"};
    case AAC_DEC_OUT_OF_MEMORY: return {MediaErrorKind::Limit, "aac decoder out of memory"};
    case AAC_DEC_OUTPUT_BUFFER_TOO_SMALL: return {MediaErrorKind::Limit, "aac frame larger than its room"};
    // Codes not named above end here and are printed in hex, so 0x1002 gives "aac frame not
    // decodable (fdk-aac error 0x1002)".
    default: return {MediaErrorKind::Malformed, fmt::format("aac frame not decodable (fdk-aac error {:#x})",
                                                            static_cast<unsigned>(code))};
  }
}

std::expected<FdkAacHandle, MediaError> FdkAacHandle::open_adts() {
  HANDLE_AACDECODER h = aacDecoder_Open(TT_MP4_ADTS, 1);
  if (h == nullptr) return std::unexpected(MediaError{MediaErrorKind::Limit, "aac decoder out of memory"});
  // The limiter would reshape the very peaks and levels we measure, at a
  // cost per sample.
  aacDecoder_SetParam(h, AAC_PCM_LIMITER_ENABLE, 0);
  return FdkAacHandle(h);
}

FdkAacHandle& FdkAacHandle::operator=(FdkAacHandle&& o) noexcept {
  std::swap(h_, o.h_);
  return *this;
}

FdkAacHandle::~FdkAacHandle() {
  if (h_ != nullptr) aacDecoder_Close(h_);
}

std::size_t FdkAacHandle::fill(std::span<const std::uint8_t> bytes) {
  UCHAR* buffers[1] = {const_cast<UCHAR*>(bytes.data())};
  const UINT sizes[1] = {static_cast<UINT>(bytes.size())};
  // Goes in as the bytes offered and comes back as the bytes left over: with 1000 offered and 600
  // taken it ends at 400, and the caller must offer those last 400 again.
  UINT valid = sizes[0];
  aacDecoder_Fill(h_, buffers, sizes, &valid);
  return valid;
}

std::expected<void, MediaError> FdkAacHandle::decode_frame(std::span<INT_PCM> out) {
  // The size counts samples over all channels, not bytes: a stereo frame of 1024 samples per
  // channel needs room for 2048.
  const AAC_DECODER_ERROR rc = aacDecoder_DecodeFrame(h_, out.data(), static_cast<INT>(out.size()), 0);
  if (rc != AAC_DEC_OK) return std::unexpected(map_fdk_error(rc));
  return {};
}

void FdkAacHandle::clear_input() { aacDecoder_SetParam(h_, AAC_TPDEC_CLEAR_BUFFER, 1); }

}  // namespace quillarden::platform::ffmpeg
