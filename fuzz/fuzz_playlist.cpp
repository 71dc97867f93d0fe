// The playlist sniffer and the PLS and M3U parsers on arbitrary bytes. The
// first byte picks a Content-Type and where the body is cut (a first chunk of
// a stream ends anywhere); the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "quillarden/utf8.hpp"
#include "stream/playlist/playlist.hpp"

using namespace quillarden::stream;

namespace {

constexpr std::string_view kContentTypes[] = {
    "audio/x-scpls", "audio/mpegurl; charset=utf-8", "application/vnd.apple.mpegurl", "audio/mpeg", "text/html", "",
};

void check_entries(const std::vector<std::string>& entries, bool all_http) {
  if (entries.size() > kMaxPlaylistEntries) std::abort();
  if (std::set<std::string>(entries.begin(), entries.end()).size() != entries.size()) std::abort();
  if (all_http)
    for (const auto& e : entries)
      if (!is_http_address(e)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::span<const std::uint8_t> body(data + 1, size - 1);
  constexpr std::size_t kTypes = std::size(kContentTypes);
  const std::size_t pick = selector % (kTypes + 1);
  const std::optional<std::string_view> type = pick < kTypes ? std::optional(kContentTypes[pick]) : std::nullopt;

  const PlaylistKind whole = sniff_playlist_kind(type, body);
  const PlaylistKind cut = sniff_playlist_kind(type, body.first(body.size() * (selector >> 4) / 16));
  if (static_cast<unsigned>(whole) > 3 || static_cast<unsigned>(cut) > 3) std::abort();

  // The resolver hands the parsers valid UTF-8; raw bytes must not hurt them either.
  const std::string lossy = quillarden::utf8_lossy(body);
  const std::string_view raw(reinterpret_cast<const char*>(body.data()), body.size());
  for (std::string_view text : {std::string_view(lossy), raw}) {
    check_entries(parse_pls(text), true);
    check_entries(parse_m3u(text, "http://radio.example/lists"), false);
    check_entries(parse_m3u(text, ""), false);
  }
  return 0;
}
