// The GET of a playlist during address resolution (PLS, M3U and HLS): plain,
// whole, under the 4 MiB cap and a time budget.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/url.hpp"
#include "stream/http/body_limit.hpp"

namespace quillarden::stream {

// A playlist is read up to this size.
inline constexpr std::size_t kPlaylistLimit = 4 * 1024 * 1024;

struct FetchedPlaylist {
  Url final_url;                            // after the client's redirects
  std::optional<std::string> content_type;  // only when visible ASCII
  std::vector<std::uint8_t> body;
};

// GET `url` through `client` with `budget` as the request's time-out
// (at least 1 ms) and as the body's time budget; no header of its own.
// Fails with Network (not sent), Stream "HTTP {}" (a status outside 2xx,
// judged before the body), Stream "{what} larger than 4 MB" (`what` names
// the list: "Playlist", "HLS playlist"), Timeout, or Cancelled (a cancel of
// `token` ends every wait of the request at once). Blocks the caller.
std::expected<FetchedPlaylist, StreamError> fetch_playlist(const platform::http::HttpClient& client,
                                                           const Url& url, Clock::duration budget,
                                                           const CancelHandle& token, std::string_view what);

}  // namespace quillarden::stream
