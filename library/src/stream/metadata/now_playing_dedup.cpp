/*
 * Picks the records worth sending, with one active priority, one pending weaker record and the
 * last pair sent as its state. offer weighs a record against the active priority, and accept takes
 * over the slot and filters repeats.
 */
#include "stream/metadata/now_playing_dedup.hpp"

namespace quillarden::stream {

std::uint8_t source_priority(MetadataSource source) {
  switch (source) {
    case MetadataSource::Icy:
      return 2;
    case MetadataSource::Id3v2:
    case MetadataSource::Id3v1:
      return 1;
    case MetadataSource::HlsPlaylist:
      return 0;
  }
  return 0;
}

std::optional<NowPlaying> NowPlayingDedup::offer(NowPlaying record) {
  const std::uint8_t priority = source_priority(record.source);
  if (record.title || record.artist) {
    if (!active_ || priority >= active_priority_) {
      // A pending record of equal or lower priority is outdated by this newer one and must not
      // surface at the next clear.
      if (pending_ && source_priority(pending_->source) <= priority) pending_.reset();
      return accept(std::move(record));
    }
    pending_ = std::move(record);
    return std::nullopt;
  }
  if (active_ && priority == active_priority_) {
    active_ = false;
    std::optional<NowPlaying> waiting = std::exchange(pending_, std::nullopt);
    if (waiting) return accept(std::move(*waiting));
  }
  return std::nullopt;
}

std::optional<NowPlaying> NowPlayingDedup::accept(NowPlaying record) {
  active_ = true;
  active_priority_ = source_priority(record.source);
  // Compared after the slot is taken, so a repeat from another source still changes the active
  // priority. last_sent_ survives a clear: "A", cleared, "A" is sent once.
  if (last_sent_ && last_sent_->first == record.title && last_sent_->second == record.artist) return std::nullopt;
  last_sent_.emplace(record.title, record.artist);
  return record;
}

}  // namespace quillarden::stream
