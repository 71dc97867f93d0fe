// The HLS playlist repair and parser, the EXTINF titles and segment_url_key on
// arbitrary bytes. The repaired text must be valid UTF-8 made of whole lines,
// repairing it again must not change what the parser reads (unless a
// byte-order mark was hidden behind white space), and the parser must see
// the same playlist through fix_playlist_text as through the two steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillarden/utf8.hpp"
#include "stream/hls/playlist.hpp"
#include "stream/hls/playlist_repair.hpp"
#include "stream/hls/segment_key.hpp"
#include "stream/hls/titles.hpp"
#include "stream/metadata/unicode_space.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace quillarden::stream::hls;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void check_repaired(const std::string& text) {
  if (!is_valid_utf8(text)) std::abort();
  if (!text.empty() && text.back() != '\n') std::abort();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    if (line.starts_with("#EXTINF:") && !line.ends_with(',')) std::abort();
    rest.remove_prefix(line.size() + 1);
  }
  if (!text.starts_with("\xEF\xBB\xBF") && parse_playlist(repair_playlist_text(bytes(text))) != parse_playlist(text))
    std::abort();
}

void check_playlist(const std::expected<Playlist, PlaylistFault>& playlist) {
  if (!playlist) return;
  if (const auto* media = std::get_if<MediaPlaylist>(&*playlist)) {
    if (media->segments.size() > kMaxSegments) std::abort();
    for (const MediaSegment& s : media->segments) {
      if (trim_white_space(s.uri).empty() || trim_white_space(s.uri).starts_with('#')) std::abort();
      if (s.key != kNoTag && s.key >= media->key_methods.size()) std::abort();
      if (s.map != kNoTag && s.map >= media->map_uris.size()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const std::string repaired = repair_playlist_text(body);
  check_repaired(repaired);
  const std::expected<Playlist, PlaylistFault> parsed = parse_playlist(repaired);
  const auto fixed = fix_playlist_text(body);
  if (fixed.has_value() != parsed.has_value()) std::abort();
  if (fixed && !(*fixed == *parsed)) std::abort();
  if (!fixed && fixed.error() != parsed.error()) std::abort();
  check_playlist(parsed);
  check_playlist(parse_playlist(std::string_view(reinterpret_cast<const char*>(data), size)));

  const PlaylistTitles titles = playlist_titles(body);
  for (const auto& [uri, title] : titles) {
    if (uri.empty() || uri.starts_with('#') || !is_valid_utf8(uri) || !is_valid_utf8(title)) std::abort();
    if (const auto attributes = title_attributes(title)) {
      if (!is_valid_utf8(attributes->title)) std::abort();
    }
    if (const auto key = segment_url_key(uri); key && key->segment.empty()) std::abort();
  }
  (void)title_attributes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
