#include "stream/icy/icy_title.hpp"

#include "stream/charset/charset.hpp"
#include "stream/metadata/metadata_text.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream {

namespace {
constexpr std::string_view kField = "StreamTitle='";
constexpr std::string_view kClose = "';";
}  // namespace

std::span<const std::uint8_t> strip_nul_padding(std::span<const std::uint8_t> block) {
  std::size_t n = block.size();
  while (n > 0 && block[n - 1] == 0) --n;
  return block.first(n);
}

std::optional<std::string> extract_stream_title(std::string_view text) {
  const auto at = text.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + kField.size());
  if (const auto end = value.find(kClose); end != std::string_view::npos) {
    value = value.substr(0, end);
  } else {
    value = trim_white_space_end(value);
    if (value.ends_with('\'')) value.remove_suffix(1);
  }
  value = trim_white_space(value);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::pair<std::optional<std::string>, std::optional<std::string>> split_artist_title(std::string_view flat) {
  const auto non_empty = [](std::string_view s) -> std::optional<std::string> {
    s = trim_white_space(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
  };
  const auto dash = flat.find(" - ");
  if (dash == std::string_view::npos || flat.find(" :: ") != std::string_view::npos) {
    return {std::nullopt, non_empty(flat)};
  }
  return {non_empty(flat.substr(0, dash)), non_empty(flat.substr(dash + 3))};
}

std::optional<NowPlaying> IcyTitleTracker::on_block(std::span<const std::uint8_t> block, MetadataCharset& charset) {
  const auto text = strip_nul_padding(block);
  if (text.empty()) return no_title();
  return on_text(decode_metadata_text(charset, text));
}

std::optional<NowPlaying> IcyTitleTracker::on_text(std::string_view text) {
  const auto value = extract_stream_title(text);
  if (!value) return no_title();
  std::string decoded = decode_entities(*value);
  // Some stations escape their titles twice; a second pass only when the
  // first left a numeric reference behind, never a third.
  if (decoded != *value && decoded.find("&#") != std::string::npos) decoded = decode_entities(decoded);
  if (decoded == last_title_) return std::nullopt;
  last_title_ = decoded;
  // Split on the one-line form, so a " - " across a line break counts; the
  // record is then built like every other source's, which bounds its texts
  // (a legacy title grows past the block's size as UTF-8).
  auto [artist, title] = split_artist_title(flatten_text(decoded));
  return make_now_playing(std::move(title), std::move(artist), MetadataSource::Icy);
}

std::optional<NowPlaying> IcyTitleTracker::no_title() {
  if (last_title_.empty()) return std::nullopt;
  last_title_.clear();
  return make_now_playing(std::nullopt, std::nullopt, MetadataSource::Icy);
}

}  // namespace quillarden::stream
