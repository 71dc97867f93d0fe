// HLS playlists (RFC 8216) as records: a master playlist with its variant
// streams, or a media playlist with its segments. Only what the player reads
// is kept; every other tag and every comment is tolerated and dropped. Pure:
// the text comes in whole, already repaired (see playlist_repair.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillarden::stream::hls {

// One variant stream of a master playlist.
struct Variant {
  // EXT-X-STREAM-INF: the URI line after the tag, verbatim. EXT-X-I-FRAME-
  // STREAM-INF: its URI attribute (empty when it has none).
  std::string uri;
  // An I-frame-only variant (EXT-X-I-FRAME-STREAM-INF) holds no audio.
  bool iframe_only = false;

  bool operator==(const Variant&) const = default;
};

struct MasterPlaylist {
  std::vector<Variant> variants;  // in playlist order

  bool operator==(const MasterPlaylist&) const = default;
};

// One media segment: a URI line with the key and map in force at that line.
struct MediaSegment {
  // The URI line verbatim, leading white space included; it may be no address
  // at all (a stray attribute line): the download loop filters and resolves.
  std::string uri;
  // METHOD of the latest EXT-X-KEY before the segment ("NONE", "AES-128",
  // "SAMPLE-AES" or any other text; empty when the tag has no METHOD); none
  // before the first EXT-X-KEY.
  std::optional<std::string> key_method;
  // URI attribute of the latest EXT-X-MAP before the segment, verbatim; none
  // before the first EXT-X-MAP or when that tag has no URI.
  std::optional<std::string> map_uri;

  bool operator==(const MediaSegment&) const = default;
};

struct MediaPlaylist {
  std::uint64_t target_duration = 0;  // EXT-X-TARGETDURATION, whole seconds; 0 when absent
  std::uint64_t media_sequence = 0;   // EXT-X-MEDIA-SEQUENCE; 0 when absent (RFC default)
  bool end_list = false;              // EXT-X-ENDLIST: the list will not grow
  std::vector<MediaSegment> segments;  // in playlist order

  bool operator==(const MediaPlaylist&) const = default;
};

using Playlist = std::variant<MasterPlaylist, MediaPlaylist>;

// Reads a playlist text of lines separated by "\n". The first line must be
// "#EXTM3U". A line whose first non-blank character is "#" is a tag or a
// comment; blank lines are skipped; any other line is a URI line. A playlist
// with EXT-X-STREAM-INF or EXT-X-I-FRAME-STREAM-INF is a master playlist,
// unless it also has media-segment tags (EXTINF, EXT-X-TARGETDURATION): the
// RFC forbids the mix and nothing sensible can be played from it. One with
// only the other master-playlist tags (EXT-X-MEDIA, EXT-X-SESSION-DATA,
// EXT-X-SESSION-KEY) and no tag of a media playlist or segment is a master
// playlist without variants; beside such a tag they are ignored and the list
// is a media playlist. Fails (nullopt) on a missing header, on that mix, or
// on a TARGETDURATION or MEDIA-SEQUENCE value that is not a decimal integer
// of at most 64 bits.
// Attribute lists follow RFC 8216 section 4.2 (attribute_list.hpp). Pure.
std::optional<Playlist> parse_playlist(std::string_view text);

}  // namespace quillarden::stream::hls
