// The byte source the decoder reads a station through: it caps each read,
// waits out the reader's empty wait slices, and publishes how far the
// decoder has read (the now-playing relay releases titles by it).
//
// FFmpeg sees it through a read-only AVIOContext of 64 KiB without a seek
// callback (platform/ffmpeg/io_context.hpp): not seekable, length unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quillarden/events.hpp"
#include "vocabulary/byte_reader.hpp"

namespace quillarden::stream {

inline constexpr std::size_t kMaxSourceRead = 4096;

class CountingSource final : public ByteReader {
 public:
  // Takes the station's reader; `consumed_bytes` receives the running total.
  CountingSource(std::unique_ptr<ByteReader> inner, ByteCounter consumed_bytes)
      : inner_(std::move(inner)), consumed_bytes_(std::move(consumed_bytes)) {}

  // Reads at most min(buf.size(), 4096) bytes. An Interrupted failure (no
  // data within the reader's wait slice) is retried until data, the end or
  // another failure comes; other failures are returned unchanged and count
  // nothing. After a successful read, consumed_bytes = the total so far.
  // Thread: whichever thread decodes (format probe, then probe-check).
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;

  std::uint64_t total() const { return total_; }

 private:
  std::unique_ptr<ByteReader> inner_;
  ByteCounter consumed_bytes_;
  std::uint64_t total_ = 0;
};

}  // namespace quillarden::stream
