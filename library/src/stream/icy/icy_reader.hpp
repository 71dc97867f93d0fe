// The blocking byte reader of a direct stream: the decoder's side of the
// chunk channel that the station's network thread fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "vocabulary/byte_reader.hpp"
#include "stream/chunk.hpp"
#include "stream/end_status.hpp"

namespace quillarden::stream {

// Serves the first chunk, then each chunk from the channel, never more than
// one chunk per read. Used by one thread at a time (the format-probe thread,
// then probe-check). Cannot seek: a live stream has no positions to go back to.
class IcyReader final : public ByteReader {
 public:
  // `token` is the station token: its cancel ends every wait here, and this
  // reader cancels it when dropped, which stops the network thread (it obeys
  // a child of the token) and every other wait of the station.
  IcyReader(Receiver<Chunk> chunks, Chunk first_chunk, CancelHandle token, SharedEndStatus end_status);
  ~IcyReader() override;

  IcyReader(const IcyReader&) = delete;
  IcyReader& operator=(const IcyReader&) = delete;

  // Bytes of the current chunk. Waits up to 250 ms for the next one and
  // fails with Interrupted when none came (call again). Queued chunks always
  // come before the end: then the thread's end status (0 for a clean end, its
  // message, or UnexpectedEof "ICY stream ended"); a cancel gives
  // UnexpectedEof "ICY stream stopped".
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;

 private:
  Receiver<Chunk> chunks_;
  Chunk current_;
  std::size_t position_ = 0;  // into current_
  CancelHandle token_;
  SharedEndStatus end_status_;
};

}  // namespace quillarden::stream
