// The HLS station's network thread, `hls-downloader`: it reloads the media
// playlist at the pace of its target duration, downloads each new segment,
// reduces it to audio (segments.hpp) and hands it to the station's reader,
// emitting the segment's now-playing records on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/events.hpp"
#include "quillarden/url.hpp"
#include "stream/chunk.hpp"
#include "stream/decode/message_slot.hpp"
#include "stream/end_status.hpp"
#include "stream/metadata/metadata.hpp"

namespace quillarden::stream::hls {

// How long a station whose audio has started may deliver nothing.
inline constexpr std::chrono::seconds kStallLimit{120};

// Everything the thread owns, made by open_hls.
struct DownloaderStart {
  Sender<Chunk> segments;  // bounded at 3: the send waits for the reader
  NowPlayingRelay relay;
  Url media_url;
  std::string hls_address;                     // for re-resolution
  std::optional<std::string> station_address;  // for re-resolution; only when it differs from hls_address
  std::chrono::seconds stall_limit = kStallLimit;
  CancelHandle token;  // the download token: a child of the station token
  ByteCounter received_bytes;
  SharedMessageSlot error_slot;  // the latest error text, read by open_hls
  SharedEndStatus end_status;    // written once, by hls_downloader_main
};

// The live loop. Succeeds when the token is cancelled, the reader is gone, or
// a finished list (EXT-X-ENDLIST) has been played through; fails with the text
// that ends the station: a master playlist, an encrypted segment, a segment
// failure before any audio of a finished list or of one that failed for
// good, or nothing delivered for the stall limit once audio had started.
// Runs on hls-downloader.
std::expected<void, std::string> hls_live_loop(DownloaderStart& start);

// The thread's body: runs the loop, stores its outcome in the end status
// (and a failure also in the error slot), and only then drops the channel
// and the relay, so a reader that sees the channel closed finds the outcome.
void hls_downloader_main(DownloaderStart start);

}  // namespace quillarden::stream::hls
