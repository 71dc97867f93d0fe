/*
 * Tells which kind of playlist a body is and extracts the stream addresses from the PLS and M3U
 * forms. sniff_playlist_kind trusts markers at the start of the text before the content type. Both
 * parsers walk the text with for_each_line and gather into an EntryList, whose false answer passes
 * back through the callback and stops the walk. Case is folded for ASCII letters only, whatever
 * the locale.
 */
#include "stream/playlist/playlist.hpp"

#include <algorithm>

#include "quillarden/url.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

bool contains_ci(std::string_view text, std::string_view needle) {
  return std::ranges::search(text, needle, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }).begin() !=
         text.end();
}

// A byte order mark left in place would make the prefix tests on the first line fail.
std::string_view skip_bom(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// Calls `on_line` for each line, without its line feed and the carriage return
// right before it, until it returns false.
template <class OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      // A last line without a line feed keeps a trailing carriage return; both parsers trim it off
      // as white space.
      text = {};
    } else {
      text.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (!on_line(line)) return;
  }
}

// Collects distinct entries; false once the list is full, which ends reading.
class EntryList {
 public:
  // Fullness is tested before duplicates, so once the list is full even a repeat ends the reading.
  // Below the limit a repeat is dropped and reading goes on.
  bool offer(std::string candidate) {
    if (entries_.size() >= kMaxPlaylistEntries) return false;
    if (std::ranges::find(entries_, candidate) == entries_.end()) entries_.push_back(std::move(candidate));
    return true;
  }
  std::vector<std::string> take() { return std::move(entries_); }

 private:
  std::vector<std::string> entries_;
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "rtsp:...", "C:\...", "host:8000/x": a scheme, a drive letter or a host and
// port, none of which can be joined to an http directory.
bool has_scheme_like_prefix(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(line[0])) return false;
  // "a/b:c" has a slash before the colon, so it is not taken for a scheme and stays a relative
  // path.
  return std::ranges::all_of(line.substr(0, colon), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// "Title1=Song" and the like: an "=" with no path or query before it.
bool is_key_value_line(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  // "Title1=Song" counts as a key and value, but "song.mp3?id=5" has its "?" before the "=" and
  // stays an entry.
  return line.substr(0, eq).find_first_of("/?") == std::string_view::npos;
}

// The added slash makes the last segment of `base` a directory: "a.mp3" on a base ending in
// "/live" gives "/live/a.mp3", where joining without it would replace "live". If parsing or
// joining fails, the two are simply put together.
std::string join_relative(std::string_view base, std::string_view line) {
  std::string directory = std::string(base) + "/";
  if (auto parsed = Url::parse(directory)) {
    if (auto joined = parsed->join(line)) return joined->href();
  }
  return directory + std::string(line);
}

}  // namespace

bool is_http_address(std::string_view text) {
  return starts_with_ci(text, "http://") || starts_with_ci(text, "https://");
}

PlaylistKind sniff_playlist_kind(std::optional<std::string_view> content_type, std::span<const std::uint8_t> body) {
  std::string_view rest = skip_bom(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  const std::size_t start = rest.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return PlaylistKind::Unknown;
  rest.remove_prefix(start);

  // One HLS tag anywhere in the body makes the list HLS. "#EXTM3U" followed only by "#EXTINF"
  // lines stays M3U.
  const PlaylistKind list_kind = rest.size() >= 7 && contains_ci(rest, "#EXT-X-") ? PlaylistKind::Hls : PlaylistKind::M3u;
  if (starts_with_ci(rest, "#EXTM3U") || starts_with_ci(rest, "#EXT-X-")) return list_kind;
  if (starts_with_ci(rest, "[playlist]")) return PlaylistKind::Pls;

  // Control bytes overrule the content type, so audio data labelled as a playlist is not taken for
  // one. Bytes from 0x80 up pass, as titles may be in any encoding.
  const bool binary = std::ranges::any_of(rest, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
  });
  if (binary) return PlaylistKind::Unknown;

  if (content_type) {
    // Parameters are cut off and case is folded: "Audio/X-MpegURL; charset=utf-8" compares as
    // "audio/x-mpegurl". Without a ";" the whole value is used.
    std::string type(trim_white_space(content_type->substr(0, content_type->find(';'))));
    std::ranges::transform(type, type.begin(), ascii_lower);
    if (type == "audio/scpls" || type == "audio/x-scpls" || type == "application/pls+xml") return PlaylistKind::Pls;
    if (type == "audio/mpegurl" || type == "audio/x-mpegurl" || type == "application/x-mpegurl" ||
        type == "application/vnd.apple.mpegurl")
      return list_kind;
  }
  // A bare list of addresses has no marker, so its first address decides.
  if (is_http_address(rest)) return PlaylistKind::M3u;
  return PlaylistKind::Unknown;
}

std::vector<std::string> parse_pls(std::string_view text) {
  EntryList entries;
  for_each_line(skip_bom(text), [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    // The number after "File" is not read; entries keep the order of their lines.
    if (!starts_with_ci(line, "file")) return true;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string_view value = trim_white_space(line.substr(eq + 1));
    if (!is_http_address(value)) return true;
    return entries.offer(std::string(value));
  });
  return entries.take();
}

std::vector<std::string> parse_m3u(std::string_view text, std::string_view base) {
  EntryList entries;
  for_each_line(skip_bom(text), [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    // Comments, tags and lines of markup would otherwise be joined to the base as if they were
    // paths.
    if (line.empty() || line[0] == '#' || line[0] == '<') return true;
    // Must come before the scheme test, which "http:" also matches and which would skip the line.
    if (is_http_address(line)) return entries.offer(std::string(line));
    if (has_scheme_like_prefix(line) || is_key_value_line(line)) return true;
    return entries.offer(join_relative(base, line));
  });
  return entries.take();
}

}  // namespace quillarden::stream
