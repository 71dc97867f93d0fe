/*
 * Turns one HTTP response into a running station. open_direct sends the request, settles the
 * metadata handling from the headers, starts the network thread and blocks until a first chunk
 * arrives or the wait fails. Caller and thread then share the chunk channel, the end-status slot
 * and the received-bytes counter, while a child cancel token lets a failed attempt stop its
 * thread. direct_station_stream comes second: it moves the opened parts, with the chunk already
 * taken from the channel, into the reader and the stream info.
 */
#include "stream/direct.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/http/status.hpp"
#include "quillarden/thread.hpp"
#include "stream/charset/charset.hpp"
#include "stream/charset/charset_hint.hpp"
#include "stream/http/http_get.hpp"
#include "stream/icy/icy.hpp"
#include "stream/icy/icy_headers.hpp"
#include "stream/icy/icy_reader.hpp"
#include "stream/metadata/metadata.hpp"
#include "stream/http/stream_client.hpp"

namespace quillarden::stream {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only ASCII letters can matter: no other upper-case letter lowers to a
  // character of the names compared below.
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

constexpr std::uint64_t kStartupLimitSecs = 12;  // the station pipeline's start-up limit
// These two caps apply in full when there is no deadline or when it is further off.
constexpr auto kMaxConnectTimeout = std::chrono::seconds(10);
constexpr auto kMaxFirstChunkWait = std::chrono::seconds(30);

// Seconds and nanoseconds of a non-negative duration, as the waits take them.
std::pair<std::uint64_t, std::uint32_t> split_duration(Clock::duration d) {
  // A negative count cast to unsigned would become an enormous wait.
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  // The remainder is under one second, so it fits 32 bits: 2.5 s gives 2 and 500000000.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return {static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}

// `limit`, or the time left until the deadline when that is shorter.
Clock::duration within(const Deadline& deadline, Clock::duration limit) {
  if (!deadline) return limit;
  // With 4 s left and a limit of 10 s this gives 4 s; a deadline already passed gives zero, not a
  // negative time.
  return std::clamp<Clock::duration>(*deadline - Clock::now(), Clock::duration::zero(), limit);
}

// A station without its network thread cannot work, and a process that
// cannot start threads cannot go on: like a broken invariant.
[[noreturn]] void thread_spawn_failed(const std::string& error) {
  std::fprintf(stderr, "failed to spawn thread: %s\n", error.c_str());
  std::abort();
}

// Why the first-chunk wait failed. A cancel of the station wins over whatever
// the thread said, also when the wait saw the thread end first.
StreamError first_chunk_failure(RecvOutcomeKind kind, const CancelToken& station, EndStatusSlot& end_status) {
  const EndStatus status = load_end_status(end_status);
  if (kind == RecvOutcomeKind::Cancelled || station.is_cancelled()) return StreamError::cancelled();
  // The thread's own message outranks a timeout, so a reason stored just as the wait ran out is
  // still reported.
  if (status.kind == EndStatus::Kind::Message) return StreamError::stream(status.message);
  if (kind == RecvOutcomeKind::TimedOut) return StreamError::timeout("Timeout waiting for stream data");
  // Reached when the wait ended without cancel or timeout and the slot holds no message, whether
  // the end was clean or unset.
  return StreamError::stream("The stream ended before any audio");
}

}  // namespace

std::optional<std::string> codec_hint(std::string_view address, std::optional<std::string_view> content_type) {
  if (content_type) {
    // Needles are searched as substrings, so a value with parameters such as "audio/mpeg; x=1"
    // still gives mp3. The first match wins, and a type matching none falls through to the
    // address.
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
  // Cuts the query. Without a '?' find returns npos, the largest size, so min keeps the whole
  // text.
  lowered.resize(std::min(lowered.size(), lowered.find('?')));
  const auto dot = lowered.rfind('.');
  // Takes what follows the last dot of the whole address: "/LIVE.MP3?x=1" has become "/live.mp3"
  // and gives mp3, while "a.b/live" gives "b/live" and matches nothing. Without a dot the whole
  // text is compared.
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

DirectOutcome open_direct(const std::string& address, ByteCounter consumed_bytes, CancelHandle token,
                          Deadline deadline, std::uint64_t outage_budget_secs) {
  // The request, the thread and the first-chunk wait all take this child, so it can be cancelled
  // here while the station token stays untouched.
  CancelHandle child = token->child();
  // Without this check an expired deadline would hand the client a connect timeout of zero.
  if (deadline && Clock::now() >= *deadline) {
    return StreamError::timeout(fmt::format("the station did not start within {} s", kStartupLimitSecs));
  }
  auto client = make_stream_client(within(deadline, kMaxConnectTimeout));
  if (!client) return StreamError::network(std::move(client.error()));
  // The one parse of the address; one that does not parse fails as its
  // request would. The head too must come by the start-up deadline: a server
  // that accepts and never answers would otherwise hold the attempt for the
  // client's 30 s.
  auto url = platform::http::parse_request_address(address);
  std::expected<HttpResponse, HttpError> response =
      url ? http_get(*client, *url, child, deadline) : std::unexpected(std::move(url.error()));
  if (!response) {
    // Asked before the error is used, so a request that failed while being cancelled is reported
    // as Cancelled and not as a network fault.
    if (child->is_cancelled()) return StreamError::cancelled();
    return StreamError::network(std::move(response.error()));
  }
  // Any status outside 200 to 299 that reaches this point fails, a 304 as much as a 404.
  if (response->status < 200 || response->status > 299) {
    return StreamError::stream("HTTP " + platform::http::status_text(response->status));
  }

  // The same charset object serves the headers and is then moved into the thread's state, so the
  // headers must be read before that move.
  MetadataCharset charset(metadata_tld_hint(address));
  IcyHeaders icy = icy_headers(response->headers, charset);
  const auto hint = codec_hint(address, icy.content_type);
  // ID3 tags are looked for in mp3 and aac, and also when the format is unknown; a hint such as
  // ogg or flac leaves the scanner out.
  const bool scan_id3 = !hint || *hint == "mp3" || *hint == "aac";

  auto [chunk_tx, chunk_rx] = make_channel<Chunk>(kChunkQueue);
  auto relay = make_relay(consumed_bytes);
  // This counter and the end-status slot go to the thread's state and to the result, so what the
  // thread records is visible to the opener's side.
  ByteCounter received = make_byte_counter();
  SharedEndStatus end_status = make_end_status();
  auto state = std::make_shared<IcyThreadState>(IcyThreadState{
      .charset = std::move(charset),
      .chunks = std::move(chunk_tx),
      .relay = std::move(relay.relay),
      .id3 = scan_id3 ? std::optional<Id3Scanner>(Id3Scanner{}) : std::nullopt,
      .token = child,
      .position = 0,
      .url = std::move(*url),
      .budget_secs = outage_budget_secs,
      .received_bytes = received,
      .end_status = end_status,
      .response = std::move(*response),
      .metaint = icy.metaint,
  });
  // The thread owns its state alone; the shared_ptr only carries it across
  // std::function, which wants a copyable callable.
  if (auto started = spawn_thread("", [state] { icy_reader_thread(std::move(*state)); }); !started) {
    thread_spawn_failed(started.error());
  }
  // Drops this function's reference before the wait, so the state's lifetime no longer depends on
  // this call.
  state.reset();

  // The remaining time is computed afresh because the request has used some of it: with 7 s left
  // the wait is 7 s, without a deadline 30 s.
  const auto [secs, nanos] = split_duration(within(deadline, kMaxFirstChunkWait));
  auto got = recv_timeout_or_cancel(*child, chunk_rx, secs, nanos);
  if (got.kind != RecvOutcomeKind::Data) {
    // The thread may still be running, after a timeout for instance, and would go on without this
    // cancel.
    child->cancel();
    // Takes the station token, not the child: the child has just been cancelled and would turn
    // every failure into Cancelled.
    return first_chunk_failure(got.kind, *token, *end_status);
  }
  Chunk first = std::move(*got.value);

  const bool html = is_html(icy.content_type);
  // A non-zero metadata interval on a type that is not HTML is accepted as audio without sniffing.
  // An HTML type is sniffed in either case, since the body may still be a playlist.
  if (icy.metaint == 0 || html) {
    const PlaylistKind kind = sniff_playlist_kind(icy.content_type, first);
    if (kind != PlaylistKind::Unknown) {
      // The playlist will be requested again, so this connection's thread has no further use.
      child->cancel();
      return DirectPlaylist{kind};
    }
    // Comes after the sniff, so that a playlist labelled as HTML is not rejected as a web page.
    if (html) {
      child->cancel();
      return StreamError::stream("the server sent a web page instead of audio");
    }
  }
  return DirectOpened{
      .chunks = std::move(chunk_rx),
      .first_chunk = std::move(first),
      .station_name = std::move(icy.station_name),
      .content_type = std::move(icy.content_type),
      .advertised_kbps = icy.advertised_kbps,
      .metaint = icy.metaint,
      .end_status = std::move(end_status),
      .received_bytes = std::move(received),
      .now_playing = std::move(relay.now_playing),
  };
}

StationStream direct_station_stream(std::string requested_url, std::string address, DirectOpened opened,
                                    ByteCounter consumed_bytes, CancelHandle token) {
  StationStream out;
  out.info.now_playing = std::move(opened.now_playing);
  out.info.requested_url = std::move(requested_url);
  // Must run before the next two lines move the address and the content type away.
  out.info.format_hint = codec_hint(address, opened.content_type);
  out.info.resolved_url = std::move(address);
  out.info.content_type = std::move(opened.content_type);
  out.info.station_name = std::move(opened.station_name);
  out.info.advertised_kbps = opened.advertised_kbps;
  out.info.is_hls = false;
  out.info.received_bytes = opened.received_bytes;
  // The first chunk has already left the channel, so it is passed separately; otherwise the start
  // of the audio would be lost.
  out.reader = std::make_unique<IcyReader>(std::move(opened.chunks), std::move(opened.first_chunk),
                                           std::move(token), std::move(opened.end_status));
  out.consumed_bytes = std::move(consumed_bytes);
  return out;
}

}  // namespace quillarden::stream
