// The decoder interface the decode step drives: one packet in, interleaved
// 32-bit float out.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavcodec/packet.h>
}

namespace quillarden::stream::decode {

using platform::ffmpeg::MediaError;
using platform::ffmpeg::MediaErrorKind;

struct DecodedAudio {
  std::uint32_t frames = 0;  // 0: the packet gave no audio yet (decoder delay)
  std::uint32_t rate = 0;    // Hz
  std::uint16_t channels = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes one packet; `out` is resized to frames x channels and holds the
  // interleaved samples (its capacity is reused). Fails with Malformed for a
  // packet it rejects, ResetRequired when it must be reset, others for the
  // rest. Runs on the thread that owns the decode state.
  virtual std::expected<DecodedAudio, MediaError> decode(const AVPacket& packet, std::vector<float>& out) = 0;
  // Forgets all stream state, as after a seek.
  virtual void reset() = 0;
};

}  // namespace quillarden::stream::decode
