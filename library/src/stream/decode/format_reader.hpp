// The packet reader of one stream: FFmpeg's probe and demuxer over a
// read-only, non-seekable 64 KiB AVIO buffer on the station's byte source.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ffmpeg/codec_parameters.hpp"
#include "platform/ffmpeg/format_context.hpp"
#include "platform/ffmpeg/io_context.hpp"
#include "platform/ffmpeg/media_error.hpp"
#include "platform/ffmpeg/packet.hpp"
#include "stream/byte_reader.hpp"
#include "stream/decode/aac_config.hpp"

namespace quillarden::stream::decode {

using platform::ffmpeg::MediaError;

class FormatReader {
 public:
  // Probes the container, with `hint` ("mp3", "aac", ...) as a file-name
  // extension, accepting only the WAV, MPEG audio, ADTS, Ogg, FLAC and MP4
  // demuxers at a score that is not a guess; then opens the demuxer and reads
  // the first packet, since MPEG audio and FLAC name their layer, rate and
  // channels only there. For ADTS it takes the rate, channels and an
  // AudioSpecificConfig from the first header into the track's parameters
  // (FFmpeg fills in none). An ID3v2 header at the start that claims an
  // oversized tag never reaches FFmpeg (LeadingTagFilter). Blocks on `media`;
  // fails with the mapped error.
  static std::expected<FormatReader, MediaError> open(std::unique_ptr<ByteReader> media,
                                                      const std::optional<std::string>& hint);

  // The demuxer's tracks, in order; valid until the next next_packet().
  std::span<AVStream* const> tracks() const;

  // The next packet, valid until the next call. When a track's parameters
  // changed (a new Ogg chain, new extradata) the call fails with
  // ResetRequired once and the next call delivers the same packet. Other
  // failures: EndOfStream, the source's error, or FFmpeg's, mapped.
  std::expected<const AVPacket*, MediaError> next_packet();

 private:
  FormatReader(platform::ffmpeg::IoContext io, platform::ffmpeg::FormatContext format,
               platform::ffmpeg::Packet packet);
  std::expected<void, MediaError> read_into_packet();
  // The first packet to deliver; for ADTS, the first after a settled header.
  std::expected<void, MediaError> read_first_packet();
  void take_new_extradata();
  // ADTS: takes the first header's configuration into adts_, then keeps it in
  // the track's parameters, which FFmpeg resets to "unknown" now and then.
  void note_adts_config();
  void fill_in_adts_parameters();
  // True when the packet's track has parameters other than those last seen.
  bool track_changed();

  platform::ffmpeg::IoContext io_;  // outlives format_, which reads through it
  platform::ffmpeg::FormatContext format_;
  platform::ffmpeg::Packet packet_;
  bool pending_ = false;                     // packet_ not delivered yet
  std::optional<MediaError> pending_error_;  // the first read failed
  std::vector<std::optional<platform::ffmpeg::CodecParameters>> seen_;  // per track
  std::optional<AdtsConfig> adts_;  // the first ADTS header's, for an ADTS stream
  std::optional<platform::ffmpeg::Packet> lookahead_;  // ADTS: the packet read after the first
  bool has_lookahead_ = false;                         // lookahead_ not delivered yet
};

}  // namespace quillarden::stream::decode
