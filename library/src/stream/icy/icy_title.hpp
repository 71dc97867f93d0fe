// The StreamTitle of ICY metadata blocks: how a block's text becomes a
// now-playing record, and when a block says nothing new.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quillarden/events.hpp"

namespace quillarden::stream {

class MetadataCharset;

// The block without the NUL bytes that pad it at the end.
std::span<const std::uint8_t> strip_nul_padding(std::span<const std::uint8_t> block);

// The value of the first StreamTitle='...' field of a block's text, trimmed
// of white space; nullopt when there is none or it is empty. A value not
// closed by "';" runs to the end of the text, less trailing white space and
// one final quote, so a lying or cut-off block still yields its title. Pure.
std::optional<std::string> extract_stream_title(std::string_view text);

// (artist, title) of a one-line title: split at the first " - " unless the
// text also holds " :: " (a layout some stations use for other fields).
// Each part is trimmed and absent when empty. Pure.
std::pair<std::optional<std::string>, std::optional<std::string>> split_artist_title(std::string_view flat);

// Remembers the title last reported for one stream, across reconnects, so
// that only changes reach the relay. Owned by the network thread.
class IcyTitleTracker {
 public:
  // The record a metadata block (16 x L bytes) calls for: a new title, a
  // cleared record when a shown title went away, or nullopt when nothing
  // changed. Feeds non-UTF-8 texts to the stream's charset detector.
  std::optional<NowPlaying> on_block(std::span<const std::uint8_t> block, MetadataCharset& charset);

  // After `on_block` with the decoded text: the same rules, for callers that
  // have the text already (tests, the fuzz target).
  std::optional<NowPlaying> on_text(std::string_view text);

 private:
  std::optional<NowPlaying> no_title();
  std::string last_title_;  // entity-decoded; empty while none is shown
};

}  // namespace quillarden::stream
