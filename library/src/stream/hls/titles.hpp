// Now-playing titles that stations put in their playlists, as attributes in
// the title part of EXTINF lines ('#EXTINF:10,title="Song",artist="Band"').
// The repair cuts those lines down before parsing, so they are read from the
// raw playlist bytes here, keyed by the URI line each EXTINF line precedes.
// Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quillarden/events.hpp"

namespace quillarden::stream::hls {

// URI line (trimmed of white space, exactly as written) to the title text of
// its EXTINF line (everything after the first ",", possibly empty).
using PlaylistTitles = std::unordered_map<std::string, std::string>;

// The titles of one playlist load: lines split at "\n" and trimmed; an
// "#EXTINF:" line makes the text after its first "," the pending title (none
// without a ","), other "#" lines leave it, and the next URI line takes it.
// A later entry for the same URI line replaces an earlier one. Invalid UTF-8
// becomes U+FFFD. Pure.
PlaylistTitles playlist_titles(std::span<const std::uint8_t> bytes);

struct TitleAttributes {
  std::string title;  // may be empty
  std::optional<std::string> artist;

  bool operator==(const TitleAttributes&) const = default;
};

// The title and artist of an EXTINF title text of key=value pairs,
// separated by commas and white space; a value is quoted (a backslash takes
// the next character as it is) or runs to the next comma. Keys are letters,
// digits, "-" and "_", compared without ASCII case; the last "title" and the
// last "artist" win. Scanning stops at the first thing that is not a pair (a
// word without "=", an unclosed quote): the pairs before it count. None
// without a title pair, so a plain "Band - Song" gives nothing. Pure.
std::optional<TitleAttributes> title_attributes(std::string_view text);

// The record of an EXTINF title text: its title attributes made into a
// record of source HlsPlaylist, cleaned up and bounded like every
// now-playing text; none without a title pair or when both fields come out
// empty. Pure.
std::optional<NowPlaying> title_record(std::string_view text);

}  // namespace quillarden::stream::hls
