// The identity of a segment address that survives a switch to another media
// playlist: servers that move a stream to another host or directory keep the
// segment names. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillarden::stream::hls {

struct SegmentKey {
  std::string segment;               // the last path segment, never empty
  std::optional<std::string> query;  // without its "?"; present and empty for an address ending in "?"

  bool operator==(const SegmentKey&) const = default;
};

// The key of an absolute address, read from its WHATWG serialisation (dot
// segments resolved, as the fetch sees it): the text after the last "/" of
// its path, and its query; the fragment is ignored.
// None when the address does not parse, has no "/"-rooted path, or its path
// ends in "/". Pure.
std::optional<SegmentKey> segment_url_key(std::string_view address);

}  // namespace quillarden::stream::hls
