// De-duplication of now-playing records by source priority: repeats are
// dropped, and a weaker source waits while a stronger one shows a title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quillarden/events.hpp"

namespace quillarden::stream {

// ICY 2 outranks ID3 (v2 and v1) 1, which outranks HLS playlist titles 0.
std::uint8_t source_priority(MetadataSource source);

// Owned by whoever de-duplicates: the forwarder thread, or the direct relay
// behind its mutex. Starts inactive with nothing pending and nothing sent.
class NowPlayingDedup {
 public:
  // The record to send now, if any. A record with a title or an artist is
  // accepted unless a stronger source is active, in which case it waits as
  // the one pending record. A cleared record from the active source makes the
  // slot inactive and accepts what was pending; other cleared records are
  // ignored. An accepted record equal in (title, artist) to the last one sent
  // is not sent again. Not thread-safe.
  std::optional<NowPlaying> offer(NowPlaying record);

 private:
  std::optional<NowPlaying> accept(NowPlaying record);

  std::optional<NowPlaying> pending_;
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> last_sent_;
  bool active_ = false;
  std::uint8_t active_priority_ = 0;
};

}  // namespace quillarden::stream
