// The blocking byte reader of an HLS stream: every segment the download
// thread hands over, served as one stream of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <span>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "vocabulary/byte_reader.hpp"
#include "stream/chunk.hpp"
#include "stream/end_status.hpp"

namespace quillarden::stream::hls {

// Segments that may wait between the download thread and the decoder; a
// full queue holds the thread in its send.
inline constexpr std::size_t kSegmentQueue = 3;

// Used by one thread at a time (the format-probe thread, then probe-check).
// Not seekable: nothing ever seeks a live stream.
class HlsReader final : public ByteReader {
 public:
  // `first_segment` is served first. `token` is the station token: it ends
  // every wait here, and this reader cancels it when dropped, which stops the
  // download thread (it obeys a child of the token).
  HlsReader(Receiver<Chunk> segments, Chunk first_segment, CancelHandle token, SharedEndStatus end_status);
  ~HlsReader() override;

  HlsReader(const HlsReader&) = delete;
  HlsReader& operator=(const HlsReader&) = delete;

  // Unread bytes, taking in first every segment already queued (so one read
  // may span several segments). With nothing queued it waits 250 ms and fails
  // with Interrupted when nothing came (call again). Queued segments always
  // come before the end: then the thread's end status (0 for a clean end, its
  // message, or UnexpectedEof "HLS stream ended"); a cancel gives
  // UnexpectedEof "HLS stream stopped". An empty `buf` fails at once with
  // InvalidInput: a 0 for it would be taken for the end.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;

 private:
  // Copies unread bytes of the held segments, across them, into `buf`.
  std::size_t serve(std::span<std::uint8_t> buf);
  // Holds what is queued now, no more; true when anything came.
  bool refill();

  Receiver<Chunk> segments_;
  // Taken from the channel and not yet read through; kept apart, not joined,
  // so a refill copies nothing.
  std::deque<Chunk> segments_held_;
  std::size_t position_ = 0;  // into the front segment
  CancelHandle token_;
  SharedEndStatus end_status_;
};

}  // namespace quillarden::stream::hls
