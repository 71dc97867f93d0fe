// A blocking source of bytes: the station's stream as the decoder reads it.
// Vocabulary of both lower layers: the stream library implements it, the
// FFmpeg layer reads through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quillarden/error.hpp"

namespace quillarden {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to buf.size() bytes; 0 means the end of the stream. Fails with
  // Interrupted when no data came within the reader's wait slice (call again).
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) = 0;
};

}  // namespace quillarden
