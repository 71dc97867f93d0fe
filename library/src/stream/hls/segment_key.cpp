/*
 * Reduces an address to its last path segment and query, leaving out host and directory.
 */
#include "stream/hls/segment_key.hpp"

#include "quillarden/url.hpp"

namespace quillarden::stream::hls {

std::optional<SegmentKey> segment_url_key(std::string_view address) {
  const auto url = Url::parse(address);
  if (!url) return std::nullopt;
  const std::string_view path = url->path();
  if (!path.starts_with('/')) return std::nullopt;
  // The path starts with "/", so rfind always succeeds: "/live/a.ts" gives "a.ts".
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  if (segment.empty()) return std::nullopt;
  const auto query = url->query();
  return SegmentKey{std::string(segment), query ? std::optional<std::string>(*query) : std::nullopt};
}

}  // namespace quillarden::stream::hls
