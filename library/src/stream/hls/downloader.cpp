#include "stream/hls/downloader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "stream/hls/cycle.hpp"
#include "stream/hls/fetch.hpp"
#include "stream/hls/playlist_repair.hpp"
#include "stream/hls/resolve.hpp"
#include "stream/hls/segment.hpp"
#include "stream/hls/titles.hpp"
#include "stream/no_audio_text.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream::hls {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr unsigned kMaxStaleReloads = 3;
constexpr std::uint64_t kInitFailurePause = 2;

// A segment map fetched and not yet delivered: it goes in front of the first chunk.
struct PendingInit {
  std::string address;
  std::vector<std::uint8_t> bytes;
};

// One reload's media playlist and what the cycle derives from it. Kept while
// the server sends the same bytes from the same address, so that an
// unchanged list is not parsed, resolved or searched for titles again.
// `usable` points into `playlist`: held behind a pointer, never moved.
struct HeldList {
  std::vector<std::uint8_t> body;
  Url final_url;  // the base of the list's URIs
  MediaPlaylist playlist;
  PlaylistTitles titles;
  std::optional<Url> init;  // the cycle's initialisation address
  std::vector<UsableSegment> usable;

  bool same_reload(const Fetched& fetched) const {
    return body == fetched.body && final_url.href() == fetched.final_url.href();
  }
};

