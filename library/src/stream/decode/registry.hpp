// The decoders this library offers, by codec. Built afresh for every decoder
// it makes, so no decoder state or choice outlives one stream's setup.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>

#include "stream/decode/decoder.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace quillarden::stream::decode {

using DecoderFactory = std::function<std::expected<std::unique_ptr<Decoder>, MediaError>(const AVCodecParameters&)>;

class DecoderRegistry {
 public:
  // A later registration for the same codec replaces the earlier one.
  void add(AVCodecID codec, DecoderFactory factory) { factories_[codec] = std::move(factory); }
  // Null when no decoder is registered for `codec`.
  const DecoderFactory* find(AVCodecID codec) const;

 private:
  std::map<AVCodecID, DecoderFactory> factories_;
};

// FFmpeg's FLAC, MP3 (layer III only), 20 interleaved PCM codecs and Vorbis;
// fdk-aac for AAC, libopus for Opus. Not ALAC, MPEG layers I and II, nor
// FFmpeg's own AAC and Opus decoders.
DecoderRegistry make_decoder_registry();

}  // namespace quillarden::stream::decode
