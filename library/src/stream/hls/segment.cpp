/*
 * Sorts a segment by its first bytes and reduces it to decoder bytes plus now-playing records.
 * demux_segment picks one of three routes: the transport stream demultiplexer, pass_fmp4 or
 * strip_raw. segment_kind answers separately from the same bytes and the address, with its own
 * order of tests, so the two can differ on one segment.
 */
#include "stream/hls/segment.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "stream/hls/mp4_boxes.hpp"
#include "stream/hls/ts_demux.hpp"
#include "stream/hls/ts_packets.hpp"
#include "stream/id3.hpp"

namespace quillarden::stream::hls {

namespace {

using BoxType = std::string_view;

// First-box types that make a segment fragmented MP4 for the demultiplexer,
// and the stricter list of segment_kind, which also has the address to go by.
constexpr std::array<BoxType, 7> kDemuxBoxTypes = {"moof", "emsg", "ftyp", "styp", "prft", "moov", "sidx"};
constexpr std::array<BoxType, 3> kKindBoxTypes = {"moof", "ftyp", "moov"};

template <std::size_t N>
bool first_box_is_one_of(std::span<const std::uint8_t> bytes, const std::array<BoxType, N>& types) {
  // An MP4 box starts with a 4-byte size and a 4-byte type, so the type is bytes 4 to 7 and
  // anything shorter than 8 has none.
  if (bytes.size() < 8) return false;
  const BoxType type(reinterpret_cast<const char*>(bytes.data()) + 4, 4);
  return std::ranges::find(types, type) != types.end();
}

// ".ts" at the end of the address or right before a "?".
bool has_extension(std::string_view address, std::string_view extension) {
  // "/a.ts?x=1" matches ".ts", while "/a.tsx" does not.
  return address.ends_with(extension) || address.find(std::string(extension) + "?") != std::string_view::npos;
}

DemuxedSegment pass_fmp4(std::span<const std::uint8_t> bytes) {
  DemuxedSegment out;
  out.audio.assign(bytes.begin(), bytes.end());
  Mp4BoxWalker walker(bytes);
  while (const auto box = walker.next()) {
    // Skipped boxes still reach the decoder, because the whole segment was copied before the walk;
    // the walk only gathers records.
    if (BoxType(box->type.data(), box->type.size()) != "emsg") continue;
    if (const auto message = emsg_id3_message(box->body)) {
      auto records = timed_id3_records(*message);
      out.records.insert(out.records.end(), records.begin(), records.end());
    }
  }
  return out;
}

DemuxedSegment strip_raw(std::span<const std::uint8_t> bytes) {
  DemuxedSegment out;
  out.audio.reserve(bytes.size());
  Id3Scanner scanner;
  push_id3(scanner, bytes, out.audio, out.records);
  // Nothing follows this segment, so what push_id3 left in the scanner's tail is scanned as final;
  // without this call those bytes would be missing from the audio.
  scan_id3(scanner.tail, true, out.audio, out.records);
  return out;
}

}  // namespace

std::string_view to_string(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::MpegTs:
      return "MpegTs";
    case SegmentKind::Fmp4:
      return "Fmp4";
    case SegmentKind::Raw:
      return "Raw";
  }
  return "Raw";
}

SegmentKind segment_kind(std::span<const std::uint8_t> bytes, std::string_view address) {
  // Content outranks the name: a segment called "a.ts" that begins with a "moof" box is Fmp4.
  if (first_box_is_one_of(bytes, kKindBoxTypes)) return SegmentKind::Fmp4;
  if (ts_start(bytes)) return SegmentKind::MpegTs;
  std::string lower(address);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  if (has_extension(lower, ".ts")) return SegmentKind::MpegTs;
  if (has_extension(lower, ".m4s")) return SegmentKind::Fmp4;
  return SegmentKind::Raw;
}

DemuxedSegment demux_segment(std::span<const std::uint8_t> bytes, bool init_known) {
  // Tested ahead of `init_known`, so transport stream bytes are demultiplexed even when the
  // playlist names an initialisation segment. Bytes before the start found are dropped.
  if (const auto start = ts_start(bytes)) return demux_ts(bytes.subspan(*start));
  if (init_known || first_box_is_one_of(bytes, kDemuxBoxTypes)) return pass_fmp4(bytes);
  return strip_raw(bytes);
}

}  // namespace quillarden::stream::hls
