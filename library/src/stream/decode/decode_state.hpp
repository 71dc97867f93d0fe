// The decode step: one stream's packet reader, decoder and live counters,
// advanced one packet at a time by decode_next.
//
// How the station pipeline uses it:
//   1. The format-probe thread runs probe_format (probe.hpp) over the
//      CountingSource and sends a ProbeResult (a DecodeState or a
//      StreamError) on a channel of capacity 1. The state already holds the
//      first decoded packet (or its end reason).
//   2. The pipeline sets `decoded_us` to LevelMeter::decoded_us() (from then on
//      every decoded packet adds its duration there), sets the meter format
//      from `rate`/`channels`, and sends AudioStarted with `label` (the codec
//      text), bits_per_sample(), `rate`, `channels`, `codec_label` and
//      `frame_counts`.
//   3. It takes samples from `samples` starting at `sample_pos` (advancing
//      `sample_pos`); when they are used up it calls decode_next. True: a new
//      packet is in `samples` with `sample_pos` 0, at the current `rate` and
//      `channels`. False: the stream is over; `end_reason->take()` gives the
//      reason, absent for a clean end.
//   4. Dropping the state drops the reader and with it the station's reader.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ffmpeg/codec_parameters.hpp"
#include "quillarden/error.hpp"
#include "quillarden/events.hpp"
#include "stream/decode/decoder.hpp"
#include "stream/decode/format_reader.hpp"
#include "stream/decode/message_slot.hpp"

namespace quillarden::stream::decode {

// A decoder chosen for the first audio track of a reader.
struct ChosenDecoder {
  std::unique_ptr<Decoder> decoder;
  std::uint32_t track_id = 0;  // the stream index
  platform::ffmpeg::CodecParameters codec_params;
};

// Owned by one thread at a time: the format-probe thread, then probe-check.
struct DecodeState {
  FormatReader format_reader;
  std::unique_ptr<Decoder> decoder;
  std::uint32_t track_id = 0;
  platform::ffmpeg::CodecParameters codec_params;  // of the chosen track, as the decoder was built

  std::string label;                        // the current codec label: display name or "AAC+"
  std::shared_ptr<SharedText> codec_label;  // the live label, equal to `label` after each update
  SharedMessageSlot end_reason;             // why the stream ended, when with an error
  std::shared_ptr<FrameCounts> frame_counts;
  std::optional<ByteCounter> decoded_us;  // set by the pipeline after the probe

  std::vector<float> samples;  // the current packet, interleaved; one buffer reused
  std::size_t sample_pos = 0;  // how many of `samples` the pipeline took
  std::uint32_t rate = 0;      // current output rate, Hz
  std::uint16_t channels = 0;  // current output channel count
  std::uint32_t label_rate = 0;  // the rate `label` was worked out for; 0 = never
  std::uint32_t unreadable_in_a_row = 0;

  // Bits per sample of the track: PCM codecs and FLAC name one; absent for
  // codecs without such a notion (whatever FFmpeg puts in for AAC in MP4).
  std::optional<std::uint32_t> bits_per_sample() const;
};

// Consecutive packet-read failures after which the stream counts as over.
inline constexpr std::uint32_t kUnreadableLimit = 100;

// Counts one packet that could not be read (Malformed or Unsupported from the
// reader) in `counts.bad` and `in_a_row`. Returns the end reason when this
// was the kUnreadableLimit-th in a row: "{reason} ({n} unreadable frames in a
// row)". Owner's thread.
std::optional<std::string> count_unreadable(std::uint32_t& in_a_row, FrameCounts& counts, const MediaError& error);

// Chooses the first audio track with a codec and builds its decoder from a
// fresh registry. Fails with StreamError Decode: "No audio track found",
// "Unsupported codec: {display name}". Thread of the reader's owner.
std::expected<ChosenDecoder, StreamError> make_decoder(const FormatReader& reader);

// Reads and decodes the next packet of the chosen track. True: `samples`
// holds it, `sample_pos` is 0. False: the stream is over, the reason (if
// any) is in `end_reason`. Counts good and bad packets, adds decoded time,
// rebuilds the decoder when the stream's parameters change, and updates the
// label when the output rate changes. Blocks on the stream. Owner's thread.
bool decode_next(DecodeState& state);

// The codec label for AAC at output `rate`: "AAC+" when the stream is
// HE-AAC by its AudioSpecificConfig (`extradata`) or by a doubled rate
// against the configured one (`params_rate`, 0 when unknown). Pure.
std::string aac_label(std::span<const std::uint8_t> extradata, std::uint32_t params_rate, std::uint32_t rate);

// Channel count of codec parameters: 2 when they give no channel description.
std::uint16_t channel_count(const AVCodecParameters& params);

}  // namespace quillarden::stream::decode
