// Opens a direct audio stream: one request with the ICY metadata header, the
// station's network thread started, and the first chunk of bytes checked for
// being audio (and not a playlist or a web page in disguise).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "quillarden/events.hpp"
#include "stream/chunk.hpp"
#include "stream/end_status.hpp"
#include "stream/playlist/playlist.hpp"
#include "stream/station_stream.hpp"

namespace quillarden::stream {

// A stream that sent audio: what its reader and its StreamInfo are made of.
// The network thread is running (detached) and obeys a child of `token`.
struct DirectOpened {
  Receiver<Chunk> chunks;
  Chunk first_chunk;  // served first by the reader
  std::optional<std::string> station_name;
  std::optional<std::string> content_type;
  std::optional<std::uint32_t> advertised_kbps;
  std::uint64_t metaint = 0;
  SharedEndStatus end_status;
  ByteCounter received_bytes;
  Receiver<NowPlaying> now_playing;
};

// The first bytes were a playlist of this kind: read the address again as one.
struct DirectPlaylist {
  PlaylistKind kind;
};

using DirectOutcome = std::variant<DirectOpened, DirectPlaylist, StreamError>;

// How long a live stream may send no audio, across reconnects, before its
// network thread gives up.
inline constexpr std::uint64_t kOutageBudgetSecs = 120;

// Requests `address` once and waits for its first chunk, within `deadline`
// (the station's start-up deadline; nullopt for none). `consumed_bytes` is
// this attempt's counter, read by the now-playing relay; `token` the station
// token, which this call never cancels: an attempt that does not open stops
// its own network thread. `outage_budget_secs` is for tests. The address is
// parsed once, here, and the network thread's reconnects request that URL;
// one that does not parse fails with the client's Network builder error.
// Blocks the calling thread (probe-check). Fails with Timeout, Network,
// Stream or Cancelled.
DirectOutcome open_direct(const std::string& address, ByteCounter consumed_bytes, CancelHandle token,
                          Deadline deadline, std::uint64_t outage_budget_secs = kOutageBudgetSecs);

// The StationStream of an opened direct stream: `requested_url` as the
// checker gave it, `address` the one open_direct requested. The reader holds
// the station token and cancels it when dropped. Any thread.
StationStream direct_station_stream(std::string requested_url, std::string address, DirectOpened opened,
                                    ByteCounter consumed_bytes, CancelHandle token);

// The container hint for the format probe, from the Content-Type first and
// the address's extension second: "mp3", "aac", "ogg", "flac", "opus", "m3u8"
// or "mp4"; nullopt when neither says. Pure.
std::optional<std::string> codec_hint(std::string_view address, std::optional<std::string_view> content_type);

}  // namespace quillarden::stream
