// A transport stream segment reduced to the elementary stream of its audio.
// Two passes over the packets: the first reads the tables until a program map
// with an audio stream has been seen, the second gathers the audio PES
// payloads and the ID3 payloads of every metadata PID. Pure.
#pragma once

#include <cstdint>
#include <span>

#include "stream/hls/segment.hpp"

namespace quillarden::stream::hls {

// `ts` begins at the stream's start (ts_start). The audio is the PES
// payloads of the preferred audio stream (ts_tables.hpp), in order; without a
// usable program map, those of the first PID whose PES stream id is MPEG audio
// (0xC0 to 0xDF), from that packet on. The records are the timed ID3 tags of
// the PES payloads on PIDs of stream type 0x15 (of the maps read up to the
// chosen one), all PIDs feeding one payload at a time. Empty audio when no
// audio payload was found. Pure.
DemuxedSegment demux_ts(std::span<const std::uint8_t> ts);

}  // namespace quillarden::stream::hls
