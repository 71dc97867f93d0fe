/*
 * Walks from a station address to a playable one as a recursion over single steps. A step
 * classifies an address by hint or name; it either calls it direct or HLS without a request, or
 * fetches the playlist and returns its entries. The walk then opens the address or recurses into
 * the entries in order. A body that turns out to be of another kind sends the same address round
 * again with that kind as the hint. Token and deadline are handed down unchanged, while the depth
 * falls by one per recursion and so bounds it.
 */
#include "stream/resolver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/http/client.hpp"
#include "quillarden/url.hpp"
#include "quillarden/utf8.hpp"
#include "stream/direct.hpp"
#include "stream/hls/open.hpp"
#include "stream/hls/resolve.hpp"
#include "stream/playlist/playlist_fetch.hpp"
#include "stream/icy/icy_headers.hpp"

namespace quillarden::stream {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

// The kind an address's name suggests; HLS first, since ".m3u8" also ends in
// something that looks like ".m3u".
PlaylistKind kind_by_name(std::string_view address) {
  const std::string name = ascii_lower(address);
  // Matches the extension at the end or right before a query: "/a.pls?x=1" counts as PLS,
  // "/a.pls/x" does not.
  auto names = [&](std::string_view ext) {
    return name.ends_with(ext) || name.find(std::string(ext) + "?") != std::string::npos;
  };
  if (names(".m3u8")) return PlaylistKind::Hls;
  if (names(".pls")) return PlaylistKind::Pls;
  if (names(".m3u")) return PlaylistKind::M3u;
  return PlaylistKind::Unknown;
}

// The playlist's directory without a trailing "/": relative entries are read
// against the address the server finally answered from, not the one asked.
std::string playlist_base(const Url& final_url) {
  // Joining "." gives the directory: "/a/b.m3u" becomes "/a/", which the loop cuts to "/a", the
  // form parse_m3u expects.
  if (auto directory = final_url.join(".")) {
    std::string base = directory->href();
    while (base.ends_with('/')) base.pop_back();
    return base;
  }
  // If the join fails, the text before the last "/" stands in, or an empty base when there is no
  // "/".
  const std::string& final_address = final_url.href();
  const std::size_t slash = final_address.rfind('/');
  return slash == std::string::npos ? std::string() : final_address.substr(0, slash);
}

}  // namespace

StreamError startup_timeout() {
  return StreamError::timeout(fmt::format("the station did not start within {} s", kStartupSeconds));
}

std::expected<StepResult, StreamError> resolve_step(std::string_view address, std::optional<PlaylistKind> hint,
                                                    const CancelHandle& token, Deadline deadline) {
  // A hint wins over the name, so a second pass with a detected kind is not misled by the
  // extension that misled the first.
  const PlaylistKind kind = hint ? *hint : kind_by_name(address);
  if (kind == PlaylistKind::Hls) return DirectStep{.is_hls = true};
  // An unknown name costs no request here; open_direct can still report that the address is a
  // playlist after all.
  if (kind == PlaylistKind::Unknown) return DirectStep{.is_hls = false};

  Clock::duration budget = std::chrono::seconds(kPlaylistSeconds);
  if (deadline) {
    const auto now = Clock::now();
    if (now >= *deadline) return std::unexpected(startup_timeout());
    // The smaller limit counts: with 3 s left before the deadline the fetch gets 3 s, not 10.
    // Without a deadline it keeps the full 10 s.
    budget = std::min(budget, *deadline - now);
  }
  const auto timeout =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(budget), std::chrono::milliseconds(1));
  auto client = platform::http::HttpClient::create({.user_agent = {}, .connect_timeout = {}, .timeout = timeout});
  if (!client) return std::unexpected(StreamError::network(std::move(client.error())));
  // The one parse of the playlist's address, where it first goes out.
  auto url = platform::http::parse_request_address(address);
  if (!url) return std::unexpected(StreamError::network(std::move(url.error())));
  auto fetched = fetch_playlist(*client, *url, budget, token, "Playlist");
  if (!fetched) return std::unexpected(std::move(fetched.error()));

  PlaylistKind body_kind = sniff_playlist_kind(fetched->content_type, fetched->body);
  // When the bytes decide nothing, the kind from the hint or name stands, which can only be PLS or
  // M3U at this point. A web page is refused first, or its text would be parsed as a playlist.
  if (body_kind == PlaylistKind::Unknown) {
    if (is_html(fetched->content_type))
      return std::unexpected(StreamError::stream("the server sent a web page instead of a playlist"));
    body_kind = kind;
  }
  // The fetched body is dropped: a DirectStep carries no data, and the HLS path starts from the
  // address again.
  if (body_kind == PlaylistKind::Hls) return DirectStep{.is_hls = true};

  const std::string text = utf8_lossy(fetched->body);
  std::vector<std::string> entries = body_kind == PlaylistKind::Pls
                                         ? parse_pls(text)
                                         : parse_m3u(text, playlist_base(fetched->final_url));
  // Failing here keeps the promise that an EntriesStep is never empty.
  if (entries.empty())
    return std::unexpected(StreamError::stream(fmt::format("No stream URL found in {} playlist",
                                                           body_kind == PlaylistKind::Pls ? "PLS" : "M3U")));
  return EntriesStep{std::move(entries)};
}

