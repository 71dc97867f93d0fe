// A buffered reader over a byte source, for the raw ICY fallback: the head is
// read from it line by line, and the same buffer then serves the first body
// bytes, so nothing that arrived together with the head is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillarden/error.hpp"
#include "vocabulary/byte_reader.hpp"

namespace quillarden::stream {

// Where the buffered reader's bytes come from: the fallback's socket, or
// memory in tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buf.size() bytes; 0 at the end. Interrupted means "call again".
  virtual std::expected<std::size_t, IoError> receive(std::span<std::uint8_t> buf) = 0;
};

// Owns its source (and so the socket: dropping the reader closes it). One
// thread at a time.
class BufferedReader final : public ByteReader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(std::unique_ptr<ByteSource> source);

  // Reads up to and including the first line feed, but never more than
  // `allowance` bytes. Returns the bytes read: they end with the line feed
  // unless the stream ended or the allowance ran out first. Receives
  // interrupted by a signal are repeated; other receive errors fail.
  std::expected<std::string, IoError> read_line(std::size_t allowance);

  // Serves buffered bytes first, then reads the source. 0 at the end.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;

 private:
  // Refills the empty buffer; false at the end of the source.
  std::expected<bool, IoError> fill();

  std::unique_ptr<ByteSource> source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;  // next unread byte of buffer_
};

}  // namespace quillarden::stream
