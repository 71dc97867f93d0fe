// From an HLS address to the media playlist that will be played: master
// playlists are followed to their first variant that carries media.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "quillarden/url.hpp"
#include "stream/playlist/playlist.hpp"

namespace quillarden::stream::hls {

// The address of the media playlist, as the server finally served it (after
// redirects).
struct MediaAddress {
  std::string address;
};

// The first address was a PLS or M3U playlist after all (kind Pls or M3u).
struct NotHls {
  PlaylistKind kind;
};

using HlsResolution = std::variant<MediaAddress, NotHls>;

// Master playlists followed in a row; one more fails.
inline constexpr unsigned kMaxMasters = 4;

// Follows `address` through at most four master playlists (the first variant
// that is not I-frame-only, no choice by bandwidth) to a media playlist;
// `address` is parsed once, and one that does not parse fails with the
// client's Network builder error. Each request has 15 s, or the time left
// until `deadline` when that is shorter; each body at most 4 MiB. Fails with
// Cancelled, Timeout "the station did not start within 12 s", Network, or
// Stream ("HTTP {}", "HLS playlist larger
// than 4 MB", "Not an HLS playlist: {}", "Invalid HLS playlist", "No variants
// in master playlist", "Bad variant URI: {}", "HLS playlist nesting too
// deep"), and with the body read's own errors. Blocks the caller
// (probe-check, or hls-downloader through reresolve_media_url).
std::expected<HlsResolution, StreamError> resolve_hls(std::string_view address, const CancelHandle& token,
                                                      Deadline deadline);

// Finds the media playlist anew for a live loop that keeps failing: first
// through `station_address` (given only when it differs from `hls_address`),
// walking its PLS and M3U playlists within 12 s, then through `hls_address`.
// Returns the address found when its text differs from `current`; nothing
// otherwise, and on any failure. Runs on hls-downloader.
std::optional<Url> reresolve_media_url(const std::optional<std::string>& station_address,
                                       const std::string& hls_address, const CancelHandle& token,
                                       std::string_view current);

}  // namespace quillarden::stream::hls
