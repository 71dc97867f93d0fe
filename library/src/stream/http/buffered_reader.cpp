/*
 * Hands out a source's bytes as lines or blocks from one shared buffer. read_line and read both
 * advance pos_, so a read after the last head line goes on at the very next byte. fill runs only
 * once pos_ has reached the buffer's end, because it overwrites what is there.
 */
#include "stream/http/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

namespace quillarden::stream {

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {
  buffer_.reserve(kCapacity);
}

std::expected<bool, IoError> BufferedReader::fill() {
  // The last receive may have shrunk the vector; its size is the room offered to the source.
  buffer_.resize(kCapacity);
  pos_ = 0;
  for (;;) {
    auto n = source_->receive(buffer_);
    if (!n && n.error().kind == IoErrorKind::Interrupted) continue;
    if (!n) {
      // Makes the size equal pos_ again, so a call after the failure asks the source instead of
      // serving stale bytes.
      buffer_.clear();
      return std::unexpected(n.error());
    }
    buffer_.resize(*n);
    return *n > 0;
  }
}

std::expected<std::string, IoError> BufferedReader::read_line(std::size_t allowance) {
  std::string line;
  while (line.size() < allowance) {
    if (pos_ == buffer_.size()) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    const std::size_t take_max = std::min(buffer_.size() - pos_, allowance - line.size());
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(pos_);
    const auto end = begin + static_cast<std::ptrdiff_t>(take_max);
    const auto lf = std::find(begin, end, std::uint8_t{'\n'});
    const auto stop = lf == end ? end : lf + 1;
    line.append(begin, stop);
    pos_ += static_cast<std::size_t>(stop - begin);
    if (lf != end) break;
  }
  return line;
}

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  if (pos_ < buffer_.size()) {
    const std::size_t n = std::min(buf.size(), buffer_.size() - pos_);
    std::memcpy(buf.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // A large read bypasses the buffer; a small one refills it.
  if (buf.size() >= kCapacity) return source_->receive(buf);
  auto more = fill();
  if (!more) return std::unexpected(more.error());
  if (!*more) return 0;
  // fill left at least one byte, so this call copies from the buffer and recurses no further.
  return read(buf);
}

}  // namespace quillarden::stream
