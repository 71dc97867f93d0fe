// What a body is (PLS, M3U, HLS or none of these), and the stream addresses a
// PLS or M3U playlist lists. Pure functions over bytes and text, no I/O: the
// resolver, the direct opener and the HLS resolution do the fetching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillarden::stream {

// Also the hint with which the resolver reads an address again.
enum class PlaylistKind : std::uint8_t { Pls = 0, M3u = 1, Hls = 2, Unknown = 3 };

// A playlist yields at most this many distinct entries; the resolver tries
// them in order, so more would only stretch a dead station's start-up.
inline constexpr std::size_t kMaxPlaylistEntries = 5;

// Decides from the first bytes and the Content-Type what a body is. The body
// wins over the content type, and binary bytes (audio) are never a playlist.
// `content_type` only when the header is visible ASCII. Any thread.
PlaylistKind sniff_playlist_kind(std::optional<std::string_view> content_type, std::span<const std::uint8_t> body);

// True when `text` begins with "http://" or "https://", in any letter case.
bool is_http_address(std::string_view text);

// The first five distinct http/https addresses of the File lines of a PLS
// playlist, in the order of the lines. `text` is UTF-8 (already decoded with
// replacement). Any thread.
std::vector<std::string> parse_pls(std::string_view text);

// The first five distinct entries of an M3U playlist: http/https lines as
// they are, relative lines joined to `base` (the playlist's directory address
// without a trailing "/"); other schemes, host:port lines and key=value lines
// are skipped. `text` is UTF-8. Any thread.
std::vector<std::string> parse_m3u(std::string_view text, std::string_view base);

}  // namespace quillarden::stream
