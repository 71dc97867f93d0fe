// Repair of playlist text before it is parsed: servers send byte-order marks,
// CR LF, trailing blanks, EXTINF lines with attributes before the comma, and
// decimal values where integers belong. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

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
// parse_playlist. Fails with the text "Invalid HLS playlist", which both the
// resolution and the download loop show as it is. Pure.
std::expected<Playlist, std::string> fix_playlist_text(std::span<const std::uint8_t> body);

}  // namespace quillarden::stream::hls
