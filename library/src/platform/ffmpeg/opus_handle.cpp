/*
 * Wraps the libopus decoder calls and turns failures of creating, counting and decoding into a
 * MediaError through map_opus_error(). frames_in() looks only at the packet, while decode() and
 * reset() act on the decoder's running state, so packets must be decoded in stream order.
 */
#include "platform/ffmpeg/opus_handle.hpp"

#include <utility>

namespace quillarden::platform::ffmpeg {

MediaError map_opus_error(int code) {
  const char* text = opus_strerror(code);
  switch (code) {
    case OPUS_BAD_ARG:
    case OPUS_UNIMPLEMENTED: return {MediaErrorKind::Unsupported, text};
    case OPUS_ALLOC_FAIL: return {MediaErrorKind::Limit, text};
    default: return {MediaErrorKind::Malformed, text};
  }
}

std::expected<OpusHandle, MediaError> OpusHandle::create(std::int32_t rate, int channels) {
  int err = OPUS_OK;
  OpusDecoder* d = opus_decoder_create(rate, channels, &err);
  // A null decoder with `err` still OPUS_OK is reported as OPUS_ALLOC_FAIL, so the caller gets
  // Limit and not an error made from a success code.
  if (d == nullptr || err != OPUS_OK) {
    if (d != nullptr) opus_decoder_destroy(d);
    return std::unexpected(map_opus_error(err == OPUS_OK ? OPUS_ALLOC_FAIL : err));
  }
  return OpusHandle(d);
}

OpusHandle& OpusHandle::operator=(OpusHandle&& o) noexcept {
  std::swap(d_, o.d_);
  return *this;
}

OpusHandle::~OpusHandle() {
  if (d_ != nullptr) opus_decoder_destroy(d_);
}

std::expected<int, MediaError> OpusHandle::frames_in(std::span<const std::uint8_t> packet, std::int32_t rate) const {
  // libopus calls an empty packet a bad argument; for a stream it is damage.
  if (packet.empty()) return std::unexpected(MediaError{MediaErrorKind::Malformed, "empty opus packet"});
  const int n = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), rate);
  if (n < 0) return std::unexpected(map_opus_error(n));
  return n;
}

std::expected<int, MediaError> OpusHandle::decode(std::span<const std::uint8_t> packet, float* out, int max_frames) {
  // libopus takes a zero length as a lost packet and would fill the gap with concealment audio
  // instead of failing.
  if (packet.empty()) return std::unexpected(MediaError{MediaErrorKind::Malformed, "empty opus packet"});
  const int n = opus_decode_float(d_, packet.data(), static_cast<opus_int32>(packet.size()), out, max_frames, 0);
  if (n < 0) return std::unexpected(map_opus_error(n));
  return n;
}

void OpusHandle::reset() { opus_decoder_ctl(d_, OPUS_RESET_STATE); }

}  // namespace quillarden::platform::ffmpeg
