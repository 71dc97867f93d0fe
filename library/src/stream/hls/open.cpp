/*
 * Starts the download thread and turns its first segment into an opened station. Opener and thread
 * share a channel, an error slot, an end status and a cancel token: the opener waits on the
 * channel and, if nothing arrives, reads the slot for the reason. On success the channel's
 * receiving end, the end status and the segment already taken from the channel go to the reader,
 * so playback starts with that segment.
 */
#include "stream/hls/open.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "quillarden/thread.hpp"
#include "stream/hls/downloader.hpp"
#include "stream/hls/reader.hpp"
#include "stream/hls/segment.hpp"
#include "stream/metadata/metadata.hpp"

namespace quillarden::stream::hls {

namespace {

constexpr auto kFirstSegmentWait = std::chrono::seconds(12);

// Why no first segment came. The text the download thread left wins over a
// time-out, a cancel over everything.
StreamError first_segment_failure(RecvOutcomeKind kind, MessageSlot& error_slot) {
  // When the channel has closed, the thread stored its text before dropping the sender, so a
  // failure's text is found here. After a time-out the thread may still be running, and this is
  // the latest text it left, if any.
  std::optional<std::string> text = error_slot.take();
  if (kind == RecvOutcomeKind::Cancelled) return StreamError::cancelled();
  if (text) return StreamError::stream(std::move(*text));
  if (kind == RecvOutcomeKind::TimedOut) return StreamError::timeout("Timeout waiting for first HLS segment");
  return StreamError::stream("HLS stream ended before any audio");
}

}  // namespace

std::expected<StationStream, StreamError> open_hls(const std::string& station_address, const std::string& hls_address,
                                                   const std::string& media_address, const CancelHandle& token,
                                                   Deadline deadline) {
  if (token->is_cancelled()) return std::unexpected(StreamError::cancelled());
  ByteCounter consumed = make_byte_counter();
  Clock::duration wait = kFirstSegmentWait;
  // The deadline can only shorten the wait: 5 s left gives 5 s, 20 s left gives 12 s, and a
  // deadline already past gives zero. A negative wait would turn into a huge one in the unsigned
  // conversions below.
  if (deadline) wait = std::clamp<Clock::duration>(*deadline - Clock::now(), Clock::duration::zero(), wait);
  auto media_url = Url::parse(media_address);
  if (!media_url)
    return std::unexpected(
        StreamError::stream("Invalid HLS URL " + media_address + ": " + std::string(to_string(media_url.error()))));

  CancelHandle download_token = token->child();
  auto [segments_tx, segments_rx] = make_channel<Chunk>(kSegmentQueue);
  // The relay is made from the same counter that the stream hands out as consumed_bytes.
  auto relay = make_relay(consumed);
  ByteCounter received = make_byte_counter();
  SharedMessageSlot error_slot = std::make_shared<MessageSlot>();
  SharedEndStatus end_status = make_end_status();
  auto start = std::make_shared<DownloaderStart>(DownloaderStart{
      .segments = std::move(segments_tx),
      .relay = std::move(relay.relay),
      .media_url = std::move(*media_url),
      .hls_address = hls_address,
      .station_address = station_address == hls_address ? std::nullopt : std::optional<std::string>(station_address),
      .stall_limit = kStallLimit,
      .token = download_token,
      .received_bytes = received,
      .error_slot = error_slot,
      .end_status = end_status,
  });
  // The thread owns its state alone; the shared_ptr only carries it across
  // std::function, which wants a copyable callable.
  if (auto started = spawn_thread("hls-downloader", [start] { hls_downloader_main(std::move(*start)); }); !started)
    return std::unexpected(StreamError::io(IoError::other(started.error())));
  start.reset();

  // Split into whole seconds and the remaining nanoseconds: a wait of 2.5 s is passed as 2 and
  // 500,000,000.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  auto got = recv_timeout_or_cancel(*download_token, segments_rx, static_cast<std::uint64_t>(nanos / 1'000'000'000),
                                    static_cast<std::uint32_t>(nanos % 1'000'000'000));
  if (got.kind != RecvOutcomeKind::Data) {
    // Tells the thread to stop, since no reader will take its segments.
    download_token->cancel();
    return std::unexpected(first_segment_failure(got.kind, *error_slot));
  }

  Chunk first = std::move(*got.value);
  StationStream out;
  out.info.now_playing = std::move(relay.now_playing);
  out.info.requested_url = station_address;
  out.info.resolved_url = media_address;
  // The kind has to be read here, before the first segment is moved into the reader.
  out.info.format_hint = segment_kind(first, media_address) == SegmentKind::Fmp4 ? "mp4" : "aac";
  out.info.is_hls = true;
  out.info.received_bytes = received;
  // The reader gets the station token, while the thread holds the child.
  out.reader = std::make_unique<HlsReader>(std::move(segments_rx), std::move(first), token, std::move(end_status));
  out.consumed_bytes = std::move(consumed);
  return out;
}

}  // namespace quillarden::stream::hls
