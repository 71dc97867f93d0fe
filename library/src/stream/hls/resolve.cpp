/*
 * Walks from an address to a media playlist, one request per level. resolve_hls loops over fetch,
 * sniff and parse, and either ends at a media playlist, hands a PLS or M3U kind back, or moves on
 * to a variant. reresolve_media_url runs it again for a stream already playing:
 * media_through_station alternates it with resolve_address under one shared deadline, and the HLS
 * address itself is the fallback. The cancel token is handed down to each of these steps.
 */
#include "stream/hls/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/http/client.hpp"
#include "stream/hls/playlist_repair.hpp"
#include "stream/playlist/playlist_fetch.hpp"
#include "stream/resolver.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream::hls {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(15);
// Covers the whole station route, not one request: the deadline made from it is passed to each
// step.
constexpr auto kReresolveBudget = std::chrono::seconds(12);
constexpr unsigned kStationRouteResolutions = 5;

// The next level of a master playlist: its first variant with media.
std::expected<Url, StreamError> variant_url(const MasterPlaylist& master, const Url& base) {
  const auto variant = std::ranges::find_if(master.variants, [](const Variant& v) { return !v.iframe_only; });
  if (variant == master.variants.end()) return std::unexpected(StreamError::stream("No variants in master playlist"));
  // `base` is the URL the master was finally served from, so a relative URI such as "low/a.m3u8"
  // resolves against the place after redirects.
  auto joined = base.join(trim_white_space(variant->uri));
  if (!joined)
    return std::unexpected(StreamError::stream(fmt::format("Bad variant URI: {}", to_string(joined.error()))));
  return std::move(*joined);
}

}  // namespace

std::expected<HlsResolution, StreamError> resolve_hls(std::string_view address, const CancelHandle& token,
                                                      Deadline deadline) {
  auto client = platform::http::HttpClient::create(
      {.user_agent = {}, .connect_timeout = {}, .timeout = std::chrono::milliseconds(kRequestTimeout)});
  if (!client) return std::unexpected(StreamError::network(std::move(client.error())));

  // The one parse of the address; a failure shows where its request would.
  auto level = platform::http::parse_request_address(address);
  // `masters` counts the master playlists already followed; 0 means the address in hand is still
  // the caller's own.
  for (unsigned masters = 0;;) {
    if (token->is_cancelled()) return std::unexpected(StreamError::cancelled());
    Clock::duration timeout = kRequestTimeout;
    if (deadline) {
      const auto now = Clock::now();
      // Returning here keeps the subtraction below positive. With 4 s left the request gets 4 s,
      // not 15.
      if (now >= *deadline) return std::unexpected(startup_timeout());
      timeout = std::min(timeout, *deadline - now);
    }
    // Can fail only on the first pass, as later levels are URLs that were already joined. A cancel
    // or a passed deadline is reported ahead of it.
    if (!level) return std::unexpected(StreamError::network(std::move(level.error())));
    auto fetched = fetch_playlist(*client, *level, timeout, token, "HLS playlist");
    if (!fetched) return std::unexpected(std::move(fetched.error()));

    const PlaylistKind kind = sniff_playlist_kind(fetched->content_type, fetched->body);
    if (kind == PlaylistKind::Pls || kind == PlaylistKind::M3u) {
      // Only the caller's own address may turn out to be a plain playlist; behind a master the
      // same finding is an error.
      if (masters == 0) return NotHls{kind};
      return std::unexpected(StreamError::stream("Not an HLS playlist: " + fetched->final_url.href()));
    }
    auto playlist = fix_playlist_text(fetched->body);
    if (!playlist) return std::unexpected(StreamError::stream(resolution_fault_text(playlist.error())));
    if (std::holds_alternative<MediaPlaylist>(*playlist)) return MediaAddress{fetched->final_url.href()};

    auto next = variant_url(std::get<MasterPlaylist>(*playlist), fetched->final_url);
    if (!next) return std::unexpected(std::move(next.error()));
    // The count rises before the test, so four masters pass and the fifth fails, even if its
    // variant would have been a media playlist.
    if (++masters > kMaxMasters) return std::unexpected(StreamError::stream("HLS playlist nesting too deep"));
    level = std::move(*next);
  }
}

namespace {

// The media playlist behind the station address's PLS and M3U playlists, or
// nothing; none of its failures goes further.
std::optional<std::string> media_through_station(const std::string& station_address, const CancelHandle& token) {
  const Deadline deadline = Clock::now() + kReresolveBudget;
  auto found = resolve_address(station_address, std::nullopt, kMaxNesting, token, deadline);
  for (unsigned i = 0; found && i < kStationRouteResolutions; ++i) {
    auto& [address, is_hls] = *found;
    // An address not marked as HLS ends the route, unless it is the station address itself, which
    // is still worth one fetch.
    if (!is_hls && address != station_address) return std::nullopt;
    auto resolved = resolve_hls(address, token, deadline);
    if (!resolved) return std::nullopt;
    if (auto* media = std::get_if<MediaAddress>(&*resolved)) return std::move(media->address);
    // NotHls is the only alternative left, so the get cannot throw. Its kind tells resolve_address
    // what was found, and the next round tries the result. `address` refers into `found`, which is
    // replaced only after the call returns.
    found = resolve_address(address, std::get<NotHls>(*resolved).kind, kMaxNesting, token, deadline);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Url> reresolve_media_url(const std::optional<std::string>& station_address,
                                       const std::string& hls_address, const CancelHandle& token,
                                       std::string_view current) {
  std::optional<std::string> candidate;
  if (station_address) candidate = media_through_station(*station_address, token);
  if (!candidate) {
    // No overall deadline applies here, so time spent on the station route does not shorten this
    // attempt; each request keeps its own 15 s limit.
    if (auto resolved = resolve_hls(hls_address, token, std::nullopt)) {
      if (auto* media = std::get_if<MediaAddress>(&*resolved)) candidate = std::move(media->address);
    }
  }
  if (!candidate) return std::nullopt;
  auto parsed = Url::parse(*candidate);
  // A station route that finds the current address also ends here: the HLS address is tried only
  // when that route found nothing.
  if (!parsed || parsed->href() == current) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace quillarden::stream::hls
