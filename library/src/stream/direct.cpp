#include "stream/direct.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quillarden::stream {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only ASCII letters can matter: no other upper-case letter lowers to a
  // character of the names compared below.
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

std::optional<std::string> codec_hint(std::string_view address, std::optional<std::string_view> content_type) {
  if (content_type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
        {"audio/mpeg", "mp3"},
        {"audio/mp3", "mp3"},
        {"audio/aac", "aac"},
        {"audio/aacp", "aac"},
        {"audio/ogg", "ogg"},
        {"application/ogg", "ogg"},
        {"audio/flac", "flac"},
        {"audio/opus", "opus"},
        {"audio/x-mpegurl", "m3u8"},
        {"application/vnd.apple.mpegurl", "m3u8"},
    }};
    const std::string lowered = ascii_lower(*content_type);
    for (const auto& [needle, hint] : kTypes) {
      if (lowered.find(needle) != std::string::npos) return std::string(hint);
    }
  }
  std::string lowered = ascii_lower(address);
  lowered.resize(std::min(lowered.size(), lowered.find('?')));
  const auto dot = lowered.rfind('.');
  const std::string_view ext = dot == std::string::npos ? std::string_view(lowered)
                                                        : std::string_view(lowered).substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kExtensions{{
      {"mp3", "mp3"},
      {"aac", "aac"},
      {"ogg", "ogg"},
      {"oga", "ogg"},
      {"m4a", "mp4"},
      {"mp4", "mp4"},
      {"adts", "aac"},
      {"opus", "opus"},
      {"flac", "flac"},
  }};
  for (const auto& [name, hint] : kExtensions) {
    if (ext == name) return std::string(hint);
  }
  return std::nullopt;
}

// TEMPORARY: the opener lands with the ICY reader; until then every direct
// address fails, so callers can build against the declarations.
DirectOutcome open_direct(const std::string&, ByteCounter, CancelHandle, Deadline, std::uint64_t) {
  return StreamError::stream("not built");
}

// TEMPORARY: see open_direct.
StationStream direct_station_stream(std::string requested_url, std::string address, DirectOpened opened,
                                    ByteCounter consumed_bytes, CancelHandle) {
  StationStream out;
  out.info.now_playing = std::move(opened.now_playing);
  out.info.requested_url = std::move(requested_url);
  out.info.resolved_url = std::move(address);
  out.consumed_bytes = std::move(consumed_bytes);
  return out;
}

}  // namespace quillarden::stream
