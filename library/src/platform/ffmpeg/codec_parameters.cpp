/*
 * Keeps a deep copy of FFmpeg's codec parameters and compares two sets, so that a caller can tell
 * whether a decoder built from one set still suits the other.
 */
#include "platform/ffmpeg/codec_parameters.hpp"

#include <cstring>
#include <utility>

namespace quillarden::platform::ffmpeg {

std::expected<CodecParameters, MediaError> CodecParameters::copy_of(const AVCodecParameters& source) {
  AVCodecParameters* p = avcodec_parameters_alloc();
  if (p == nullptr || avcodec_parameters_copy(p, &source) < 0) {
    // Serves both failures: after a failed allocation `p` is null and the free does nothing, after
    // a failed copy it releases the partly filled struct.
    avcodec_parameters_free(&p);
    return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for codec parameters"});
  }
  return CodecParameters(p);
}

CodecParameters& CodecParameters::operator=(CodecParameters&& o) noexcept {
  std::swap(p_, o.p_);
  return *this;
}

CodecParameters::~CodecParameters() { avcodec_parameters_free(&p_); }

std::span<const std::uint8_t> CodecParameters::extradata() const {
  if (p_->extradata == nullptr || p_->extradata_size <= 0) return {};
  return {p_->extradata, static_cast<std::size_t>(p_->extradata_size)};
}

bool same_decoder_setup(const AVCodecParameters& a, const AVCodecParameters& b) {
  if (a.codec_id != b.codec_id || a.sample_rate != b.sample_rate ||
      a.ch_layout.nb_channels != b.ch_layout.nb_channels || a.extradata_size != b.extradata_size) {
    return false;
  }
  // The sizes are equal here, so one size bounds both reads. Without extradata, or with one shared
  // buffer, no bytes need comparing.
  return a.extradata_size <= 0 || a.extradata == b.extradata ||
         std::memcmp(a.extradata, b.extradata, static_cast<std::size_t>(a.extradata_size)) == 0;
}

}  // namespace quillarden::platform::ffmpeg