namespace {

// One level of the walk: what `address` is, unless the walk is cancelled or
// its nesting budget is spent.
std::expected<StepResult, StreamError> step_at_level(const std::string& address, std::optional<PlaylistKind> hint,
                                                    unsigned depth, const CancelHandle& token, Deadline deadline) {
  if (token->is_cancelled()) return std::unexpected(StreamError::cancelled());
  // Starting from kMaxNesting, levels run at depths 5 down to 1 and a sixth fails here, before any
  // request. This also keeps the callers' unsigned `depth - 1` from wrapping below zero.
  if (depth == 0) return std::unexpected(StreamError::stream("Playlist nesting too deep"));
  return resolve_step(address, hint, token, deadline);
}

// The entries of a playlist tried in order by `attempt`: the first success
// wins, a cancel ends the walk at once, otherwise the first error is kept;
// once the deadline has passed after a failure no further entry is tried.
template <class T, class Attempt>
std::expected<T, StreamError> first_entry(const std::vector<std::string>& entries, Deadline deadline,
                                          Attempt attempt) {
  std::optional<StreamError> first_error;
  for (const std::string& entry : entries) {
    std::expected<T, StreamError> got = attempt(entry);
    if (got) return got;
    // Returned even when an earlier entry's error is already stored, so the caller sees Cancelled
    // and stops its own walk too.
    if (got.error().kind() == StreamErrorKind::Cancelled) return got;
    if (!first_error) first_error = std::move(got.error());
    // Tested only after a failure, so the first entry gets its attempt even when the deadline has
    // already passed.
    if (deadline && Clock::now() >= *deadline) break;
  }
  if (!first_error) return std::unexpected(StreamError::stream("No stream URL found in playlist"));
  return std::unexpected(std::move(*first_error));
}

}  // namespace

std::expected<StationStream, StreamError> open_station(const std::string& station_address, const std::string& address,
                                                       std::optional<PlaylistKind> hint, unsigned depth,
                                                       const CancelHandle& token, Deadline deadline) {
  auto step = step_at_level(address, hint, depth, token, deadline);
  if (!step) return std::unexpected(std::move(step.error()));

  if (const auto* direct = std::get_if<DirectStep>(&*step); direct && direct->is_hls) {
    auto resolved = hls::resolve_hls(address, token, deadline);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // Not HLS after all: the same address goes round with the detected kind as its hint. This
    // spends a level, so two detectors that disagree about a body cannot pass it back and forth
    // for ever.
    if (const auto* not_hls = std::get_if<hls::NotHls>(&*resolved))
      return open_station(station_address, address, not_hls->kind, depth - 1, token, deadline);
    return hls::open_hls(station_address, address, std::get<hls::MediaAddress>(*resolved).address, token, deadline);
  }
  if (std::holds_alternative<DirectStep>(*step)) {
    // Made before opening, because open_direct and the finished stream are both given it.
    ByteCounter consumed = make_byte_counter();
    DirectOutcome outcome = open_direct(address, consumed, token, deadline);
    if (auto* error = std::get_if<StreamError>(&outcome)) return std::unexpected(std::move(*error));
    if (auto* playlist = std::get_if<DirectPlaylist>(&outcome))
      return open_station(station_address, address, playlist->kind, depth - 1, token, deadline);
    return direct_station_stream(station_address, address, std::get<DirectOpened>(std::move(outcome)),
                                 std::move(consumed), token);
  }
  // Entries carry no hint, so each is first judged by its own name. Siblings start from the same
  // depth: five entries side by side cost one level, not five.
  return first_entry<StationStream>(std::get<EntriesStep>(*step).entries, deadline, [&](const std::string& entry) {
    return open_station(station_address, entry, std::nullopt, depth - 1, token, deadline);
  });
}

std::expected<ResolvedAddress, StreamError> resolve_address(const std::string& address,
                                                            std::optional<PlaylistKind> hint, unsigned depth,
                                                            const CancelHandle& token, Deadline deadline) {
  auto step = step_at_level(address, hint, depth, token, deadline);
  if (!step) return std::unexpected(std::move(step.error()));
  // A direct or HLS answer ends the walk without contacting that address.
  if (const auto* direct = std::get_if<DirectStep>(&*step)) return ResolvedAddress{address, direct->is_hls};
  return first_entry<ResolvedAddress>(std::get<EntriesStep>(*step).entries, deadline, [&](const std::string& entry) {
    return resolve_address(entry, std::nullopt, depth - 1, token, deadline);
  });
}

}  // namespace quillarden::stream
