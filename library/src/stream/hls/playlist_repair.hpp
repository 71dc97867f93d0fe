// Repair of playlist text before it is parsed: servers send byte-order marks,
// CR LF, trailing blanks, EXTINF lines with attributes before the comma, and
// decimal values where integers belong. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "stream/hls/playlist.hpp"

namespace quillarden::stream::hls {

// The repaired text: decoded as UTF-8 (invalid sequences become U+FFFD);
// every U+FEFF at the start, then all leading white space removed; split at
// "\n" (a "\r" before it goes with it); each line stripped of trailing white
// space and ended with "\n". "#EXTINF:" lines keep only their duration (the
// first piece before the first "," split at white space, "0" when there is
// none) and a ","; the titles are read from the raw bytes instead
// (titles.hpp). TARGETDURATION, VERSION, MEDIA-SEQUENCE and
// DISCONTINUITY-SEQUENCE values lose everything from their first ".". Pure.
std::string repair_playlist_text(std::span<const std::uint8_t> body);

// The parsed form of a downloaded playlist body: repair_playlist_text, then
// parse_playlist. Fails with parse_playlist's fault, or with OutOfMemory when
// the text or its records cannot be allocated: one hostile list ends its
// station, never the process. Pure.
std::expected<Playlist, PlaylistFault> fix_playlist_text(std::span<const std::uint8_t> body);

// The fault as the download loop shows it after "HLS playlist {address}: ":
// "Invalid HLS playlist", "has more than 100000 segments", "is too large to
// hold in memory".
std::string fault_text(PlaylistFault fault);

// The fault as the address resolution shows it: "Invalid HLS playlist",
// "HLS playlist has more than 100000 segments", "HLS playlist is too large
// to hold in memory".
std::string resolution_fault_text(PlaylistFault fault);

}  // namespace quillarden::stream::hls
