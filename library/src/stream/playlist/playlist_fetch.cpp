/*
 * Runs one playlist request from sending it to holding its whole body in memory, and turns each
 * failure on the way into a StreamError. The order is status, headers, body, so the body of an
 * error answer is not read here.
 */
#include "stream/playlist/playlist_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "platform/http/header_map.hpp"
#include "platform/http/status.hpp"

namespace quillarden::stream {

std::expected<FetchedPlaylist, StreamError> fetch_playlist(const platform::http::HttpClient& client,
                                                           const Url& url, Clock::duration budget,
                                                           const CancelHandle& token, std::string_view what) {
  // Never 0 ms, which the client would read as "no limit".
  const auto limit =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(budget), std::chrono::milliseconds(1));
  auto response = client.get(url, {.headers = {}, .timeout = limit, .cancel = token});
  if (!response) return std::unexpected(StreamError::network(std::move(response.error())));
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(StreamError::stream("HTTP " + platform::http::status_text(response->status())));

  FetchedPlaylist fetched{.final_url = response->url(), .content_type = std::nullopt, .body = {}};
  // A type that is missing or not visible ASCII is left empty and the fetch goes on, since the
  // body can still tell the kind.
  if (auto type = response->headers().get("content-type"); type && platform::http::is_visible_ascii(*type))
    fetched.content_type = std::string(*type);
  auto body = read_body_limited(*response, kPlaylistLimit, *token, budget);
  if (!body) {
    // Only the size error is worded here, because it needs `what`; 4 * 1024 * 1024 bytes divide
    // back to the 4 in the message.
    if (std::holds_alternative<BodyTooLarge>(body.error()))
      return std::unexpected(
          StreamError::stream(fmt::format("{} larger than {} MB", what, kPlaylistLimit / (1024 * 1024))));
    return std::unexpected(std::get<StreamError>(std::move(body.error())));
  }
  fetched.body = std::move(*body);
  return fetched;
}

}  // namespace quillarden::stream
