#include "stream/hls/playlist.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "stream/hls/attribute_list.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream::hls {

namespace {

// A decimal-integer of RFC 8216: digits only, at most 2^64 - 1.
std::optional<std::uint64_t> decimal_integer(std::string_view text) {
  text = trim_white_space(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The tags of a media playlist and of its media segments (RFC 8216 sections
// 4.3.2 and 4.3.3). Tags allowed in either kind (EXT-X-VERSION, EXT-X-START,
// EXT-X-INDEPENDENT-SEGMENTS) and unknown ones decide nothing.
bool is_media_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kMediaTags = {
      "EXTINF", "EXT-X-BYTERANGE", "EXT-X-DISCONTINUITY", "EXT-X-KEY", "EXT-X-MAP", "EXT-X-PROGRAM-DATE-TIME",
      "EXT-X-DATERANGE", "EXT-X-TARGETDURATION", "EXT-X-MEDIA-SEQUENCE", "EXT-X-DISCONTINUITY-SEQUENCE",
      "EXT-X-ENDLIST", "EXT-X-PLAYLIST-TYPE", "EXT-X-I-FRAMES-ONLY"};
  return std::ranges::find(kMediaTags, name) != kMediaTags.end();
}

// The master-playlist tags (RFC 8216 section 4.3.4) that name no variant.
bool is_rendition_or_session_tag(std::string_view name) {
  return name == "EXT-X-MEDIA" || name == "EXT-X-SESSION-DATA" || name == "EXT-X-SESSION-KEY";
}

// The value of the latest EXT-X-KEY or EXT-X-MAP tag, added to its table
// only when a segment takes it and only when it differs from the value the
// segments before took: a list that repeats one tag, or never changes it,
// holds it once.
class StickyValue {
 public:
  explicit StickyValue(std::vector<std::string>& table) : table_(table) {}

  // A tag set the value (none: the tag cleared it).
  void set(std::optional<std::string> value) {
    if (!value) {
      index_ = kNoTag;
      pending_.reset();
    } else if (index_ != kNoTag && table_[index_] == *value) {
      pending_.reset();
    } else {
      pending_ = std::move(value);
    }
  }

  // The index a segment at this point takes.
  std::uint32_t take() {
    if (pending_) {
      table_.push_back(std::move(*pending_));
      pending_.reset();
      index_ = static_cast<std::uint32_t>(table_.size() - 1);
    }
    return index_;
  }

 private:
  std::vector<std::string>& table_;
  std::optional<std::string> pending_;  // set since the last take
  std::uint32_t index_ = kNoTag;
};

// Everything read so far; which record it becomes is known only at the end.
struct Reading {
  MasterPlaylist master;
  MediaPlaylist media;
  bool master_tags = false;  // a variant: EXT-X-STREAM-INF, EXT-X-I-FRAME-STREAM-INF
  bool media_tags = false;   // EXTINF, EXT-X-TARGETDURATION: never beside a variant
  bool rendition_or_session_tags = false;
  bool any_media_tag = false;  // of is_media_tag
  bool variant_pending = false;  // an EXT-X-STREAM-INF waits for its URI line
  StickyValue key_method{media.key_methods};
  StickyValue map_uri{media.map_uris};

  // False when the tag makes the playlist unreadable.
  bool on_tag(std::string_view name, std::string_view value) {
    rendition_or_session_tags = rendition_or_session_tags || is_rendition_or_session_tag(name);
    any_media_tag = any_media_tag || is_media_tag(name);
    if (name == "EXT-X-STREAM-INF") {
      master_tags = true;
      variant_pending = true;
    } else if (name == "EXT-X-I-FRAME-STREAM-INF") {
      master_tags = true;
      const auto uri = find_attribute(parse_attribute_list(value), "URI");
      master.variants.push_back({uri.value_or(""), true});
    } else if (name == "EXTINF") {
      media_tags = true;
    } else if (name == "EXT-X-TARGETDURATION") {
      media_tags = true;
      const auto seconds = decimal_integer(value);
      if (!seconds) return false;
      media.target_duration = *seconds;
    } else if (name == "EXT-X-MEDIA-SEQUENCE") {
      const auto sequence = decimal_integer(value);
      if (!sequence) return false;
      media.media_sequence = *sequence;
    } else if (name == "EXT-X-ENDLIST") {
      media.end_list = true;
    } else if (name == "EXT-X-KEY") {
      key_method.set(find_attribute(parse_attribute_list(value), "METHOD").value_or(""));
    } else if (name == "EXT-X-MAP") {
      map_uri.set(find_attribute(parse_attribute_list(value), "URI"));
    }
    return true;
  }

  // False when the list grows past kMaxSegments.
  bool on_uri(std::string_view line) {
    if (variant_pending) {
      master.variants.push_back({std::string(line), false});
      variant_pending = false;
      return true;
    }
    if (media.segments.size() == kMaxSegments) return false;
    media.segments.push_back({std::string(line), key_method.take(), map_uri.take()});
    return true;
  }
};

}  // namespace

std::optional<std::string_view> MediaPlaylist::key_method(const MediaSegment& segment) const {
  if (segment.key == kNoTag) return std::nullopt;
  return key_methods.at(segment.key);
}

std::optional<std::string_view> MediaPlaylist::map_uri(const MediaSegment& segment) const {
  if (segment.map == kNoTag) return std::nullopt;
  return map_uris.at(segment.map);
}

std::expected<Playlist, PlaylistFault> parse_playlist(std::string_view text) {
  Reading reading;
  bool first = true;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);

    const std::string_view trimmed = trim_white_space(line);
    if (first) {
      if (trimmed != "#EXTM3U") return std::unexpected(PlaylistFault::Invalid);
      first = false;
      continue;
    }
    if (trimmed.empty()) continue;
    if (!trimmed.starts_with('#')) {
      if (!reading.on_uri(line)) return std::unexpected(PlaylistFault::TooManySegments);
      continue;
    }
    if (!trimmed.starts_with("#EXT")) continue;  // a comment
    const std::size_t colon = trimmed.find(':');
    const std::string_view name = trimmed.substr(1, colon == std::string_view::npos ? colon : colon - 1);
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : trimmed.substr(colon + 1);
    if (!reading.on_tag(name, value)) return std::unexpected(PlaylistFault::Invalid);
  }
  if (first) return std::unexpected(PlaylistFault::Invalid);
  if (reading.master_tags) {
    if (reading.media_tags) return std::unexpected(PlaylistFault::Invalid);
    return Playlist{std::move(reading.master)};
  }
  // Renditions or session data alone make a master playlist without a
  // variant, which resolution reports as such. Beside media tags they are
  // stray, and the segments can still be played.
  if (reading.rendition_or_session_tags && !reading.any_media_tag) return Playlist{std::move(reading.master)};
  return Playlist{std::move(reading.media)};
}

}  // namespace quillarden::stream::hls
