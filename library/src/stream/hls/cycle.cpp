#include "stream/hls/cycle.hpp"

#include <algorithm>

#include "stream/hls/segment_key.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream::hls {

namespace {

// An attribute list that slipped onto a URI line, not an address.
bool holds_attribute_list(std::string_view uri) {
  return uri.find("=\"") != std::string_view::npos || uri.find("='") != std::string_view::npos;
}

std::optional<Url> resolve(std::string_view uri, const Url& base) {
  auto joined = base.join(trim_white_space(uri));
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

}  // namespace

std::vector<UsableSegment> usable_segments(const MediaPlaylist& playlist, const Url& base) {
  std::vector<UsableSegment> usable;
  usable.reserve(playlist.segments.size());  // a list of a million lines must not double its way up
  for (const MediaSegment& segment : playlist.segments) {
    const std::string_view uri = trim_white_space(segment.uri);
    if (uri.empty() || holds_attribute_list(uri)) continue;
    if (auto url = resolve(uri, base)) usable.push_back({url->href(), &segment});
  }
  return usable;
}

// Each key and map the playlist holds is taken by some segment, in playlist
// order: the first value of a table is the first segment's.
std::optional<std::string_view> encryption_method(const MediaPlaylist& playlist) {
  const auto key = std::ranges::find_if(playlist.key_methods, [](const std::string& m) { return m != "NONE"; });
  if (key == playlist.key_methods.end()) return std::nullopt;
  return *key;
}

std::optional<Url> init_address(const MediaPlaylist& playlist, const Url& base) {
  if (playlist.map_uris.empty()) return std::nullopt;
  return resolve(playlist.map_uris.front(), base);
}

namespace {

// Index of the segment delivered last among `usable`, by its key.
std::optional<std::size_t> find_delivered(const std::vector<UsableSegment>& usable, const std::string& delivered) {
  const auto key = segment_url_key(delivered);
  if (!key) return std::nullopt;
  // Keys are made one at a time, not held for the whole list.
  for (std::size_t i = usable.size(); i-- > 0;) {
    if (segment_url_key(usable[i].address) == key) return i;
  }
  std::optional<std::size_t> same_name;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const auto other = segment_url_key(usable[i].address);
    if (!other || other->segment != key->segment) continue;
    if (same_name) return std::nullopt;  // ambiguous without the query
    same_name = i;
  }
  return same_name;
}

}  // namespace

std::size_t start_position(const std::vector<UsableSegment>& usable, bool switched, bool first_load, bool end_list,
                           const std::optional<std::string>& last_delivered) {
  const std::size_t live_start = usable.size() > kLiveStartSegments ? usable.size() - kLiveStartSegments : 0;
  if (switched && !usable.empty()) {
    if (last_delivered) {
      if (auto i = find_delivered(usable, *last_delivered)) return *i + 1;
    }
    return end_list ? 0 : live_start;
  }
  if (first_load && !end_list) return live_start;
  return 0;
}

std::uint64_t reload_interval(std::uint64_t target_duration) {
  return std::clamp<std::uint64_t>(target_duration, 2, 60);
}

std::uint64_t cycle_pause(std::uint64_t target_duration, bool end_list, bool attempted) {
  if (end_list) return 1;
  const std::uint64_t interval = reload_interval(target_duration);
  return attempted ? interval : interval / 2;
}

std::uint64_t failure_pause(std::uint32_t n) {
  return std::min<std::uint64_t>(2ULL << std::min<std::uint32_t>(n, 5), 10);
}

}  // namespace quillarden::stream::hls
