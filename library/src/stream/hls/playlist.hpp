// HLS playlists (RFC 8216) as records: a master playlist with its variant
// streams, or a media playlist with its segments. Only what the player reads
// is kept; every other tag and every comment is tolerated and dropped. Pure:
// the text comes in whole, already repaired (see playlist_repair.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// Segments a media playlist may list. A day-long live window of 6 s segments
// is 14,400; past this bound a list is refused rather than held, so that one
// station's lists stay a small multiple of their text in memory.
inline constexpr std::size_t kMaxSegments = 100'000;

// Marks a segment that no EXT-X-KEY or EXT-X-MAP applies to.
inline constexpr std::uint32_t kNoTag = UINT32_MAX;

// One media segment: a URI line with the key and map in force at that line.
struct MediaSegment {
  // The URI line verbatim, leading white space included; it may be no address
  // at all (a stray attribute line): the download loop filters and resolves.
  std::string uri;
  // Indices into the playlist's key_methods and map_uris (kNoTag for none):
  // a key or map is held once however many segments it covers. Read them
  // through MediaPlaylist::key_method and MediaPlaylist::map_uri.
  std::uint32_t key = kNoTag;
  std::uint32_t map = kNoTag;

  bool operator==(const MediaSegment&) const = default;
};

struct MediaPlaylist {
  std::uint64_t target_duration = 0;  // EXT-X-TARGETDURATION, whole seconds; 0 when absent
  std::uint64_t media_sequence = 0;   // EXT-X-MEDIA-SEQUENCE; 0 when absent (RFC default)
  bool end_list = false;              // EXT-X-ENDLIST: the list will not grow
  std::vector<MediaSegment> segments;  // in playlist order, at most kMaxSegments
  // The values segments point to, each run of segments under one tag value
  // held once, in playlist order.
  std::vector<std::string> key_methods;
  std::vector<std::string> map_uris;

  // METHOD of the latest EXT-X-KEY before the segment ("NONE", "AES-128",
  // "SAMPLE-AES" or any other text; empty when the tag has no METHOD); none
  // before the first EXT-X-KEY. A view into this playlist.
  std::optional<std::string_view> key_method(const MediaSegment& segment) const;
  // URI attribute of the latest EXT-X-MAP before the segment, verbatim; none
  // before the first EXT-X-MAP or when that tag has no URI. A view into this
  // playlist.
  std::optional<std::string_view> map_uri(const MediaSegment& segment) const;

  bool operator==(const MediaPlaylist&) const = default;
};

using Playlist = std::variant<MasterPlaylist, MediaPlaylist>;

// Why a playlist text gives no record.
enum class PlaylistFault {
  Invalid,          // not a playlist this parser can read
  TooManySegments,  // a media playlist of more than kMaxSegments segments
  OutOfMemory,      // the records could not be allocated
};

// Reads a playlist text of lines separated by "\n". The first line must be
// "#EXTM3U". A line whose first non-blank character is "#" is a tag or a
// comment; blank lines are skipped; any other line is a URI line. A playlist
// with EXT-X-STREAM-INF or EXT-X-I-FRAME-STREAM-INF is a master playlist,
// unless it also has media-segment tags (EXTINF, EXT-X-TARGETDURATION): the
// RFC forbids the mix and nothing sensible can be played from it. One with
// only the other master-playlist tags (EXT-X-MEDIA, EXT-X-SESSION-DATA,
// EXT-X-SESSION-KEY) and no tag of a media playlist or segment is a master
// playlist without variants; beside such a tag they are ignored and the list
// is a media playlist. Fails with Invalid on a missing header, on that mix,
// or on a TARGETDURATION or MEDIA-SEQUENCE value that is not a decimal
// integer of at most 64 bits; with TooManySegments as soon as a URI line
// outside a variant would be segment kMaxSegments + 1. Attribute lists follow
// RFC 8216 section 4.2 (attribute_list.hpp). Pure; may throw std::bad_alloc
// (fix_playlist_text turns it into OutOfMemory).
std::expected<Playlist, PlaylistFault> parse_playlist(std::string_view text);

}  // namespace quillarden::stream::hls
