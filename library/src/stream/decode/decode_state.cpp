/*
 * Turns packets from a FormatReader into samples and keeps the codec label in step with the output
 * rate. make_decoder picks the track and its decoder; decode_next then loops over packets until
 * one gives audio or the stream ends, calling make_decoder again when the reader asks for a reset.
 * Both failure paths and the label go through state shared by pointer: end_reason, frame_counts
 * and codec_label.
 */
#include "stream/decode/decode_state.hpp"

#include <fmt/format.h>

#include "stream/decode/aac_config.hpp"
#include "stream/decode/codec_names.hpp"
#include "stream/decode/registry.hpp"

namespace quillarden::stream::decode {

namespace {

using platform::ffmpeg::CodecParameters;

void update_label(DecodeState& state) {
  // The label depends on the rate only for AAC, but is worked out again at each rate change;
  // codec_label is set only when the text differs.
  if (state.rate == state.label_rate) return;
  state.label_rate = state.rate;
  const AVCodecParameters& params = state.codec_params.get();
  std::string next = params.codec_id == AV_CODEC_ID_AAC
                         ? aac_label(state.codec_params.extradata(),
                                     params.sample_rate > 0 ? static_cast<std::uint32_t>(params.sample_rate) : 0,
                                     state.rate)
                         : codec_display_name(params.codec_id);
  if (next != state.label) {
    state.label = next;
    state.codec_label->set(std::move(next));
  }
}

// FFmpeg numbers its PCM codecs as the first block of audio ids, with the ADPCM ids following, so
// a range test covers them.
bool is_pcm(AVCodecID codec) { return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT; }

// FLAC's STREAMINFO (the extradata FFmpeg's demuxers give) holds bits per
// sample minus one at bits 103 to 107; the demuxer does not copy it out.
int flac_bits_per_sample(std::span<const std::uint8_t> streaminfo) {
  if (streaminfo.size() < 34) return 0;
  // The five bits straddle two bytes: the lowest bit of byte 12 is the top one, the high half of
  // byte 13 the rest. For 24-bit audio they hold 23: 1 gives 16, 7 is added, and the final + 1
  // makes 24.
  return (((streaminfo[12] & 1) << 4) | (streaminfo[13] >> 4)) + 1;
}

}  // namespace

std::uint16_t channel_count(const AVCodecParameters& params) {
  const int n = params.ch_layout.nb_channels;
  if (n <= 0) return 2;
  return static_cast<std::uint16_t>(n);
}

std::string aac_label(std::span<const std::uint8_t> extradata, std::uint32_t params_rate, std::uint32_t rate) {
  if (auto asc = parse_audio_specific_config(extradata)) {
    if (asc->object_type == 5 || asc->object_type == 29) return "AAC+";
    // Answered before the rate comparison, so a higher output rate does not turn this type into
    // "AAC+".
    if (asc->object_type == 42) return "AAC";
    // A configuration may name only the core rate: 24000 Hz configured and 48000 Hz decoded gives
    // "AAC+", while 44100 Hz for both gives "AAC".
    return rate > asc->frequency ? "AAC+" : "AAC";
  }
  if (params_rate > 0) return rate > params_rate ? "AAC+" : "AAC";
  return "AAC";
}

std::optional<std::uint32_t> DecodeState::bits_per_sample() const {
  const AVCodecParameters& params = codec_params.get();
  int bits = 0;
  if (is_pcm(params.codec_id)) {
    bits = params.bits_per_coded_sample > 0 ? params.bits_per_coded_sample : av_get_bits_per_sample(params.codec_id);
  } else if (params.codec_id == AV_CODEC_ID_FLAC) {
    bits = params.bits_per_raw_sample > 0 ? params.bits_per_raw_sample : flac_bits_per_sample(codec_params.extradata());
  }
  // Zero stands for "not known" in both branches, including FLAC extradata shorter than 34 bytes.
  if (bits <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(bits);
}

std::optional<std::string> count_unreadable(std::uint32_t& in_a_row, FrameCounts& counts, const MediaError& error) {
  counts.bad.fetch_add(1, std::memory_order_relaxed);
  // Failures 1 to 99 return nothing and the caller reads on; the 100th returns the text that ends
  // the stream.
  if (++in_a_row < kUnreadableLimit) return std::nullopt;
  return fmt::format("{} ({} unreadable frames in a row)", error.message, in_a_row);
}

std::expected<ChosenDecoder, StreamError> make_decoder(const FormatReader& reader) {
  const auto tracks = reader.tracks();
  const AVStream* track = nullptr;
  for (const AVStream* st : tracks) {
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->codec_id != AV_CODEC_ID_NONE) {
      track = st;
      break;
    }
  }
  if (track == nullptr) return std::unexpected(StreamError::decode("No audio track found"));
  const AVCodecID codec = track->codecpar->codec_id;
  const auto unsupported = [codec] { return StreamError::decode("Unsupported codec: " + codec_display_name(codec)); };
  auto params = CodecParameters::copy_of(*track->codecpar);
  if (!params) return std::unexpected(unsupported());
  const DecoderRegistry registry = make_decoder_registry();
  const DecoderFactory* factory = registry.find(codec);
  if (factory == nullptr) return std::unexpected(unsupported());
  auto decoder = (*factory)(params->get());
  // The factory's own error is dropped; callers see the codec name instead.
  if (!decoder) return std::unexpected(unsupported());
  return ChosenDecoder{std::move(*decoder), static_cast<std::uint32_t>(track->index), std::move(*params)};
}

bool decode_next(DecodeState& state) {
  while (true) {
    auto packet = state.format_reader.next_packet();
    if (!packet) {
      const MediaError& e = packet.error();
      switch (e.kind) {
        case MediaErrorKind::EndOfStream:
        // Both kinds of end leave end_reason untouched, so a stream cut short ends like a finished
        // one.
        case MediaErrorKind::UnexpectedEnd: return false;
        case MediaErrorKind::Malformed:
        case MediaErrorKind::Unsupported:
          if (auto reason = count_unreadable(state.unreadable_in_a_row, *state.frame_counts, e)) {
            store_message(*state.end_reason, std::move(*reason));
            return false;
          }
          continue;
        case MediaErrorKind::ResetRequired: {
          auto chosen = make_decoder(state.format_reader);
          if (!chosen) {
            store_message(*state.end_reason, chosen.error().message());
            return false;
          }
          state.decoder = std::move(chosen->decoder);
          state.track_id = chosen->track_id;
          state.codec_params = std::move(chosen->codec_params);
          // 0 forces update_label to run for the new track even if its rate equals the old one; a
          // decoded rate of 0 never gets that far.
          state.label_rate = 0;
          continue;
        }
        default: store_message(*state.end_reason, e.display()); return false;
      }
    }
    const AVPacket& pkt = **packet;
    // The sign is tested first because a negative index would become a large track number in the
    // cast.
    if (pkt.stream_index < 0 || static_cast<std::uint32_t>(pkt.stream_index) != state.track_id) continue;

    auto decoded = state.decoder->decode(pkt, state.samples);
    if (!decoded) {
      switch (decoded.error().kind) {
        // A packet the decoder rejects counts as bad but leaves unreadable_in_a_row alone, which
        // follows reader failures only.
        case MediaErrorKind::Malformed: state.frame_counts->bad.fetch_add(1, std::memory_order_relaxed); continue;
        case MediaErrorKind::ResetRequired: state.decoder->reset(); continue;
        default: store_message(*state.end_reason, decoded.error().display()); return false;
      }
    }
    // Has to precede the format check: a result without frames may carry rate 0 and channels 0,
    // which would end the stream there.
    if (decoded->frames == 0) continue;  // decoder delay: nothing to hand out yet
    if (decoded->rate == 0 || decoded->channels == 0) {
      store_message(*state.end_reason,
                    fmt::format("Invalid audio format: {} Hz, {} channels", decoded->rate, decoded->channels));
      return false;
    }
    state.frame_counts->good.fetch_add(1, std::memory_order_relaxed);
    state.unreadable_in_a_row = 0;
    // The product is taken in 64 bits, as 4608 frames x 1'000'000 already exceeds 32. The division
    // rounds down: 1024 frames at 44100 Hz add 23219 microseconds.
    if (state.decoded_us) {
      (*state.decoded_us)->fetch_add(std::uint64_t{decoded->frames} * 1'000'000 / decoded->rate,
                                     std::memory_order_relaxed);
    }
    state.rate = decoded->rate;
    state.channels = decoded->channels;
    state.sample_pos = 0;
    update_label(state);
    return true;
  }
}

}  // namespace quillarden::stream::decode
