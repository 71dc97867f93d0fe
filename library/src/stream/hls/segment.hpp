// HLS segments as the decoder and the now-playing relay want them. A segment
// is an MPEG transport stream, fragmented MP4 or raw audio (ADTS, MP3) with
// ID3 tags; each shape carries its timed metadata as ID3v2 tags: in PES
// packets of their own, in emsg boxes, or in-band. Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillarden/events.hpp"

namespace quillarden::stream::hls {

enum class SegmentKind : std::uint8_t { MpegTs = 0, Fmp4 = 1, Raw = 2 };

// "MpegTs", "Fmp4", "Raw": the names in the message about a segment without
// audio.
std::string_view to_string(SegmentKind kind);

// What a segment looks like, for the format hint of a stream's first segment
// and for messages: fragmented MP4 when its first box is "moof", "ftyp" or
// "moov"; a transport stream when ts_start finds one; otherwise by the
// address, lower-cased: ".ts" at its end or before a "?" is MpegTs, ".m4s"
// likewise Fmp4, anything else Raw. A bare fMP4 media segment begins with
// "styp" and so is told only by its name. Pure.
SegmentKind segment_kind(std::span<const std::uint8_t> bytes, std::string_view address);

// What one segment gives: the bytes for the decoder (possibly empty: no audio
// found) and the now-playing records of its timed metadata, in the order of
// their payloads in the segment.
struct DemuxedSegment {
  std::vector<std::uint8_t> audio;
  std::vector<NowPlaying> records;
};

// Reduces a segment to its audio:
// - a transport stream (ts_start finds one): the elementary stream of the
//   audio program (ts_demux.hpp), with the ID3 tags of every metadata PID;
// - else, when `init_known` (the playlist names an initialisation segment)
//   or the first box is "moof", "emsg", "ftyp", "styp", "prft", "moov" or
//   "sidx": fragmented MP4, passed on whole, with the ID3 tags of its
//   top-level emsg boxes of the two ID3 schemes (mp4_boxes.hpp);
// - else raw audio without its ID3v2 and ID3v1 tags, with their records.
// The output is reserved from the segment's size. Pure.
DemuxedSegment demux_segment(std::span<const std::uint8_t> bytes, bool init_known);

}  // namespace quillarden::stream::hls
