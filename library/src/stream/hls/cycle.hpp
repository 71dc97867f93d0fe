// What one reload of a media playlist decides before anything is fetched:
// the segments that can be downloaded, where to start among them, whether the
// stream is encrypted, and how long to pause. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillarden/url.hpp"
#include "stream/hls/playlist.hpp"

namespace quillarden::stream::hls {

// Segments a live playlist starts with, from its end.
inline constexpr std::size_t kLiveStartSegments = 3;

struct UsableSegment {
  // Absolute, as the resolution against the list wrote it; parsed again into
  // a Url only when the segment is fetched.
  std::string address;
  const MediaSegment* segment;  // into the playlist it was taken from
};

// The segments whose URI (trimmed) is an address: not empty, no attribute
// list (an "=" followed by a quotation mark), resolvable against `base`.
// In playlist order; they point into `playlist`. May throw std::bad_alloc.
std::vector<UsableSegment> usable_segments(const MediaPlaylist& playlist, const Url& base);

// The method of the first segment key other than NONE, in playlist order:
// the stream is encrypted and cannot be played.
std::optional<std::string_view> encryption_method(const MediaPlaylist& playlist);

// The address of the first segment map (EXT-X-MAP) in playlist order,
// resolved against `base`; none without one or when it does not resolve.
std::optional<Url> init_address(const MediaPlaylist& playlist, const Url& base);

// How many usable segments, from the front, are passed over. After a switch
// of media playlist (`switched`): right after the one whose key matches
// `last_delivered` (segment and query, searched from the end; else the only
// one with that segment text), or else the last three of a live list and all
// of a finished one. On a first live load: the last three. Otherwise none.
std::size_t start_position(const std::vector<UsableSegment>& usable, bool switched, bool first_load, bool end_list,
                           const std::optional<std::string>& last_delivered);

// The target duration clamped to 2 to 60 s.
std::uint64_t reload_interval(std::uint64_t target_duration);

// The pause after a completed cycle: 1 s for a finished list; the interval
// when a segment was attempted, half of it when nothing new came.
std::uint64_t cycle_pause(std::uint64_t target_duration, bool end_list, bool attempted);

// The pause after the n-th playlist failure in a row (from 0): 2, 4, 8, 10, 10 s...
std::uint64_t failure_pause(std::uint32_t n);

}  // namespace quillarden::stream::hls
