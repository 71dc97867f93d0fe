/*
 * Reads song titles out of raw playlist text in two separate stages. playlist_titles pairs each
 * URI line with the unparsed title text before it; title_record later takes one such text, has
 * title_attributes pick fields from the pairs scan_pairs finds, and builds a record. The scanners
 * work on views into the caller's text, and results are copied out before that text goes away.
 */
#include "stream/hls/titles.hpp"

#include <vector>

#include "quillarden/utf8.hpp"
#include "stream/metadata/metadata_text.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream::hls {

namespace {

constexpr std::string_view kExtinf = "#EXTINF:";

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool equals_ascii_case_blind(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Drops separators (white space and commas) from the front of `text`.
std::string_view skip_separators(std::string_view text) {
  for (;;) {
    const std::string_view rest = trim_white_space_start(text);
    if (!rest.starts_with(',')) return rest;
    text = rest.substr(1);
  }
}

// `key` points into the scanned text, which must outlive the pair; `value` is owned because
// removing backslashes can change it.
struct Pair {
  std::string_view key;
  std::string value;
};

// The pairs from the front of `text` up to the first thing that is not one.
std::vector<Pair> scan_pairs(std::string_view text) {
  std::vector<Pair> pairs;
  for (;;) {
    text = skip_separators(text);
    std::size_t key_end = 0;
    while (key_end < text.size() && is_key_char(text[key_end])) ++key_end;
    // A key must be directly followed by "=", so "title =x" stops the scan.
    if (key_end == 0 || key_end == text.size() || text[key_end] != '=') return pairs;
    const std::string_view key = text.substr(0, key_end);
    text.remove_prefix(key_end + 1);
    // "title=,artist=X" gives an empty title; the comma stays for skip_separators.
    if (text.empty() || text.front() == ',') {
      pairs.push_back({key, {}});
      continue;
    }
    if (text.front() != '"') {
      const std::size_t comma = text.find(',');
      // An unquoted value keeps its spaces, also those before the comma: "title=My Song ,a=b"
      // gives "My Song ".
      pairs.push_back({key, std::string(text.substr(0, comma))});
      text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma);
      continue;
    }
    std::string value;
    // Index 0 is the opening quote.
    std::size_t i = 1;
    while (i < text.size() && text[i] != '"') {
      if (text[i] == '\\') ++i;  // the escaped character, whatever it is
      // The bound is tested again because a backslash at the very end has moved `i` past the text;
      // the pair then counts as unclosed.
      if (i < text.size()) value.push_back(text[i++]);
    }
    if (i >= text.size()) return pairs;  // no closing mark: the pair is dropped
    pairs.push_back({key, std::move(value)});
    // `i` is at the closing quote. No separator is required after it, so title="A"artist="B" gives
    // two pairs.
    text.remove_prefix(i + 1);
  }
}

}  // namespace

PlaylistTitles playlist_titles(std::span<const std::uint8_t> bytes) {
  const std::string decoded = utf8_lossy(bytes);
  std::string_view text = decoded;
  PlaylistTitles titles;
  // A view into `decoded`, which lives until the function returns.
  std::optional<std::string_view> pending;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = trim_white_space(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (line.empty()) continue;
    if (line.starts_with(kExtinf)) {
      const std::size_t comma = line.find(',');
      // An EXTINF line without a comma also clears a title still waiting from an earlier EXTINF
      // line, so the next URI gets none.
      pending = comma == std::string_view::npos ? std::nullopt : std::optional(line.substr(comma + 1));
    } else if (!line.starts_with('#') && pending) {
      titles.insert_or_assign(std::string(line), std::string(*pending));
      // One title serves one URI line; a second URI line straight after it gets no entry.
      pending.reset();
    }
  }
  return titles;
}

std::optional<TitleAttributes> title_attributes(std::string_view text) {
  std::optional<TitleAttributes> found;
  // Kept apart from `found` because the artist may come before the title, and a later title pair
  // replaces the whole of `found`.
  std::optional<std::string> artist;
  for (Pair& pair : scan_pairs(text)) {
    if (equals_ascii_case_blind(pair.key, "title")) {
      found = TitleAttributes{std::move(pair.value), std::nullopt};
    } else if (equals_ascii_case_blind(pair.key, "artist")) {
      artist = std::move(pair.value);
    }
  }
  if (found) found->artist = std::move(artist);
  return found;
}

std::optional<NowPlaying> title_record(std::string_view text) {
  auto parts = title_attributes(text);
  if (!parts) return std::nullopt;
  NowPlaying record = make_now_playing(std::move(parts->title), std::move(parts->artist), MetadataSource::HlsPlaylist);
  // Checked after make_now_playing, since a pair such as title="" is present and yet may leave
  // nothing to show.
  if (!record.title && !record.artist) return std::nullopt;
  return record;
}

}  // namespace quillarden::stream::hls
