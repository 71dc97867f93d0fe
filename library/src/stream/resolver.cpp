#include "stream/resolver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/http/client.hpp"
#include "platform/http/header_map.hpp"
#include "platform/http/status.hpp"
#include "quillarden/url.hpp"
#include "quillarden/utf8.hpp"
#include "stream/direct.hpp"
#include "stream/body_limit.hpp"
#include "stream/icy_headers.hpp"

namespace quillarden::stream {

namespace {

// HLS is recognised but not played yet: say so instead of failing obscurely.
constexpr std::string_view kHlsNotSupported = "HLS streams are not supported yet";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

// The kind an address's name suggests; HLS first, since ".m3u8" also ends in
// something that looks like ".m3u".
PlaylistKind kind_by_name(std::string_view address) {
  const std::string name = ascii_lower(address);
  auto names = [&](std::string_view ext) {
    return name.ends_with(ext) || name.find(std::string(ext) + "?") != std::string::npos;
  };
  if (names(".m3u8")) return PlaylistKind::Hls;
  if (names(".pls")) return PlaylistKind::Pls;
  if (names(".m3u")) return PlaylistKind::M3u;
  return PlaylistKind::Unknown;
}

StreamError startup_timeout() {
  return StreamError::timeout(fmt::format("the station did not start within {} s", kStartupSeconds));
}

// The playlist's directory without a trailing "/": relative entries are read
// against the address the server finally answered from, not the one asked.
std::string playlist_base(const std::string& final_address) {
  if (auto parsed = Url::parse(final_address)) {
    if (auto directory = parsed->join(".")) {
      std::string base = directory->href();
      while (base.ends_with('/')) base.pop_back();
      return base;
    }
  }
  const std::size_t slash = final_address.rfind('/');
  return slash == std::string::npos ? std::string() : final_address.substr(0, slash);
}

struct FetchedPlaylist {
  std::string final_address;
  std::optional<std::string> content_type;  // only when visible ASCII
  std::vector<std::uint8_t> body;
};

// A plain GET (no ICY header, no raw fallback) read within `budget`.
std::expected<FetchedPlaylist, StreamError> fetch_playlist(std::string_view address, Clock::duration budget,
                                                           const CancelHandle& token) {
  // Never 0 ms, which the client would read as "no limit".
  const auto limit =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(budget), std::chrono::milliseconds(1));
  auto client = platform::http::HttpClient::create({.user_agent = {}, .connect_timeout = {}, .timeout = limit});
  if (!client) return std::unexpected(StreamError::network(std::move(client.error())));
  auto response = client->get(address, {.cancel = token});
  if (!response) return std::unexpected(StreamError::network(std::move(response.error())));
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(StreamError::stream("HTTP " + platform::http::status_text(response->status())));

  FetchedPlaylist fetched;
  fetched.final_address = response->url().href();
  if (auto type = response->headers().get("content-type"); type && platform::http::is_visible_ascii(*type))
    fetched.content_type = std::string(*type);
  auto body = read_body_limited(*response, kPlaylistLimit, *token, budget);
  if (!body) {
    if (std::holds_alternative<BodyTooLarge>(body.error()))
      return std::unexpected(
          StreamError::stream(fmt::format("Playlist larger than {} MB", kPlaylistLimit / (1024 * 1024))));
    return std::unexpected(std::get<StreamError>(std::move(body.error())));
  }
  fetched.body = std::move(*body);
  return fetched;
}

}  // namespace

std::expected<StepResult, StreamError> resolve_step(std::string_view address, std::optional<PlaylistKind> hint,
                                                    const CancelHandle& token, Deadline deadline) {
  const PlaylistKind kind = hint ? *hint : kind_by_name(address);
  if (kind == PlaylistKind::Hls) return DirectStep{.is_hls = true};
  if (kind == PlaylistKind::Unknown) return DirectStep{.is_hls = false};

  Clock::duration budget = std::chrono::seconds(kPlaylistSeconds);
  if (deadline) {
    const auto now = Clock::now();
    if (now >= *deadline) return std::unexpected(startup_timeout());
    budget = std::min(budget, *deadline - now);
  }
  auto fetched = fetch_playlist(address, budget, token);
  if (!fetched) return std::unexpected(std::move(fetched.error()));

  PlaylistKind body_kind = sniff_playlist_kind(fetched->content_type, fetched->body);
  if (body_kind == PlaylistKind::Unknown) {
    if (is_html(fetched->content_type))
      return std::unexpected(StreamError::stream("the server sent a web page instead of a playlist"));
    body_kind = kind;
  }
  if (body_kind == PlaylistKind::Hls) return DirectStep{.is_hls = true};

  const std::string text = utf8_lossy(fetched->body);
  std::vector<std::string> entries = body_kind == PlaylistKind::Pls
                                         ? parse_pls(text)
                                         : parse_m3u(text, playlist_base(fetched->final_address));
  if (entries.empty())
    return std::unexpected(StreamError::stream(fmt::format("No stream URL found in {} playlist",
                                                           body_kind == PlaylistKind::Pls ? "PLS" : "M3U")));
  return EntriesStep{std::move(entries)};
}

std::expected<StationStream, StreamError> open_station(const std::string& station_address, const std::string& address,
                                                       std::optional<PlaylistKind> hint, unsigned depth,
                                                       const CancelHandle& token, Deadline deadline) {
  if (token->is_cancelled()) return std::unexpected(StreamError::cancelled());
  if (depth == 0) return std::unexpected(StreamError::stream("Playlist nesting too deep"));
  auto step = resolve_step(address, hint, token, deadline);
  if (!step) return std::unexpected(std::move(step.error()));

  if (const auto* direct = std::get_if<DirectStep>(&*step)) {
    if (direct->is_hls) return std::unexpected(StreamError::stream(std::string(kHlsNotSupported)));
    ByteCounter consumed = make_byte_counter();
    DirectOutcome outcome = open_direct(address, consumed, token, deadline);
    if (auto* error = std::get_if<StreamError>(&outcome)) return std::unexpected(std::move(*error));
    if (auto* playlist = std::get_if<DirectPlaylist>(&outcome))
      return open_station(station_address, address, playlist->kind, depth - 1, token, deadline);
    return direct_station_stream(station_address, address, std::get<DirectOpened>(std::move(outcome)),
                                 std::move(consumed), token);
  }

  std::optional<StreamError> first_error;
  for (const std::string& entry : std::get<EntriesStep>(*step).entries) {
    auto opened = open_station(station_address, entry, std::nullopt, depth - 1, token, deadline);
    if (opened) return opened;
    if (opened.error().kind() == StreamErrorKind::Cancelled) return opened;
    if (!first_error) first_error = std::move(opened.error());
    if (deadline && Clock::now() >= *deadline) break;
  }
  if (!first_error) return std::unexpected(StreamError::stream("No stream URL found in playlist"));
  return std::unexpected(std::move(*first_error));
}

}  // namespace quillarden::stream