// The list with its titles, map address and usable segments; none when
// they cannot be allocated.
std::unique_ptr<HeldList> hold_list(Fetched fetched, MediaPlaylist playlist) {
  try {
    auto held = std::make_unique<HeldList>(
        HeldList{std::move(fetched.body), std::move(fetched.final_url), std::move(playlist), {}, {}, {}});
    held->titles = playlist_titles(held->body);
    held->init = init_address(held->playlist, held->final_url);
    held->usable = usable_segments(held->playlist, held->final_url);
    return held;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// How a step of a cycle ends the cycle.
enum class Next { Continue, NextCycle, Stop };

// The loop's state across cycles, and one method per part of a cycle. Owned
// by hls-downloader.
class LiveLoop {
 public:
  LiveLoop(DownloaderStart& start, platform::http::HttpClient client)
      : start_(start), client_(std::move(client)), media_url_(start.media_url), last_progress_(Clock::now()) {}

  std::expected<void, std::string> run() {
    for (;;) {
      if (cancelled()) return {};
      auto cycle = one_cycle();
      if (!cycle) return std::unexpected(std::move(cycle.error()));
      if (*cycle == Next::Stop) return {};
    }
  }

 private:
  using Step = std::expected<Next, std::string>;

  bool cancelled() const { return start_.token->is_cancelled(); }
  // False when cancelled.
  bool pause(std::uint64_t secs) const { return sleep_or_cancel(*start_.token, secs); }

  bool stalled() const { return started_ && Clock::now() - last_progress_ >= start_.stall_limit; }
  std::string stall_text(const std::string& reason) const {
    return no_audio_text(static_cast<std::uint64_t>(start_.stall_limit.count()), reason);
  }

  void note_error(std::string text) {
    store_message(*start_.error_slot, text);
    last_error_ = std::move(text);
  }

  // The token is looked at between the steps of a cycle, so that a station
  // whose check has ended stops within one step, however large its list.
  Step one_cycle() {
    auto fetched = hls_fetch(client_, media_url_, kPlaylistCap, start_.token);
    if (!fetched) return playlist_failed(fetched.error().message);
    if (cancelled()) return Next::Stop;
    if (!list_ || !list_->same_reload(*fetched)) {
      list_.reset();  // the old list goes before the new one is built
      auto parsed = fix_playlist_text(fetched->body);
      if (!parsed) return playlist_failed(fault_text(parsed.error()));
      if (std::holds_alternative<MasterPlaylist>(*parsed))
        return std::unexpected(std::string("Expected an HLS media playlist, got a master playlist"));
      if (cancelled()) return Next::Stop;
      list_ = hold_list(std::move(*fetched), std::move(std::get<MediaPlaylist>(*parsed)));
      if (!list_) return playlist_failed(fault_text(PlaylistFault::OutOfMemory));
      if (cancelled()) return Next::Stop;
    }
    const MediaPlaylist& playlist = list_->playlist;
    if (auto method = encryption_method(playlist))
      return std::unexpected(fmt::format("Encrypted HLS streams ({}) are not supported", *method));

    const std::uint64_t segment_count = playlist.segments.size();
    const std::uint64_t end = playlist.media_sequence > std::numeric_limits<std::uint64_t>::max() - segment_count
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : playlist.media_sequence + segment_count;
    if (previous_end_ && end < *previous_end_ && stale_reloads_ < kMaxStaleReloads) {
      if (!pause(reload_interval(playlist.target_duration) / 2)) return Next::Stop;
      ++stale_reloads_;
      consecutive_failures_ = 0;
      return Next::NextCycle;
    }

    const std::optional<Url>& init = list_->init;
    if (init && !started_ && (!pending_init_ || pending_init_->address != init->href())) {
      if (auto failed = fetch_init(*init, end)) return *failed;
      if (cancelled()) return Next::Stop;
    }

    const std::vector<UsableSegment>& usable = list_->usable;
    const bool switched_now = switched_ && !usable.empty();
    if (switched_now) switched_ = false;
    const std::size_t skip = start_position(usable, switched_now, first_load_, playlist.end_list, last_delivered_);
    for (std::size_t i = 0; i < skip; ++i) seen_.try_emplace(usable[i].address, generation_);
    if (cancelled()) return Next::Stop;

    auto delivered = deliver(usable, skip, init.has_value(), playlist);
    if (!delivered || *delivered == Next::Stop) return delivered;

    keep_seen_of(usable);

    if (stalled()) return std::unexpected(stall_text(last_error_.value_or("the playlist stopped adding segments")));
    if (playlist.end_list &&
        std::ranges::all_of(usable, [&](const UsableSegment& u) { return seen_.contains(u.address); }))
      return Next::Stop;

    bool switched_media = false;
    if (segment_failures_ > 1) {
      switched_media = reresolve();
      segment_failures_ = 0;
    }
    if (!pause(cycle_pause(playlist.target_duration, playlist.end_list, attempted_))) return Next::Stop;

    first_load_ = first_load_ && usable.empty();
    consecutive_failures_ = 0;
    stale_reloads_ = 0;
    previous_end_ = switched_media ? std::nullopt : std::optional<std::uint64_t>(end);
    return Next::Continue;
  }

  // Fetches the segment map to put in front of the first chunk; the step
  // that ends the cycle when that fails.
  std::optional<Step> fetch_init(const Url& url, std::uint64_t end) {
    auto got = hls_fetch(client_, url, kSegmentCap, start_.token);
    if (got) {
      pending_init_ = PendingInit{url.href(), std::move(got->body)};
      return std::nullopt;
    }
    note_error(fmt::format("HLS init segment {}: {}", url.href(), got.error().message));
    if (!pause(kInitFailurePause)) return Next::Stop;
    consecutive_failures_ = 1;
    stale_reloads_ = 0;
    previous_end_ = end;
    return Next::NextCycle;
  }

  // The seen set never outgrows the list: only addresses it still names
  // stay, trimmed in place (each entry stamped with the cycle that last
  // found it) rather than copied.
  void keep_seen_of(const std::vector<UsableSegment>& usable) {
    ++generation_;
    for (const UsableSegment& u : usable) {
      if (auto it = seen_.find(u.address); it != seen_.end()) it->second = generation_;
    }
    std::erase_if(seen_, [&](const auto& entry) { return entry.second != generation_; });
  }

  // The playlist could not be downloaded or read: pause, or look for it anew.
  Step playlist_failed(const std::string& why) {
    const std::string text = fmt::format("HLS playlist {}: {}", media_url_.href(), why);
    store_message(*start_.error_slot, text);
    if (stalled()) return std::unexpected(stall_text(text));
    last_error_ = text;
    const std::uint32_t n = consecutive_failures_;
    if (n % 2 == 1 && reresolve()) {
      stale_reloads_ = 0;
    } else if (!pause(failure_pause(n))) {
      return Next::Stop;
    }
    consecutive_failures_ = n + 1;
    return Next::NextCycle;
  }

  // A new media playlist address, when re-resolution finds one.
  bool reresolve() {
    auto found = reresolve_media_url(start_.station_address, start_.hls_address, start_.token, media_url_.href());
    if (!found) return false;
    media_url_ = std::move(*found);
    switched_ = true;
    previous_end_.reset();
    return true;
  }

  // Downloads and hands over the usable segments from `skip` on that were
  // not taken yet; the cycle's failures are judged at the end.
  Step deliver(const std::vector<UsableSegment>& usable, std::size_t skip, bool init_known,
               const MediaPlaylist& playlist) {
    std::optional<std::string> pending_error;
    bool any_retryable = false;
    attempted_ = false;
    for (std::size_t i = skip; i < usable.size(); ++i) {
      const UsableSegment& u = usable[i];
      const std::string& address = u.address;
      if (cancelled()) return Next::Stop;
      if (!seen_.try_emplace(address, generation_).second) continue;
      auto url = Url::parse(address);
      auto got = url ? hls_fetch(client_, *url, kSegmentCap, start_.token)
                     : std::unexpected(FetchError{std::string(to_string(url.error())), false});
      attempted_ = true;
      if (!got) {
        pending_error = fmt::format("HLS segment {}: {}", address, got.error().message);
        any_retryable = any_retryable || got.error().retryable;
        ++segment_failures_;
        continue;
      }
      start_.received_bytes->fetch_add(got->body.size());
      DemuxedSegment demuxed = demux_segment(got->body, init_known);
      if (demuxed.audio.empty()) {
        pending_error = fmt::format("HLS segment {}: no audio found in {} bytes ({})", address, got->body.size(),
                                    to_string(segment_kind(got->body, address)));
        continue;
      }
      std::vector<std::uint8_t>().swap(got->body);  // freed before the send, which may wait long
      Chunk chunk = make_chunk(std::move(demuxed.audio));
      const std::uint64_t chunk_size = chunk.size();
      if (cancelled() || !send_or_cancel(*start_.token, start_.segments, std::move(chunk))) return Next::Stop;
      last_progress_ = Clock::now();
      last_delivered_ = address;
      emit_titles(*u.segment, demuxed.records);
      position_ += chunk_size;
      last_error_.reset();
      started_ = true;
      segment_failures_ = 0;
    }
    if (pending_error) {
      if (!started_ && (playlist.end_list || !any_retryable)) return std::unexpected(std::move(*pending_error));
      note_error(std::move(*pending_error));
    } else if (!started_ && usable.empty() && !playlist.segments.empty()) {
      store_message(*start_.error_slot, "HLS playlist has no usable segment URIs");
    }
    return Next::Continue;
  }

  // The audio, behind the segment map before the first chunk only.
  Chunk make_chunk(std::vector<std::uint8_t> audio) {
    if (started_ || !pending_init_) return audio;
    Chunk chunk = std::move(pending_init_->bytes);
    pending_init_.reset();
    chunk.reserve(chunk.size() + audio.size());
    chunk.insert(chunk.end(), audio.begin(), audio.end());
    return chunk;
  }

  // The segment's EXTINF title first, then its timed metadata, all at the
  // position of the segment's first byte.
  void emit_titles(const MediaSegment& segment, std::vector<NowPlaying>& records) {
    const PlaylistTitles& titles = list_->titles;
    if (auto title = titles.find(std::string(trim_white_space(segment.uri))); title != titles.end()) {
      if (auto record = title_record(title->second)) emit_now_playing(start_.relay, std::move(*record), position_);
    }
    for (NowPlaying& record : records) emit_now_playing(start_.relay, std::move(record), position_);
  }

  DownloaderStart& start_;
  platform::http::HttpClient client_;
  Url media_url_;  // the playlist reloaded; replaced by re-resolution
  // Segment addresses taken, each with the cycle that last found it in the list.
  std::unordered_map<std::string, std::uint64_t> seen_;
  std::uint64_t generation_ = 0;
  Clock::time_point last_progress_;
  bool started_ = false;
  bool first_load_ = true;
  bool switched_ = false;
  std::uint32_t consecutive_failures_ = 0;
  unsigned stale_reloads_ = 0;
  std::optional<std::uint64_t> previous_end_;
  std::uint64_t segment_failures_ = 0;
  std::optional<std::string> last_delivered_;
  std::optional<std::string> last_error_;
  std::uint64_t position_ = 0;
  std::optional<PendingInit> pending_init_;
  std::unique_ptr<HeldList> list_;  // of the latest reload that parsed
  bool attempted_ = false;  // the current cycle downloaded a segment
};

}  // namespace

std::expected<void, std::string> hls_live_loop(DownloaderStart& start) {
  auto client = platform::http::HttpClient::create({.user_agent = {},
                                                    .connect_timeout = std::chrono::milliseconds(kConnectTimeout),
                                                    .timeout = std::chrono::milliseconds(kRequestTimeout)});
  if (!client) return std::unexpected("HTTP client error: " + client.error().text);
  if (start.token->is_cancelled()) return {};
  return LiveLoop(start, std::move(*client)).run();
}

void hls_downloader_main(DownloaderStart start) {
  auto outcome = hls_live_loop(start);
  if (outcome) {
    set_end_status(*start.end_status, std::nullopt);
  } else {
    store_message(*start.error_slot, outcome.error());
    set_end_status(*start.end_status, std::move(outcome.error()));
  }
}

}  // namespace quillarden::stream::hls
